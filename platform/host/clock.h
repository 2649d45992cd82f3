// The door's clock: local time of day and a monotonic millisecond count.
//
// Tests switch to a virtual clock that moves only when they move it, or when the door waits
// (a wait on the virtual clock jumps to its deadline at once; see events.h).
#pragma once

#include <cstdint>
#include <ctime>

namespace tavlin::pc {

struct LocalTime {
  int Year = 1980;  // full year, e.g. 1995
  int Month = 1;    // 1..12
  int Day = 1;      // 1..31
  int Hour = 0;     // 0..23
  int Minute = 0;   // 0..59
  int Second = 0;   // 0..59
  int Hundredths = 0;
};

// A broken-down local time as a LocalTime (a leap second counts as second 59).
LocalTime LocalTimeFromTm(const std::tm& parts, int hundredths);

// A local date and time as seconds since the epoch (the system decides daylight saving).
std::time_t TimeOfLocalTime(const LocalTime& time);

// The local date and time of day now.
LocalTime GetLocalTime();
// Milliseconds from an arbitrary fixed origin; never goes back.
std::int64_t MonotonicMs();
// Milliseconds until the local clock's next minute boundary (1..60000).
std::int64_t MsUntilNextMinute();

// Virtual clock for tests. While it is active, GetLocalTime and MonotonicMs read it; only
// AdvanceVirtualClock and waits on the virtual clock move it.
void UseVirtualClock(const LocalTime& start);
void AdvanceVirtualClock(std::int64_t ms);
// Steps the virtual wall clock by ms, forward or back, without moving the monotonic count:
// what a clock set by hand or by a time server does.
void StepVirtualWallClock(std::int64_t ms);
void UseRealClock();
bool VirtualClockActive();

}  // namespace tavlin::pc
