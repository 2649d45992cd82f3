// The serial port driver: one 8250 UART on COM1..COM4, driven by its own interrupt handler
// through two 300-byte rings. Receive side: XOFF (13h) pauses output and any byte after it
// resumes; Ctrl-K (0Bh) throws queued output away; E3h is never stored. Send side: a byte
// leaves only while CTS is up. A lost carrier reads as CarrierLostByte.
//
// The send-side waits (room in the ring, the drain) end when the bytes have left, when the
// carrier is gone, and when the caller has held the output back (XOFF, CTS low, a line that
// takes nothing) for two seconds once the visit is over or its time or inactivity limit has
// run out: what waits is then dropped and the send side closes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/machine/pc.h"

namespace tavlin {

constexpr std::uint8_t PauseChar = 0x13;
constexpr int RingSize = 300;

// A circular byte queue with slots numbered 1 to 300. The indices are atomic because the main
// line reads them outside its masked stretches; it changes them only with interrupts off.
struct ByteRing {
  std::atomic<std::int16_t> Head{1};
  std::atomic<std::int16_t> Tail{1};
  std::atomic<std::int16_t> Waiting{0};
  std::array<std::uint8_t, RingSize + 1> Slots{};  // Slots[0] unused
};

struct SerialPort {
  std::uint16_t BaseAddress = 0xFFFF;  // FFFFh: no port selected
  std::uint16_t VectorNumber = 0;
  std::uint16_t PicMaskBit = 0;
  pc::InterruptHandler SavedVector = nullptr;  // null: the door's handler is not installed
  std::uint16_t SavedLcr = 0;
  std::uint16_t SavedIer = 0;
  std::uint16_t SavedMcr = 0;
  std::uint16_t SavedPicMask = 0;
  std::atomic<bool> SendBusy{false};
  std::atomic<bool> OutputPaused{false};
  ByteRing ReceiveRing;
  ByteRing SendRing;
  // The caller's side takes no more output for the rest of the run: what waited was dropped
  // and nothing more is queued (the sysop hung up, or the output stayed held back once the
  // visit was over). Main line only.
  bool SendClosed = false;
  // A monotonic moment that bounds every send-side wait (0: none): past it, what waits is
  // dropped and the send side closes. Main line only.
  std::int64_t SendDeadline = 0;
};

// The one SerialPort of the process.
extern SerialPort Port;

void PortOpen(std::uint16_t comNumber);
void PortClose();
// Queues up to 255 bytes (a longer text is cut) and starts the transmitter. Never overwrites
// bytes not yet sent: waits for room when the text does not fit.
void PortSendText(std::string_view text);
bool PortHasInput();
std::uint8_t PortReadByte();
void PortPump();
void PortWaitSendRoom();
void PortDrainSend();
void PortRaiseDtr();
void PortDropDtr();
bool PortCarrierPresent();
void AbortOutput();
// Drops what waits to be sent and closes the send side for the rest of the run.
void PortDropOutput();
// Bounds every send-side wait from now on: once deadlineMs (a monotonic moment) has passed,
// what waits is dropped and the send side closes.
void PortBoundSendWaits(std::int64_t deadlineMs);
// Nothing more can reach the caller: the carrier is gone or the send side is closed.
bool PortOutputLost();

// Tests: back to the state at program start (no port selected, rings empty).
void PortResetForTests();

}  // namespace tavlin
