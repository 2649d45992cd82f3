// Small helpers on Linux descriptors that several rooms share: a terminal put in raw mode and
// an eventfd used to wake a thread that waits in poll().
#pragma once

#include <termios.h>

namespace tavlin::pc {

// The settings of a terminal whose input comes raw: no echo, no signals, no line editing, no
// translation or flow control of its own. Speed, framing and output processing stay as in
// old.
termios RawInputSettings(const termios& old);
// Raw both ways, keeping the speed and framing: RawInputSettings with output processing off
// too, so bytes pass unchanged in each direction.
termios RawSettings(const termios& old);

// A wake-up descriptor (a non-blocking eventfd closed on exec): a write made while nobody
// waits stays readable for the next poll(). Returns -1 on failure (errno says why).
int OpenWakeFd();
// Makes fd readable. Safe from any thread and from a signal handler.
void PostWake(int fd);
// Takes what was posted to fd: true when something was.
bool TakeWake(int fd);

}  // namespace tavlin::pc
