// Timing and giving the processor away.
#pragma once

#include <cstdint>

namespace tavlin {

// Sleeps for ms milliseconds (within one 55 ms tick) while the line keeps being served.
void DelayMs(std::uint16_t ms);
// Sleeps until something happens that the door may have to act on: a byte received, room on
// the line, a carrier change, a local key, or the next minute boundary of the clock (when the
// time limits can change).
void GiveTimeSlice();

}  // namespace tavlin
