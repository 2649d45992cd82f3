// The 8250 UART model: the registers a DOS driver reads and writes at its base address, and
// the wire side that a line backend drives.
//
// The UART reaches nothing by itself: the port bus calls UartRead and UartWrite, the line
// backend (see line_backend.h) is handed to it, and its INT output drives the sink the
// machine handed it when it wired the UART to the 8259 (UartSetInterruptSink). Whoever
// changes what INT shows (a register access of the driver, the line behind the UART), the
// UART drives the sink then, and only on a change. Every function here runs with the machine
// lock held (the interrupt flag clear, see pc.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/machine/line_backend.h"
#include "platform/machine/pic8259.h"

namespace tavlin::pc {

// Register offsets from the base address (divisor latch access bit clear).
constexpr int UartRbrThr = 0;  // receive buffer (read) / transmit holding (write)
constexpr int UartIer = 1;     // interrupt enable
constexpr int UartIir = 2;     // interrupt identification (read)
constexpr int UartLcr = 3;     // line control
constexpr int UartMcr = 4;     // modem control
constexpr int UartLsr = 5;     // line status
constexpr int UartMsr = 6;     // modem status
constexpr int UartScr = 7;     // scratch

// Interrupt enable bits.
constexpr std::uint8_t IerReceivedData = 0x01;
constexpr std::uint8_t IerTransmitEmpty = 0x02;
constexpr std::uint8_t IerLineStatus = 0x04;
constexpr std::uint8_t IerModemStatus = 0x08;

// Interrupt identification values.
constexpr std::uint8_t IirNone = 0x01;
constexpr std::uint8_t IirModemStatus = 0x00;
constexpr std::uint8_t IirTransmitEmpty = 0x02;
constexpr std::uint8_t IirReceivedData = 0x04;
constexpr std::uint8_t IirLineStatus = 0x06;
// Bit 0 clear says a cause is pending; these two bits say which.
constexpr std::uint8_t IirCauseMask = 0x06;

// Line control: eight data bits (with one stop bit and no parity: 8N1), divisor latch access
// bit.
constexpr std::uint8_t LcrWord8 = 0x03;
constexpr std::uint8_t LcrDlab = 0x80;

// Modem control bits.
constexpr std::uint8_t McrDtr = 0x01;
constexpr std::uint8_t McrRts = 0x02;
constexpr std::uint8_t McrOut1 = 0x04;
constexpr std::uint8_t McrOut2 = 0x08;
constexpr std::uint8_t McrLoop = 0x10;

// Line status bits.
constexpr std::uint8_t LsrDataReady = 0x01;
constexpr std::uint8_t LsrThrEmpty = 0x20;
constexpr std::uint8_t LsrTransmitterEmpty = 0x40;

// Modem status bits.
constexpr std::uint8_t MsrDeltaCts = 0x01;
constexpr std::uint8_t MsrDeltaDsr = 0x02;
constexpr std::uint8_t MsrDeltaDcd = 0x08;
constexpr std::uint8_t MsrDeltas = 0x0F;
constexpr std::uint8_t MsrCts = 0x10;
constexpr std::uint8_t MsrDsr = 0x20;
constexpr std::uint8_t MsrRi = 0x40;
constexpr std::uint8_t MsrDcd = 0x80;

// A buffered wire side: the bytes that left the shift register wait here, as in a modem's
// transmit buffer, for the line's own thread to take them in batches. The UART puts (with the
// machine lock held), the line's thread takes (without it): one producer, one consumer.
struct WireRing {
  static constexpr std::uint32_t Size = 4096;
  // Bytes put, ever, as the taker may see them: the putting side publishes its count at the
  // end of each masked stretch that put bytes (see NotifyWires), not byte by byte, so the
  // word's cache line moves between the two sides once per stretch.
  alignas(64) std::atomic<std::uint32_t> Head{0};
  // The putting side's own state (machine lock).
  std::uint32_t PutterHead = 0;  // bytes put, ever
  std::uint32_t PutterTail = 0;  // its last look at Tail
  // How many bytes the wire holds at most (1..Size), and from how many on what waits is a batch
  // that goes out at once. The line sets them (WireSetCapacity) before the wire is put behind
  // the UART: a slow line holds less, so that what waits beyond the UART stays short in time.
  std::uint32_t Capacity = Size;
  std::uint32_t BatchAt = Size / 2;
  alignas(64) std::atomic<std::uint32_t> Tail{0};  // bytes taken, ever
  // The transmitter waits for room: the taker lets it go on once it took bytes.
  alignas(64) std::atomic<bool> Held{false};
  // What the taker is doing: awake, asleep with nothing to take (any bytes wake it), or
  // letting a part batch gather (a flush request or a batch of BatchAt bytes wakes it).
  static constexpr int Awake = 0;
  static constexpr int Idle = 1;
  static constexpr int Gathering = 2;
  std::atomic<int> Taker{Awake};
  // The putting side asks for what waits to go out now: the door is about to sleep, or a
  // batch of BatchAt bytes waits.
  std::atomic<bool> FlushRequested{false};
  std::array<std::uint8_t, Size> Bytes{};
};

// The taker's sleep, both sides in one place. The taker says what it does before it sleeps,
// then looks at Head, FlushRequested and Held once more; the putter publishes Head (and
// FlushRequested) before it looks at what the taker does. With that order one side always
// sees the other: either the taker sees the bytes, or the putter sees it asleep and wakes it.
//
// Putting side: the taker sleeps in a state that this news ends (any bytes end Idle, a flush
// request or a batch ends Gathering). If so it is marked awake and true is returned: the
// caller wakes it.
inline bool WireTakerToWake(WireRing& wire, bool flush) {
  int state = wire.Taker.load(std::memory_order_seq_cst);
  if (state != WireRing::Idle && (state != WireRing::Gathering || !flush)) {
    return false;
  }
  return wire.Taker.compare_exchange_strong(state, WireRing::Awake, std::memory_order_seq_cst);
}
// Putting side, machine lock held: publishes the bytes put since the last publish, asking for
// them to go out now when a batch of BatchAt waits. True when the taker must be woken.
inline bool WirePublish(WireRing& wire) {
  wire.PutterTail = wire.Tail.load(std::memory_order_acquire);
  const bool batch = wire.PutterHead - wire.PutterTail >= wire.BatchAt;
  if (batch) {
    wire.FlushRequested.store(true, std::memory_order_seq_cst);
  }
  wire.Head.store(wire.PutterHead, std::memory_order_seq_cst);
  return WireTakerToWake(wire, batch);
}
// Putting side: what waits is to go out now, not gather (the door is about to sleep). True
// when the taker must be woken.
inline bool WireRequestFlush(WireRing& wire) {
  wire.FlushRequested.store(true, std::memory_order_seq_cst);
  return WireTakerToWake(wire, true);
}
// Taking side, with no batch in hand: says that it sleeps (letting a part batch gather, or with
// nothing to take), then looks once more. True when it may sleep until woken; false when it
// must look again at once (it stays marked asleep until WireTakerAwake).
inline bool WireTakerMaySleep(WireRing& wire, bool gathering) {
  const std::uint32_t tail = wire.Tail.load(std::memory_order_relaxed);
  bool news = false;
  if (gathering) {
    wire.Taker.store(WireRing::Gathering, std::memory_order_seq_cst);
    news = wire.FlushRequested.load(std::memory_order_seq_cst) ||
           wire.Head.load(std::memory_order_seq_cst) - tail >= wire.BatchAt;
  } else {
    wire.Taker.store(WireRing::Idle, std::memory_order_seq_cst);
    news = wire.Head.load(std::memory_order_seq_cst) != tail;
  }
  return !news && !wire.Held.load(std::memory_order_seq_cst);
}
// Taking side: awake again, after a sleep or a look.
inline void WireTakerAwake(WireRing& wire) {
  wire.Taker.store(WireRing::Awake, std::memory_order_seq_cst);
}

// Sets how many bytes the wire holds (1..Size; half of them make a batch). Call before the wire
// is put behind a UART.
inline void WireSetCapacity(WireRing& wire, std::uint32_t bytes) {
  wire.Capacity = bytes < 1 ? 1 : (bytes > WireRing::Size ? WireRing::Size : bytes);
  wire.BatchAt = wire.Capacity / 2 > 0 ? wire.Capacity / 2 : 1;
}

// Set when a buffered wire got bytes in the present masked stretch; the stretch's end tells
// the lines (see pc.h). Guarded by the machine lock.
inline bool WireNotifyPending = false;

// What the INT output of a UART that no machine has wired drives: an 8259 of its own that
// nothing reads, so that driving INT needs no test on the per-byte path.
inline Pic8259 UnwiredPic{};

// Where a UART's INT output goes: a request line of an 8259, driven together with the other
// devices on it (Source: this UART's bit among them).
struct InterruptSink {
  Pic8259* Pic = &UnwiredPic;
  int Irq = 0;
  std::uint8_t Source = 0x01;
};

struct Uart8250 {
  std::uint8_t Rbr = 0;
  std::uint8_t Thr = 0;
  bool ThrFull = false;
  std::uint8_t Tsr = 0;  // transmit shift register
  bool TsrFull = false;
  std::uint8_t Ier = 0;
  std::uint8_t Lcr = 0;
  std::uint8_t Mcr = 0;
  std::uint8_t Msr = 0;  // CTS, DSR, DCD and their delta bits
  std::uint8_t Scr = 0;
  std::uint8_t DivisorLow = 0x0C;  // 9600 bit/s at power-on, as the BIOS leaves it
  std::uint8_t DivisorHigh = 0;
  // The pending interrupt causes, as IER bits: received data (the receiver holds a byte),
  // transmitter empty (cleared by an IIR read that reports it or by a THR write), modem status
  // (a delta bit of MSR is set).
  std::uint8_t Causes = 0;
  // The causes that reach INT: IER while OUT2 is on, none while it is off.
  std::uint8_t IntMask = 0;
  bool IntLevel = false;  // INT as last driven: an enabled cause pending with OUT2 on
  InterruptSink Int{};    // where INT goes (UartSetInterruptSink)
  LineBackend Line{};     // no callbacks: no line attached
  // The buffered wire (see UartSetWire), or null: every byte goes to Line.Transmit.
  WireRing* Wire = nullptr;
  bool WireHasRoom = false;  // a buffered wire with room: THR and the shift register are empty
};

// Power-on state: line detached, every register at its reset value, INT low and wired to
// nothing (the machine wires it again).
void UartReset(Uart8250& uart);
// Wires INT to sink and drives it with the present level.
void UartSetInterruptSink(Uart8250& uart, InterruptSink sink);

std::uint8_t UartRead(Uart8250& uart, int offset);
void UartWrite(Uart8250& uart, int offset, std::uint8_t value);

// Whether the receiver holds a byte.
inline bool UartRbrFull(const Uart8250& uart) {
  return (uart.Causes & IerReceivedData) != 0;
}

// The UART's INT output: an enabled cause is pending and OUT2 is on.
inline bool UartInterruptLine(const Uart8250& uart) {
  return (uart.Causes & uart.IntMask) != 0;
}

// After a change of the causes or of their mask: INT follows, and the sink hears of a change.
[[gnu::always_inline]] inline void UartDriveInt(Uart8250& uart) {
  const bool level = UartInterruptLine(uart);
  if (level == uart.IntLevel) {
    return;
  }
  uart.IntLevel = level;
  PicDriveLine(*uart.Int.Pic, uart.Int.Irq, uart.Int.Source, level);
}
// The same after a change that can only have lowered INT (a cause cleared), which needs
// fewer tests...
[[gnu::always_inline]] inline void UartIntMayFall(Uart8250& uart) {
  if (!uart.IntLevel || UartInterruptLine(uart)) {
    return;
  }
  uart.IntLevel = false;
  PicDriveLine(*uart.Int.Pic, uart.Int.Irq, uart.Int.Source, false);
}
// ...or only have raised it (a cause set).
[[gnu::always_inline]] inline void UartIntMayRise(Uart8250& uart) {
  if (uart.IntLevel || !UartInterruptLine(uart)) {
    return;
  }
  uart.IntLevel = true;
  PicDriveLine(*uart.Int.Pic, uart.Int.Irq, uart.Int.Source, true);
}

// The interrupt identification register as a read finds it; the read clears a
// transmitter-empty interrupt that it reports. Line status interrupts never occur: the wire
// holds a byte until the receiver is free, so there is no overrun, and framing is never wrong.
[[gnu::always_inline]] inline std::uint8_t UartReadIir(Uart8250& uart) {
  const std::uint8_t active = uart.Causes & uart.Ier;
  if ((active & IerReceivedData) != 0) {
    return IirReceivedData;
  }
  if ((active & IerTransmitEmpty) != 0) {
    uart.Causes &= static_cast<std::uint8_t>(~IerTransmitEmpty);  // reported, so cleared
    UartIntMayFall(uart);
    return IirTransmitEmpty;
  }
  if ((active & IerModemStatus) != 0) {
    return IirModemStatus;
  }
  return IirNone;
}

// The line status register; reading it changes nothing.
[[gnu::always_inline]] inline std::uint8_t UartReadLsr(const Uart8250& uart) {
  std::uint8_t lsr = uart.Causes & LsrDataReady;  // the same bit as the received-data cause
  if (!uart.ThrFull) {
    lsr |= LsrThrEmpty;
    if (!uart.TsrFull) {
      lsr |= LsrTransmitterEmpty;
    }
  }
  return lsr;
}

// The modem status register; reading it clears the delta bits.
[[gnu::always_inline]] inline std::uint8_t UartReadMsr(Uart8250& uart) {
  if (uart.Line.RefreshModemStatus != nullptr) {
    uart.Line.RefreshModemStatus(uart.Line.Context, uart);
  }
  const std::uint8_t msr = uart.Msr;
  if ((msr & MsrDeltas) != 0) {
    uart.Msr = msr & static_cast<std::uint8_t>(~MsrDeltas);
    uart.Causes &= static_cast<std::uint8_t>(~IerModemStatus);
    UartIntMayFall(uart);
  }
  return msr;
}

// A buffered wire that looked full: looks again, and says the transmitter waits if it is.
bool UartWireStillFull(Uart8250& uart, WireRing& wire, std::uint32_t head);

// The shift register's byte goes into the buffered wire: true when it had room.
[[gnu::always_inline]] inline bool UartPutOnBufferedWire(Uart8250& uart, WireRing& wire,
                                                         std::uint8_t byte) {
  const std::uint32_t head = wire.PutterHead;
  if (head - wire.PutterTail >= wire.Capacity && UartWireStillFull(uart, wire, head)) {
    return false;
  }
  wire.Bytes[head % WireRing::Size] = byte;
  wire.PutterHead = head + 1;
  WireNotifyPending = true;
  return true;
}

// The shift register's byte reaches the wire: true when the wire took it.
[[gnu::always_inline]] inline bool UartPutOnWire(Uart8250& uart, std::uint8_t byte) {
  WireRing* wire = uart.Wire;
  if (wire == nullptr) {
    return uart.Line.Transmit != nullptr ? uart.Line.Transmit(uart.Line.Context, byte) : true;
  }
  return UartPutOnBufferedWire(uart, *wire, byte);
}

// A THR write that finds THR or the shift register in use, or an unbuffered wire.
void UartWriteThrSlow(Uart8250& uart, std::uint8_t value);

// A write of the transmit holding register (divisor latch access bit clear).
[[gnu::always_inline]] inline void UartWriteThr(Uart8250& uart, std::uint8_t value) {
  // A buffered wire with room has the shift register and THR empty: the byte goes straight
  // through onto the wire, or waits in the shift register should the wire have just filled.
  if (uart.WireHasRoom) {
    uart.Causes |= IerTransmitEmpty;
    UartIntMayRise(uart);
    if (!UartPutOnBufferedWire(uart, *uart.Wire, value)) {
      uart.Tsr = value;
      uart.TsrFull = true;
    }
    return;
  }
  UartWriteThrSlow(uart, value);
}

// Wire side, called by line backends.
// Hands the line to the UART (the backend hears of it first, then receive and transmit start
// at once) or, with an empty table, detaches it (DCD and CTS low).
void UartAttachLine(Uart8250& uart, const LineBackend& line);
// Bytes wait on the wire: the receiver takes the next one if it is free.
void UartReceiveReady(Uart8250& uart);
// The wire can take more: the shift register tries again to send its byte (a buffered wire's
// waiting transmitter goes on).
void UartTransmitReady(Uart8250& uart);
// Puts a buffered wire behind the UART (the ring empty), or with null takes it away: every
// byte then goes to Line.Transmit.
void UartSetWire(Uart8250& uart, WireRing* wire);
// The taking side of a buffered wire, on the line's thread, without the machine lock: the
// bytes waiting (at most max) are copied to out and taken. Returns how many.
std::size_t WireTake(WireRing& wire, std::uint8_t* out, std::size_t max);
// After bytes were taken: whether the transmitter waits for the room they made. If so the
// caller, with the machine lock held, calls UartTransmitReady.
bool WireTransmitterHeld(WireRing& wire);
// Taking side: the transmitter waits and the wire has room for it now, so that letting it go
// on moves a byte. A wire that the taker sees full is full (the putter publishes no more than
// it put), so a held transmitter it leaves waiting brings nobody a wake-up for nothing.
bool WireTransmitterMayGoOn(WireRing& wire);
// DCD and CTS as the far end drives them (DSR follows DCD).
void UartSetModemInputs(Uart8250& uart, bool dcd, bool cts);

}  // namespace tavlin::pc
