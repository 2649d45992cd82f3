/*
 * Carries bytes between the registers a driver uses and the line backend, recording interrupt
 * causes along the way. Outgoing bytes pass through THR and the shift register to the buffered
 * wire or, without one, to the line's Transmit callback; incoming bytes are pulled one at a time
 * whenever the receiver is free. The helpers only change state, and their callers drive INT
 * afterwards, so the 8259 sees one settled level. The taking functions near the end work on the
 * ring alone, from the line's thread.
 */
#include "platform/machine/uart8250.h"

#include <algorithm>
#include <cstring>

namespace tavlin::pc {
namespace {

bool LineAttached(const Uart8250& uart) {
  return uart.Line.Transmit != nullptr;
}

// Fills the receiver from the wire while it is free.
void PullReceived(Uart8250& uart) {
  // The received-data cause doubles as the receiver-full flag, so a byte not yet read is never
  // overwritten; the next one stays with the line.
  if (UartRbrFull(uart) || !LineAttached(uart) || uart.Line.Receive == nullptr) {
    return;
  }
  std::uint8_t byte = 0;
  if (uart.Line.Receive(uart.Line.Context, byte)) {
    uart.Rbr = byte;
    uart.Causes |= IerReceivedData;
  }
}

void UpdateIntMask(Uart8250& uart) {
  // A cached mask keeps the INT test to a single AND, so every write of IER or MCR has to refresh
  // it before INT is driven.
  uart.IntMask = (uart.Mcr & McrOut2) != 0 ? uart.Ier : 0;
}

void NotifyModemControl(Uart8250& uart) {
  if (LineAttached(uart) && uart.Line.ModemControl != nullptr) {
    uart.Line.ModemControl(uart.Line.Context, (uart.Mcr & McrDtr) != 0, (uart.Mcr & McrRts) != 0);
  }
}

}  // namespace

bool UartWireStillFull(Uart8250& uart, WireRing& wire, std::uint32_t head) {
  wire.PutterTail = wire.Tail.load(std::memory_order_acquire);
  // Both counts run on and wrap, and the unsigned difference stays right: head 3 with tail
  // 4294967290 means 9 bytes waiting.
  if (head - wire.PutterTail < wire.Capacity) {
    return false;
  }
  // Full: the transmitter waits. Look once more after saying so, as the taker may have made
  // room before it could see the word.
  wire.Held.store(true, std::memory_order_seq_cst);
  wire.PutterTail = wire.Tail.load(std::memory_order_seq_cst);
  if (head - wire.PutterTail < wire.Capacity) {
    wire.Held.store(false, std::memory_order_relaxed);
    return false;
  }
  // Sends later THR writes down the slow path, so that they queue behind the byte left in the
  // shift register.
  uart.WireHasRoom = false;
  return true;
}

namespace {

// Moves bytes along THR -> shift register -> wire; the caller drives INT after.
void ShiftOut(Uart8250& uart) {
  // With THR and the shift register full and room for one byte, the first pass sends the old byte,
  // the second moves THR down and raises transmitter-empty, then stops at the full wire with the
  // shift register still loaded.
  for (;;) {
    if (!uart.TsrFull) {
      if (!uart.ThrFull) {
        // Only here are both registers known to be empty, which the direct path in UartWriteThr
        // relies on.
        uart.WireHasRoom = uart.Wire != nullptr;
        return;
      }
      uart.Tsr = uart.Thr;
      uart.ThrFull = false;
      uart.TsrFull = true;
      uart.Causes |= IerTransmitEmpty;
    }
    if (!UartPutOnWire(uart, uart.Tsr)) {
      return;
    }
    uart.TsrFull = false;
  }
}

// DCD and CTS as given; the caller drives INT after.
void SetModemInputs(Uart8250& uart, bool dcd, bool cts) {
  // Starting from the present value keeps unread delta bits: DCD going up and down again still
  // shows a change. From 00h, raising both inputs gives BBh.
  std::uint8_t msr = uart.Msr;
  const bool oldDcd = (msr & MsrDcd) != 0;
  const bool oldCts = (msr & MsrCts) != 0;
  msr &= static_cast<std::uint8_t>(~(MsrDcd | MsrDsr | MsrCts));
  if (dcd) {
    msr |= MsrDcd | MsrDsr;
  }
  if (cts) {
    msr |= MsrCts;
  }
  if (dcd != oldDcd) {
    msr |= MsrDeltaDcd | MsrDeltaDsr;
  }
  if (cts != oldCts) {
    msr |= MsrDeltaCts;
  }
  uart.Msr = msr;
  if ((msr & MsrDeltas) != 0) {
    uart.Causes |= IerModemStatus;
  }
}

}  // namespace

void UartWriteThrSlow(Uart8250& uart, std::uint8_t value) {
  uart.Thr = value;
  uart.ThrFull = true;
  // Cleared before shifting, because ShiftOut sets the cause again if the byte leaves THR at once;
  // the other order would lose it.
  uart.Causes &= static_cast<std::uint8_t>(~IerTransmitEmpty);
  ShiftOut(uart);
  UartDriveInt(uart);
}

void UartReset(Uart8250& uart) {
  uart = Uart8250{};
}

void UartSetInterruptSink(Uart8250& uart, InterruptSink sink) {
  uart.Int = sink;
  uart.IntLevel = UartInterruptLine(uart);
  // Driven without comparing levels, since the new sink has not yet heard the present one.
  PicDriveLine(*sink.Pic, sink.Irq, sink.Source, uart.IntLevel);
}

std::uint8_t UartRead(Uart8250& uart, int offset) {
  const bool dlab = (uart.Lcr & LcrDlab) != 0;
  switch (offset) {
    case UartRbrThr: {
      if (dlab) {
        return uart.DivisorLow;
      }
      const std::uint8_t byte = uart.Rbr;
      // Freeing the receiver lets PullReceived refill it, which is why the old byte is saved
      // first. If another byte arrives, INT stays high and the 8259 gets no new edge.
      uart.Causes &= static_cast<std::uint8_t>(~IerReceivedData);
      PullReceived(uart);
      UartDriveInt(uart);
      return byte;
    }
    case UartIer:
      return dlab ? uart.DivisorHigh : uart.Ier;
    case UartIir:
      return UartReadIir(uart);
    case UartLcr:
      return uart.Lcr;
    case UartMcr:
      return uart.Mcr;
    case UartLsr:
      return UartReadLsr(uart);
    case UartMsr:
      return UartReadMsr(uart);
    case UartScr:
      return uart.Scr;
    default:
      return 0xFF;
  }
}

void UartWrite(Uart8250& uart, int offset, std::uint8_t value) {
  const bool dlab = (uart.Lcr & LcrDlab) != 0;
  switch (offset) {
    case UartRbrThr:
      if (dlab) {
        uart.DivisorLow = value;
        return;
      }
      UartWriteThr(uart, value);
      return;
    case UartIer: {
      if (dlab) {
        uart.DivisorHigh = value;
        return;
      }
      const bool transmitWasEnabled = (uart.Ier & IerTransmitEmpty) != 0;
      uart.Ier = value & 0x0F;
      UpdateIntMask(uart);
      // Enabling the transmitter interrupt with THR empty raises it at once.
      if (!transmitWasEnabled && (uart.Ier & IerTransmitEmpty) != 0 && !uart.ThrFull) {
        uart.Causes |= IerTransmitEmpty;
      }
      UartDriveInt(uart);
      return;
    }
    case UartLcr:
      uart.Lcr = value;
      return;
    case UartMcr: {
      const std::uint8_t old = uart.Mcr;
      uart.Mcr = value & 0x1F;
      UpdateIntMask(uart);
      UartDriveInt(uart);
      if (((old ^ uart.Mcr) & (McrDtr | McrRts)) != 0) {
        NotifyModemControl(uart);
      }
      return;
    }
    case UartScr:
      uart.Scr = value;
      return;
    default:
      return;  // IIR, LSR and MSR are read only
  }
}

void UartAttachLine(Uart8250& uart, const LineBackend& line) {
  if (line.Attached != nullptr) {
    line.Attached(line.Context, uart);
  }
  uart.Line = line;
  // Attaching drops any buffered wire, so a line that wants one has to set it after this point.
  uart.Wire = nullptr;
  uart.WireHasRoom = false;
  if (!LineAttached(uart)) {
    SetModemInputs(uart, false, false);
    UartDriveInt(uart);
    return;
  }
  // The new line has seen no earlier DTR or RTS change, so it is told the present state.
  NotifyModemControl(uart);
  PullReceived(uart);
  ShiftOut(uart);
  UartDriveInt(uart);
}

void UartReceiveReady(Uart8250& uart) {
  PullReceived(uart);
  UartDriveInt(uart);
}

void UartTransmitReady(Uart8250& uart) {
  if (uart.Wire != nullptr) {
    // Cleared before shifting, as ShiftOut sets it again if the wire is still full.
    uart.Wire->Held.store(false, std::memory_order_relaxed);
  }
  ShiftOut(uart);
  UartDriveInt(uart);
}

void UartSetWire(Uart8250& uart, WireRing* wire) {
  if (wire != nullptr) {
    wire->Head.store(0);
    // Tail otherwise belongs to the taking side, so nobody may be taking from this ring during the
    // call.
    wire->Tail.store(0);
    wire->PutterHead = 0;
    wire->PutterTail = 0;
    wire->Held.store(false);
    wire->Taker.store(WireRing::Awake);
    wire->FlushRequested.store(false);
  }
  uart.Wire = wire;
  uart.WireHasRoom = false;
  ShiftOut(uart);
  UartDriveInt(uart);
}

std::size_t WireTake(WireRing& wire, std::uint8_t* out, std::size_t max) {
  const std::uint32_t tail = wire.Tail.load(std::memory_order_relaxed);
  // The acquire pairs with the putter's publishing store, making the bytes below Head visible
  // before they are copied.
  const std::uint32_t head = wire.Head.load(std::memory_order_acquire);
  const std::size_t count = std::min<std::size_t>(head - tail, max);
  if (count == 0) {
    return 0;
  }
  const std::size_t at = tail % WireRing::Size;
  // A batch may wrap round the ring's end: 10 bytes from position 4090 are copied as 6, then 4
  // from the start.
  const std::size_t first = std::min(count, WireRing::Size - at);
  std::memcpy(out, wire.Bytes.data() + at, first);
  std::memcpy(out + first, wire.Bytes.data(), count - first);
  // Stored only after the copy, since it gives the slots back to the putter.
  wire.Tail.store(tail + static_cast<std::uint32_t>(count), std::memory_order_seq_cst);
  return count;
}

bool WireTransmitterHeld(WireRing& wire) {
  return wire.Held.load(std::memory_order_seq_cst);
}

bool WireTransmitterMayGoOn(WireRing& wire) {
  if (!wire.Held.load(std::memory_order_seq_cst)) {
    return false;
  }
  const std::uint32_t tail = wire.Tail.load(std::memory_order_seq_cst);
  // Head may lag behind PutterHead, so true is only a hint; the putting side checks again before
  // it moves a byte.
  return wire.Head.load(std::memory_order_seq_cst) - tail < wire.Capacity;
}

void UartSetModemInputs(Uart8250& uart, bool dcd, bool cts) {
  SetModemInputs(uart, dcd, cts);
  UartDriveInt(uart);
}

}  // namespace tavlin::pc
