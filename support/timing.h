// Timing and giving the processor away.
#pragma once

#include <cstdint>

namespace tavlin {

// Sleeps for ms milliseconds (within one 55 ms tick) while the line keeps being served.
void DelayMs(std::uint16_t ms);
// Sleeps until something happens that the door may have to act on: a byte received, room on
// the line, a carrier change, a local key, or the next minute boundary of the minute clock
// (when the time limits can change).
void GiveTimeSlice();
// GiveTimeSlice for a wait of its own that ends at deadlineMs (a monotonic moment) at the latest.
void GiveTimeSliceUntil(std::int64_t deadlineMs);

// The door's minute clock, which the time limits count in: whole minutes on the monotonic
// clock, from an origin where a minute of the wall clock began when the clock was started.
// Its boundaries fall where the wall clock's did then and stay there: a step of the wall
// clock, or a change to or from daylight saving time, moves none of them and changes no count.
void StartMinuteClock();
// Minutes since the origin (starts the clock first if it was never started).
std::int64_t ClockMinute();
// Milliseconds until the minute clock's next boundary (1..60000).
std::int64_t MsUntilNextClockMinute();

}  // namespace tavlin
