#include "support/timing.h"

#include "platform/host/clock.h"
#include "platform/host/events.h"

namespace tavlin {

namespace {

constexpr std::int64_t MsPerMinute = 60000;

bool clockStarted = false;
std::int64_t clockOrigin = 0;  // a monotonic moment on a minute boundary of the wall clock

// Milliseconds since the origin. A monotonic count that lies before the origin (a test's
// virtual clock started afresh) starts the clock again.
std::int64_t SinceOrigin() {
  if (!clockStarted) {
    StartMinuteClock();
  }
  std::int64_t since = pc::MonotonicMs() - clockOrigin;
  if (since < 0) {
    StartMinuteClock();
    since = pc::MonotonicMs() - clockOrigin;
  }
  return since;
}

}  // namespace

void DelayMs(std::uint16_t ms) {
  const std::int64_t deadline = pc::MonotonicMs() + ms;
  while (pc::MonotonicMs() < deadline) {
    pc::WaitForEvent(deadline);
  }
}

void GiveTimeSlice() {
  pc::WaitForEvent(pc::MonotonicMs() + MsUntilNextClockMinute());
}

void GiveTimeSliceUntil(std::int64_t deadlineMs) {
  const std::int64_t nextMinute = pc::MonotonicMs() + MsUntilNextClockMinute();
  pc::WaitForEvent(deadlineMs < nextMinute ? deadlineMs : nextMinute);
}

void StartMinuteClock() {
  const std::int64_t intoMinute = MsPerMinute - pc::MsUntilNextMinute();
  clockOrigin = pc::MonotonicMs() - (intoMinute < 0 ? 0 : intoMinute);
  clockStarted = true;
}

std::int64_t ClockMinute() {
  return SinceOrigin() / MsPerMinute;
}

std::int64_t MsUntilNextClockMinute() {
  return MsPerMinute - SinceOrigin() % MsPerMinute;
}

}  // namespace tavlin
