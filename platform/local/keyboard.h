// The keyboard reader: one thread that reads the local keyboard's bytes (the sysop's terminal
// in raw mode, or a scripted standard input), decodes them into PC key bytes and puts them in
// the keyboard buffer (key_buffer.h). Ctrl-\ asks for Ctrl-Break.
//
// The same thread keeps the renderer's one timer: a frame that the renderer held back is
// owed at a set time, and the reader wakes the door then so that it is drawn.
#pragma once

#include <cstdint>

namespace tavlin::pc {

// Starts reading fd (negative: nothing to read; the thread only keeps the timer).
void StartKeyboardReader(int fd);
// Stops the thread and waits for it.
void StopKeyboardReader();
// Wakes the door once the steady clock reaches dueMs (SteadyNowMs), unless asked again first.
void WakeDoorAt(std::int64_t dueMs);
// Milliseconds of the steady clock: the real clock even when the door's clock is virtual.
std::int64_t SteadyNowMs();

}  // namespace tavlin::pc
