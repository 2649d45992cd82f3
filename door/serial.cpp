#include "door/serial.h"

#include <algorithm>
#include <array>
#include <limits>

#include "door/door_state.h"
#include "door/input.h"
#include "platform/host/clock.h"
#include "platform/host/events.h"
#include "platform/host/exit.h"
#include "support/timing.h"

namespace tavlin {

SerialPort Port;

namespace {

struct ComPortEntry {
  std::uint16_t BaseAddress;
  std::uint8_t VectorNumber;
  std::uint8_t PicMaskBit;
};

constexpr std::array<ComPortEntry, 4> ComPortTable{{
    {0x3F8, 0x0C, 0x10},
    {0x2F8, 0x0B, 0x08},
    {0x3E8, 0x0C, 0x10},
    {0x2E8, 0x0B, 0x08},
}};

constexpr std::uint16_t NoPort = 0xFFFF;

// 8250 registers, as offsets from the base address.
constexpr std::uint16_t RegData = 0;  // RBR (read) / THR (write)
constexpr std::uint16_t RegIer = 1;
constexpr std::uint16_t RegIir = 2;
constexpr std::uint16_t RegLcr = 3;
constexpr std::uint16_t RegMcr = 4;
constexpr std::uint16_t RegLsr = 5;
constexpr std::uint16_t RegMsr = 6;

constexpr std::uint8_t LsrDataReady = 0x01;
constexpr std::uint8_t LsrThrEmpty = 0x20;
constexpr std::uint8_t MsrCts = 0x10;
constexpr std::uint8_t MsrDcd = 0x80;
constexpr std::uint8_t McrDtrRts = 0x03;
constexpr std::uint8_t McrOut2 = 0x08;
constexpr std::uint8_t IerReceiveAndTransmit = 0x03;
constexpr std::uint8_t IirNonePending = 0x01;
constexpr std::uint8_t IirCauseMask = 0x06;
constexpr std::uint8_t IirTransmitEmpty = 0x02;
constexpr std::uint8_t IirReceivedData = 0x04;
constexpr std::uint8_t IirLineStatus = 0x06;

// The 8259.
constexpr std::uint16_t PicCommand = 0x20;
constexpr std::uint16_t PicMask = 0x21;
constexpr std::uint8_t NonSpecificEoi = 0x20;

constexpr std::uint8_t CtrlK = 0x0B;
constexpr std::int16_t SendRoomLow = 100;      // PortWaitSendRoom waits down to this
constexpr std::int16_t SendRoomTrigger = 256;  // PortSendText waits for room from here
constexpr std::size_t MaxText = 255;
// How long the drain may take once the process is on its way out.
constexpr std::int64_t ExitDrainMs = 2000;
// Output that no byte has left for this long is held back by the caller.
constexpr std::int64_t HeldMs = 2000;

constexpr auto Relaxed = std::memory_order_relaxed;

[[gnu::always_inline]] inline std::uint8_t ReadRegister(std::uint16_t offset) {
  return pc::InPort(static_cast<std::uint16_t>((Port.BaseAddress & 0xFFF8) | offset));
}

[[gnu::always_inline]] inline void WriteRegister(std::uint16_t offset, std::uint8_t value) {
  pc::OutPort(static_cast<std::uint16_t>((Port.BaseAddress & 0xFFF8) | offset), value);
}

bool PortSelected() {
  return Port.BaseAddress != NoPort;
}

[[gnu::always_inline]] inline std::int16_t NextSlot(std::int16_t slot) {
  return slot == RingSize ? 1 : static_cast<std::int16_t>(slot + 1);
}

// Interrupts must be off (or the ring not shared yet).
void EmptyRing(ByteRing& ring) {
  ring.Head.store(1, Relaxed);
  ring.Tail.store(1, Relaxed);
  ring.Waiting.store(0, Relaxed);
}

[[gnu::always_inline]] inline void RingPut(ByteRing& ring, std::uint8_t byte) {
  const std::int16_t head = ring.Head.load(Relaxed);
  ring.Waiting.store(static_cast<std::int16_t>(ring.Waiting.load(Relaxed) + 1), Relaxed);
  ring.Slots[head] = byte;
  ring.Head.store(NextSlot(head), Relaxed);
}

[[gnu::always_inline]] inline std::uint8_t RingTake(ByteRing& ring) {
  const std::int16_t tail = ring.Tail.load(Relaxed);
  const std::uint8_t byte = ring.Slots[tail];
  ring.Tail.store(NextSlot(tail), Relaxed);
  ring.Waiting.store(static_cast<std::int16_t>(ring.Waiting.load(Relaxed) - 1), Relaxed);
  return byte;
}

[[gnu::always_inline]] inline std::int16_t SendWaiting() {
  return Port.SendRing.Waiting.load(Relaxed);
}

void PortResumeOutput();

void PortReceiveStep() {
  if ((ReadRegister(RegLsr) & LsrDataReady) == 0) {
    return;
  }
  const std::uint8_t byte = ReadRegister(RegData);
  if (Port.OutputPaused.load(Relaxed)) {
    PortResumeOutput();  // any byte resumes, and is not kept
    return;
  }
  if (byte == PauseChar) {
    Port.OutputPaused.store(true, Relaxed);
    return;
  }
  if (byte == CtrlK) {
    AbortOutput();
    return;
  }
  if (byte == CarrierLostByte) {
    return;
  }
  if (Port.ReceiveRing.Waiting.load(Relaxed) >= RingSize) {
    return;
  }
  RingPut(Port.ReceiveRing, byte);
}

void PortSendStep() {
  if (Port.SendBusy.load(Relaxed)) {
    return;
  }
  Port.SendBusy.store(true, Relaxed);
  if ((ReadRegister(RegLsr) & LsrThrEmpty) == 0) {
    Port.SendBusy.store(false, Relaxed);
    return;
  }
  if (SendWaiting() > 0 && !Port.OutputPaused.load(Relaxed) &&
      (ReadRegister(RegMsr) & MsrCts) != 0) {
    WriteRegister(RegData, RingTake(Port.SendRing));
  }
  Port.SendBusy.store(false, Relaxed);
}

void PortService() {
  std::uint8_t iir = ReadRegister(RegIir);
  while ((iir & IirNonePending) == 0) {
    switch (iir & IirCauseMask) {
      case IirTransmitEmpty:
        PortSendStep();
        break;
      case IirReceivedData:
        PortReceiveStep();
        break;
      case IirLineStatus:
        (void)ReadRegister(RegLsr);  // never enabled; reading clears it should it come
        break;
      default:
        (void)ReadRegister(RegMsr);  // likewise for a modem status change
        break;
    }
    iir = ReadRegister(RegIir);
  }
}

void PortInterruptHandler() {
  PortService();
  pc::OutPort(PicCommand, NonSpecificEoi);
}

void PortSelect(int index) {
  const ComPortEntry& entry = ComPortTable[index];
  Port.BaseAddress = entry.BaseAddress;
  Port.VectorNumber = entry.VectorNumber;
  Port.PicMaskBit = entry.PicMaskBit;
  Port.OutputPaused.store(false, Relaxed);
  EmptyRing(Port.ReceiveRing);
  EmptyRing(Port.SendRing);
  Port.SendClosed = false;
  Port.SendDeadline = 0;
  PortRaiseDtr();
}

void PortResumeOutput() {
  Port.OutputPaused.store(false, Relaxed);
  PortPump();
}

// Once the carrier is gone nothing queued can reach the caller: the waits end and the bytes
// still queued are dropped.
bool CarrierGoneDropQueued() {
  if (PortCarrierPresent()) {
    return false;
  }
  pc::DisableInterrupts();
  EmptyRing(Port.SendRing);
  pc::EnableInterrupts();
  return true;
}

// One send-side wait across its passes: when a byte last left.
struct SendWait {
  bool Closing = false;  // the drain of PortClose: the run is over
  std::int16_t Waiting = -1;
  std::int64_t MovedMs = 0;
  std::int64_t MovedMinute = 0;  // on the minute clock, for the inactivity limit
  std::int64_t ExitDeadline = 0;
};

// One pass of a send-side wait whose pump has not ended it: gives the processor away until
// something happens. False: the wait is over, the bytes that waited are dropped or can never
// leave. Output held back by the caller ends the wait once it has been held for HeldMs and
// the visit is over, or its time or inactivity limit has run out (which then ends the
// visit); the way out of the process and the sysop's hang-up bound every wait.
bool KeepWaitingToSend(SendWait& wait) {
  if (Port.SendClosed || CarrierGoneDropQueued()) {
    return false;
  }
  const std::int64_t now = pc::MonotonicMs();
  const std::int16_t waiting = SendWaiting();
  if (waiting != wait.Waiting) {  // the first pass, or bytes have left
    wait.Waiting = waiting;
    wait.MovedMs = now;
    wait.MovedMinute = ClockMinute();
  }
  std::int64_t bound = Port.SendDeadline;
  if (pc::Exiting()) {
    if (wait.ExitDeadline == 0) {
      wait.ExitDeadline = now + ExitDrainMs;
    }
    bound = bound == 0 ? wait.ExitDeadline : std::min(bound, wait.ExitDeadline);
  }
  if (bound != 0 && now >= bound) {
    PortDropOutput();
    return false;
  }
  std::int64_t until = bound != 0 ? bound : std::numeric_limits<std::int64_t>::max();
  if (now - wait.MovedMs < HeldMs) {
    until = std::min(until, wait.MovedMs + HeldMs);
  } else if (wait.Closing || Door.VisitEnded) {
    PortDropOutput();
    return false;
  } else if (CheckLimitsWhileHeld(wait.MovedMinute)) {
    return false;
  }
  GiveTimeSliceUntil(until);
  return true;
}

void DrainSend(bool closing) {
  pc::EnableInterrupts();
  SendWait wait;
  wait.Closing = closing;
  while (SendWaiting() > 0) {
    PortPump();
    if (SendWaiting() == 0 || !KeepWaitingToSend(wait)) {
      return;
    }
  }
}

void PortCloseOnExit() {
  PortClose();
}

}  // namespace

void PortOpen(std::uint16_t comNumber) {
  const int low = comNumber & 0xFF;
  if (low < 1 || low > 4) {
    return;
  }
  PortSelect(low - 1);
  const auto vector = static_cast<std::uint8_t>(Port.VectorNumber);
  Port.SavedVector = pc::GetVector(vector);
  pc::SetVector(vector, PortInterruptHandler);

  pc::DisableInterrupts();
  Port.SavedLcr = ReadRegister(RegLcr);
  Port.SavedMcr = ReadRegister(RegMcr);
  Port.SavedIer = ReadRegister(RegIer);
  Port.SavedPicMask = pc::InPort(PicMask);
  WriteRegister(RegMcr, static_cast<std::uint8_t>(ReadRegister(RegMcr) | McrOut2));
  WriteRegister(RegIer, IerReceiveAndTransmit);
  pc::OutPort(PicMask, static_cast<std::uint8_t>(pc::InPort(PicMask) & ~Port.PicMaskBit));
  pc::EnableInterrupts();

  pc::DisableInterrupts();
  EmptyRing(Port.ReceiveRing);
  pc::EnableInterrupts();
  pc::RegisterExitRestore(PortCloseOnExit);
}

void PortClose() {
  if (Door.LocalMode || !PortSelected() || Port.SavedVector == nullptr) {
    return;
  }
  DrainSend(true);
  pc::DisableInterrupts();
  pc::SetVector(static_cast<std::uint8_t>(Port.VectorNumber), Port.SavedVector);
  WriteRegister(RegLcr, static_cast<std::uint8_t>(Port.SavedLcr));
  WriteRegister(RegMcr, static_cast<std::uint8_t>(Port.SavedMcr));
  WriteRegister(RegIer, static_cast<std::uint8_t>(Port.SavedIer));
  const auto bit = static_cast<std::uint8_t>(Port.PicMaskBit);
  pc::OutPort(PicMask,
              static_cast<std::uint8_t>((pc::InPort(PicMask) & ~bit) | (Port.SavedPicMask & bit)));
  pc::EnableInterrupts();
  Port.SavedVector = nullptr;
  pc::UnregisterExitRestore(PortCloseOnExit);
}

void PortSendText(std::string_view text) {
  if (Door.LocalMode || !PortSelected() || Port.SendClosed) {
    return;  // no UART to send through, or no caller: nothing is queued that could never leave
  }
  if (text.size() > MaxText) {
    text = text.substr(0, MaxText);
  }
  if (SendWaiting() >= SendRoomTrigger) {
    PortWaitSendRoom();
  }
  // A text never overwrites bytes not yet sent: wait until all of it fits.
  const auto needed = static_cast<std::int16_t>(text.size());
  SendWait wait;
  while (RingSize - SendWaiting() < needed) {
    PortPump();
    if (RingSize - SendWaiting() >= needed) {
      break;
    }
    if (!KeepWaitingToSend(wait)) {
      return;  // the text can never reach the caller
    }
  }
  if (Port.SendClosed) {
    return;  // closed while waiting for room (a limit, the sysop's hang-up)
  }
  for (char c : text) {
    pc::DisableInterrupts();
    RingPut(Port.SendRing, static_cast<std::uint8_t>(c));
    pc::EnableInterrupts();
  }
  PortPump();
}

bool PortHasInput() {
  if (Door.LocalMode || !PortSelected()) {
    return false;
  }
  PortPump();
  return Port.ReceiveRing.Waiting.load(Relaxed) > 0;
}

std::uint8_t PortReadByte() {
  for (;;) {
    if (PortHasInput()) {
      pc::DisableInterrupts();
      const std::uint8_t byte = RingTake(Port.ReceiveRing);
      pc::EnableInterrupts();
      return byte;
    }
    // A carrier that is already gone brings no further event to wake a time slice: look
    // before sleeping, so the end marker comes at once.
    if (!PortCarrierPresent()) {
      break;
    }
    GiveTimeSlice();
    if (!PortCarrierPresent() && !PortHasInput()) {
      break;
    }
  }
  if (PortSelected() && !Door.LocalMode) {
    PortResumeOutput();
  }
  return CarrierLostByte;
}

void PortPump() {
  if (Door.LocalMode || !PortSelected() || SendWaiting() == 0) {
    return;
  }
  const bool wereEnabled = pc::SaveFlagsAndDisable();
  PortReceiveStep();
  PortSendStep();
  pc::RestoreFlags(wereEnabled);
}

void PortWaitSendRoom() {
  SendWait wait;
  while (SendWaiting() > SendRoomLow) {
    PortPump();
    if (SendWaiting() <= SendRoomLow || !KeepWaitingToSend(wait)) {
      return;
    }
  }
}

void PortDrainSend() {
  DrainSend(false);
}

void PortRaiseDtr() {
  if (Door.LocalMode || !PortSelected()) {
    return;
  }
  WriteRegister(RegMcr, static_cast<std::uint8_t>(ReadRegister(RegMcr) | McrDtrRts));
}

void PortDropDtr() {
  if (Door.LocalMode || !PortSelected()) {
    return;
  }
  WriteRegister(RegMcr, static_cast<std::uint8_t>(ReadRegister(RegMcr) & 0xFE));
}

bool PortCarrierPresent() {
  if (!PortSelected()) {
    return false;
  }
  return (ReadRegister(RegMsr) & MsrDcd) != 0;
}

void AbortOutput() {
  EmptyRing(Port.SendRing);
  Door.PendingKeys.Assign("\r");
}

void PortDropOutput() {
  const bool wereEnabled = pc::SaveFlagsAndDisable();
  EmptyRing(Port.SendRing);
  pc::RestoreFlags(wereEnabled);
  Port.SendClosed = true;
}

void PortBoundSendWaits(std::int64_t deadlineMs) {
  Port.SendDeadline = deadlineMs;
}

bool PortOutputLost() {
  return Port.SendClosed || !PortCarrierPresent();
}

void PortResetForTests() {
  pc::UnregisterExitRestore(PortCloseOnExit);
  Port.BaseAddress = NoPort;
  Port.VectorNumber = 0;
  Port.PicMaskBit = 0;
  Port.SavedVector = nullptr;
  Port.SavedLcr = 0;
  Port.SavedIer = 0;
  Port.SavedMcr = 0;
  Port.SavedPicMask = 0;
  Port.SendBusy.store(false);
  Port.OutputPaused.store(false);
  Port.SendClosed = false;
  Port.SendDeadline = 0;
  EmptyRing(Port.ReceiveRing);
  EmptyRing(Port.SendRing);
  Port.ReceiveRing.Slots.fill(0);
  Port.SendRing.Slots.fill(0);
}

}  // namespace tavlin
