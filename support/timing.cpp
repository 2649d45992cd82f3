#include "support/timing.h"

#include "platform/host/clock.h"
#include "platform/host/events.h"

namespace tavlin {

void DelayMs(std::uint16_t ms) {
  const std::int64_t deadline = pc::MonotonicMs() + ms;
  while (pc::MonotonicMs() < deadline) {
    pc::WaitForEvent(deadline);
  }
}

void GiveTimeSlice() {
  pc::WaitForEvent(pc::MonotonicMs() + pc::MsUntilNextMinute());
}

}  // namespace tavlin
