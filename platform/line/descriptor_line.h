// A Linux descriptor behind a COM port: a serial port, a pseudo-terminal or a socket, served by
// a thread of its own that moves bytes between the descriptor and the UART's wire side.
#pragma once

#include <string>

#include "platform/line/caller_charset.h"

namespace tavlin::pc {

// Opens the backing named by `backing` (a path, or fd:N; with telnet: before it, the caller
// speaks telnet there) and attaches it to COMn, the caller's bytes in charset both ways. On
// failure returns false and sets message to one line naming the port, the backing and the
// reason.
bool DescriptorConnect(int comNumber, const std::string& backing, CallerCharset charset,
                       std::string& message);
// Flushes what waits for the wire (for a bounded time), stops the service thread, gives the
// terminal settings and descriptor flags back and closes what was opened.
void DescriptorDisconnectAll();
// Whether the descriptor fd refers to the same file or device as a connected caller's line.
bool DescriptorIsLine(int fd);

}  // namespace tavlin::pc
