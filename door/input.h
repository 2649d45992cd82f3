// Input from both keyboards, with the visit's time limit, the inactivity limit and the
// sysop's hang-up key.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/short_string.h"

namespace tavlin {

// maxLength 0: hot-key mode (one key of validKeys, or any printable key when validKeys is
// empty); 1..255: line mode. Returns the one byte CarrierLostByte once the visit has ended.
void DoorReadInput(std::string_view validKeys, bool acceptEmpty, ShortString<255>& result,
                   std::int16_t maxLength);
void DoorReadValid(std::string_view validKeys, ShortString<255>& result, std::int16_t maxLength);
void DoorReadAny(ShortString<255>& result, std::int16_t maxLength);
void CheckTimeLimit();
void CheckIdleLimit();
// Whole minutes of the door's minute clock from startClockMinute to now.
std::int64_t ElapsedMinutes(std::int64_t startClockMinute);
void SysopHangUp();
// For a send-side wait whose output the caller has held back since heldSinceClockMinute (on
// the door's minute clock): when the visit's time is used up or it has been held for the
// inactivity limit, drops the output, ends the visit with the limit's message (on the local
// screen only) and returns true. Neither limit ends a local visit or one already ended.
bool CheckLimitsWhileHeld(std::int64_t heldSinceClockMinute);
// The visit has ended and nothing more can reach the caller: the carrier is gone, the sysop
// hung up, or the output was dropped at a limit. Never in a local visit.
bool CallerGone();

}  // namespace tavlin
