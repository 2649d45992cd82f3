/*
 * Serves the time of day and a monotonic millisecond count from either the system clocks or a
 * simulated clock kept in the variables below. Both simulated readings share one millisecond
 * count, but steps of the wall clock are added only to the time of day. Starting the simulation
 * resets the count and the steps. The mutex guards these values, while an atomic flag selects the
 * source.
 */
#include "platform/host/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace tavlin::pc {
namespace {

std::mutex virtualMutex;
std::atomic<bool> virtualActive{false};
std::int64_t virtualMs = 0;    // the virtual monotonic count
std::time_t virtualEpoch = 0;  // local time at virtualMs == 0, as a time_t
int virtualStartHundredths = 0;
std::int64_t virtualWallStepMs = 0;  // the wall clock's steps so far

}  // namespace

LocalTime LocalTimeFromTm(const std::tm& parts, int hundredths) {
  LocalTime out;
  out.Year = parts.tm_year + 1900;
  out.Month = parts.tm_mon + 1;
  out.Day = parts.tm_mday;
  out.Hour = parts.tm_hour;
  out.Minute = parts.tm_min;
  out.Second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  out.Hundredths = hundredths;
  return out;
}

LocalTime GetLocalTime() {
  std::time_t seconds = 0;
  int hundredths = 0;
  if (virtualActive.load()) {
    std::lock_guard<std::mutex> lock(virtualMutex);
    std::int64_t total = virtualMs + virtualWallStepMs + std::int64_t{virtualStartHundredths} * 10;
    std::int64_t wholeSeconds = total / 1000;
    std::int64_t restMs = total % 1000;
    // Division truncates toward zero, so a total of -250 ms leaves 0 s and -250 ms; borrowing a
    // second makes it -1 s and 750 ms, which gives 75 hundredths.
    if (restMs < 0) {  // stepped back before the start
      restMs += 1000;
      --wholeSeconds;
    }
    seconds = virtualEpoch + static_cast<std::time_t>(wholeSeconds);
    hundredths = static_cast<int>(restMs / 10);
  } else {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    seconds = now.tv_sec;
    hundredths = static_cast<int>(now.tv_nsec / 10000000);
  }
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return LocalTimeFromTm(parts, hundredths);
}

std::int64_t MonotonicMs() {
  if (virtualActive.load()) {
    std::lock_guard<std::mutex> lock(virtualMutex);
    return virtualMs;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t MsUntilNextMinute() {
  LocalTime now = GetLocalTime();
  std::int64_t intoMinute = now.Second * 1000 + now.Hundredths * 10;
  std::int64_t left = 60000 - intoMinute;
  return left < 1 ? 1 : left;
}

std::time_t TimeOfLocalTime(const LocalTime& time) {
  std::tm parts{};
  parts.tm_year = time.Year - 1900;
  parts.tm_mon = time.Month - 1;
  parts.tm_mday = time.Day;
  parts.tm_hour = time.Hour;
  parts.tm_min = time.Minute;
  parts.tm_sec = time.Second;
  // A negative value makes mktime work out whether daylight saving applies at that date.
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

void UseVirtualClock(const LocalTime& start) {
  const std::time_t epoch = TimeOfLocalTime(start);
  std::lock_guard<std::mutex> lock(virtualMutex);
  virtualEpoch = epoch;
  virtualStartHundredths = start.Hundredths;
  virtualMs = 0;
  virtualWallStepMs = 0;
  // Set last and under the lock: a reader that sees the flag waits for the mutex and then finds a
  // complete start state.
  virtualActive.store(true);
}

void AdvanceVirtualClock(std::int64_t ms) {
  std::lock_guard<std::mutex> lock(virtualMutex);
  // Zero or negative amounts are ignored, so the monotonic count cannot run backwards here.
  if (ms > 0) {
    virtualMs += ms;
  }
}

void StepVirtualWallClock(std::int64_t ms) {
  std::lock_guard<std::mutex> lock(virtualMutex);
  virtualWallStepMs += ms;
}

void UseRealClock() {
  virtualActive.store(false);
}

bool VirtualClockActive() {
  return virtualActive.load();
}

}  // namespace tavlin::pc
