// The local keyboard buffer, as the BIOS keeps it: the key bytes the sysop typed, waiting for
// the door. Keys are PC key bytes: an extended key is two bytes, 0 then its scan code, and
// KeyPressed is true between the two reads. The keyboard reader (keyboard.h) fills it from
// its own thread; the door reads it on the main line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavlin::pc {

bool KeyPressed();
// The next key byte; waits (giving the time away) while none is there. Once the keyboard
// has ended and the buffer is empty, or a break is asked for, it returns 0 without waiting.
std::uint8_t ReadKey();
// Puts key bytes at the end of the buffer (the terminal's decoder, and tests).
void PushKeys(std::string_view keys);
void ClearKeys();
// Set once the local keyboard can never give another key (its input reached its end).
bool KeyboardEnded();

// For the keyboard reader. EndKeyboard sets KeyboardEnded and wakes the door;
// RestartKeyboard empties the buffer and clears KeyboardEnded for a new reader.
void EndKeyboard();
void RestartKeyboard();
// Waits until the buffer holds fewer than limit bytes, stop is set, or timeoutMs passed
// (negative: no time limit); true when there is room. WakeKeyRoomWaiters makes a waiter look
// again.
bool WaitForKeyRoom(std::size_t limit, const std::atomic<bool>& stop, std::int64_t timeoutMs);
void WakeKeyRoomWaiters();

}  // namespace tavlin::pc
