#include "platform/host/events.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/host/clock.h"
#include "platform/host/descriptors.h"
#include "platform/host/exit.h"

namespace tavlin::pc {
namespace {

// One eventfd carries every wake-up: writing to it is safe from threads and signal handlers
// alike, and a write made while nobody waits stays readable for the next wait.
int WakeFd() {
  static const int fd = OpenWakeFd();
  return fd;
}

std::mutex hookMutex;
std::function<void()> idleHook;
std::atomic<std::uint64_t> waits{0};
constinit std::atomic<PresentHook> presentHook{nullptr};
constinit std::atomic<PrepareSleepHook> prepareSleepHook{nullptr};

// Set by every SignalEvent before it writes the descriptor: while it is clear nothing was
// signalled since the wait last took a wake-up, and the wait goes to sleep without reading the
// descriptor first (a read that would fail on most sleeps). The descriptor stays the truth:
// the sleep watches it, so a wake-up whose write comes after a look at the flag is not lost.
std::atomic<bool> wakeSignalled{false};

// Takes a pending wake-up, if there is one.
bool ConsumeWake() {
  wakeSignalled.store(false);
  return TakeWake(WakeFd());
}

// Takes a wake-up signalled since the last one was taken, without a read when none was.
bool ConsumeSignalledWake() {
  if (!wakeSignalled.exchange(false)) {
    return false;
  }
  TakeWake(WakeFd());
  return true;
}

}  // namespace

void SignalEvent() {
  wakeSignalled.store(true);
  PostWake(WakeFd());
}

void WaitForEvent(std::int64_t deadlineMs) {
  waits.fetch_add(1, std::memory_order_relaxed);
  CheckBreak();
  if (VirtualClockActive()) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(hookMutex);
      hook = idleHook;
    }
    if (hook) {
      hook();
    }
    if (!ConsumeWake()) {
      std::int64_t now = MonotonicMs();
      if (deadlineMs > now) {
        AdvanceVirtualClock(deadlineMs - now);
      }
    }
    CheckBreak();
    return;
  }
  if (PresentHook present = presentHook.load(std::memory_order_acquire)) {
    present();
  }
  if (ConsumeSignalledWake()) {
    CheckBreak();
    return;
  }
  // What waits for the wire goes out now. Besides the wake-up, the door watches the caller's
  // line itself while it sleeps: bytes that come are read and handed to the UART here,
  // without the line's own thread between.
  std::array<SleepWatch, 4> watches{};
  std::size_t watched = 0;
  if (PrepareSleepHook prepare = prepareSleepHook.load(std::memory_order_acquire)) {
    watched = prepare(watches.data(), watches.size());
  }
  for (;;) {
    std::int64_t left = deadlineMs - MonotonicMs();
    if (left <= 0) {
      break;
    }
    std::array<pollfd, 5> fds{};
    fds[0] = {WakeFd(), POLLIN, 0};
    for (std::size_t i = 0; i < watched; ++i) {
      fds[i + 1] = {watches[i].Fd, POLLIN, 0};
    }
    int ready = poll(fds.data(), 1 + watched, left > 60000 ? 60000 : static_cast<int>(left));
    if (ready > 0) {
      bool read = false;
      for (std::size_t i = watched; i-- > 0;) {
        const short revents = fds[i + 1].revents;
        if ((revents & POLLIN) != 0) {
          watches[i].Read(watches[i].Context);
          read = true;
        } else if (revents != 0) {
          // A hang-up or an error is the line's own thread's to find; stop watching it.
          watches[i] = watches[--watched];
        }
      }
      if ((fds[0].revents & POLLIN) != 0) {
        ConsumeWake();
        break;
      }
      if (read) {
        break;
      }
      continue;
    }
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (ready < 0 && (BreakRequested() || HangupReceived())) {
      break;
    }
  }
  CheckBreak();
}

void SetPresentHook(PresentHook hook) {
  presentHook.store(hook, std::memory_order_release);
}

void SetPrepareSleepHook(PrepareSleepHook hook) {
  prepareSleepHook.store(hook, std::memory_order_release);
}

void SetIdleHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  idleHook = std::move(hook);
}

std::uint64_t WaitCount() {
  return waits.load(std::memory_order_relaxed);
}

}  // namespace tavlin::pc
