// What stands behind a UART's wire side: a narrow table of callbacks that the UART calls. The
// lines of platform/line/ fill it (the simulated line, a Linux descriptor); the table belongs
// to the machine, as a connector's pins belong to the card, so the machine knows no line.
//
// The UART calls these with the machine lock held (the interrupt flag clear); a backend that
// changes the wire from its own thread takes the lock first (DisableInterrupts) and lets
// pending interrupts be taken when it gives the lock back (EnableInterrupts).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/host/events.h"

namespace tavlin::pc {

struct Uart8250;

struct LineBackend {
  void* Context = nullptr;
  // The line is being handed to uart (AttachComLine): the backend keeps it for every later
  // call of the wire side, and may set what the wire shows (modem inputs, the modem outputs
  // as the port has them) before the UART first uses the line.
  void (*Attached)(void* context, Uart8250& uart) = nullptr;
  // The shift register holds a byte for the wire: true when the wire took it (the byte is
  // sent), false to keep it until the backend calls UartTransmitReady.
  bool (*Transmit)(void* context, std::uint8_t byte) = nullptr;
  // A buffered wire got its first waiting byte: the backend should come and take them.
  void (*TransmitStarted)(void* context) = nullptr;
  // The door is about to sleep: the backend may send what waits on the buffered wire at once,
  // on the calling thread, without the machine lock.
  void (*FlushWire)(void* context) = nullptr;
  // The door is about to sleep: a descriptor it may watch for the caller's bytes itself (-1:
  // none), called with the machine lock held, and what to call, on the door's thread without
  // the lock, once that descriptor is readable.
  int (*InputFd)(void* context) = nullptr;
  void (*ReadInput)(void* context) = nullptr;
  // The receiver is free: the next byte from the wire, if one waits.
  bool (*Receive)(void* context, std::uint8_t& byte) = nullptr;
  // DTR or RTS changed (the new modem control outputs).
  void (*ModemControl)(void* context, bool dtr, bool rts) = nullptr;
  // The modem status register is about to be read: a last chance to update DCD and CTS.
  void (*RefreshModemStatus)(void* context, Uart8250& uart) = nullptr;
};

// Hands line to the UART of COMn (1..4), telling the backend which UART it is (Attached), and
// returns that UART. The backend keeps it for every later call of the wire side (uart8250.h;
// UartAttachLine with an empty table detaches the line). A change the backend makes reaches
// the 8259 by itself. The caller holds the machine lock.
Uart8250& AttachComLine(int comNumber, const LineBackend& line);
// The door is about to sleep: what waits on every buffered wire goes out now rather than
// gathering into a larger batch, and watches (at most max) is filled with the lines the door
// may watch; returns how many. Call with interrupts enabled. The machine hands it to the one
// wait (SetPrepareSleepHook) at start.
std::size_t PrepareLinesForSleep(SleepWatch* watches, std::size_t max);

}  // namespace tavlin::pc
