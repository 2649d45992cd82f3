// Waking the door. The door sleeps in WaitForEvent whenever it has nothing to do; every
// device that has news for it (a byte received, room on the line, a carrier change, a local
// key, a break request) calls SignalEvent. A signal given while nobody waits is kept for the
// next wait, so none is lost between a check and the wait that follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavlin::pc {

// Wakes the current or the next WaitForEvent. Safe from any thread and from a signal handler.
void SignalEvent();

// Sleeps until SignalEvent is called or MonotonicMs reaches deadlineMs, whichever comes
// first. On the virtual clock it never sleeps: it runs the idle hook, and if no event is
// pending after that, moves the clock to the deadline.
void WaitForEvent(std::int64_t deadlineMs);

// A descriptor the wait watches while it sleeps, and what to call on the waiting thread once
// it is readable.
struct SleepWatch {
  int Fd = -1;
  void (*Read)(void* context) = nullptr;
  void* Context = nullptr;
};
// What the rooms above hand the wait, since it knows none of them: the sysop's screen is
// drawn before the wait looks for a pending wake-up (PresentHook), and the lines send what
// waits for the wire and name the descriptors to watch (PrepareSleepHook) before it sleeps.
// A null hook does nothing. Set at start, before the door waits.
using PresentHook = void (*)();
using PrepareSleepHook = std::size_t (*)(SleepWatch* watches, std::size_t max);
void SetPresentHook(PresentHook hook);
void SetPrepareSleepHook(PrepareSleepHook hook);

// Tests: called at every WaitForEvent on the virtual clock, before time moves, so a test can
// feed the door (inject a byte, press a key) at a chosen pass. Empty function: no hook.
void SetIdleHook(std::function<void()> hook);

// Number of WaitForEvent calls so far (tests and benchmarks read it).
std::uint64_t WaitCount();

}  // namespace tavlin::pc
