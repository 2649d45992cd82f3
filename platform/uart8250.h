// The 8250 UART model: the registers a DOS driver reads and writes at its base address, and
// the wire side that a line backend drives.
//
// The UART reaches nothing by itself: the port bus calls UartRead and UartWrite, the line
// backend (see line_backend.h) is handed to it, and the bus reads UartInterruptLine after
// every change to wire it to the 8259. Every function here runs with the machine lock held
// (the interrupt flag clear, see pc.h).
#pragma once

#include <cstdint>

#include "platform/line_backend.h"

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

// Line control: divisor latch access bit.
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
constexpr std::uint8_t MsrCts = 0x10;
constexpr std::uint8_t MsrDsr = 0x20;
constexpr std::uint8_t MsrRi = 0x40;
constexpr std::uint8_t MsrDcd = 0x80;

struct Uart8250 {
  std::uint8_t Rbr = 0;
  bool RbrFull = false;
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
  bool TransmitEmptyPending = false;  // cleared by an IIR read that reports it or a THR write
  LineBackend Line{};                 // no callbacks: no line attached
};

// Power-on state: line detached, every register at its reset value.
void UartReset(Uart8250& uart);

std::uint8_t UartRead(Uart8250& uart, int offset);
void UartWrite(Uart8250& uart, int offset, std::uint8_t value);

// The causes that are pending now, as IER bits.
inline std::uint8_t UartPendingCauses(const Uart8250& uart) {
  std::uint8_t causes = 0;
  if (uart.RbrFull) {
    causes |= IerReceivedData;
  }
  if (uart.TransmitEmptyPending) {
    causes |= IerTransmitEmpty;
  }
  if ((uart.Msr & 0x0F) != 0) {
    causes |= IerModemStatus;
  }
  return causes;
}

// The UART's INT output as the 8259 sees it: an enabled cause is pending and OUT2 is on.
inline bool UartInterruptLine(const Uart8250& uart) {
  return (uart.Mcr & McrOut2) != 0 && (UartPendingCauses(uart) & uart.Ier) != 0;
}

// The interrupt identification register as a read finds it; the read clears a
// transmitter-empty interrupt that it reports. Line status interrupts never occur: the wire
// holds a byte until the receiver is free, so there is no overrun, and framing is never wrong.
inline std::uint8_t UartReadIir(Uart8250& uart) {
  const std::uint8_t active = UartPendingCauses(uart) & uart.Ier;
  if ((active & IerReceivedData) != 0) {
    return IirReceivedData;
  }
  if ((active & IerTransmitEmpty) != 0) {
    uart.TransmitEmptyPending = false;  // reported, so cleared
    return IirTransmitEmpty;
  }
  if ((active & IerModemStatus) != 0) {
    return IirModemStatus;
  }
  return IirNone;
}

// The line status register; reading it changes nothing.
inline std::uint8_t UartReadLsr(const Uart8250& uart) {
  std::uint8_t lsr = 0;
  if (uart.RbrFull) {
    lsr |= LsrDataReady;
  }
  if (!uart.ThrFull) {
    lsr |= LsrThrEmpty;
    if (!uart.TsrFull) {
      lsr |= LsrTransmitterEmpty;
    }
  }
  return lsr;
}

// The modem status register; reading it clears the delta bits.
inline std::uint8_t UartReadMsr(Uart8250& uart) {
  if (uart.Line.RefreshModemStatus != nullptr && uart.Line.Transmit != nullptr) {
    uart.Line.RefreshModemStatus(uart.Line.Context, uart);
  }
  const std::uint8_t msr = uart.Msr;
  uart.Msr &= 0xF0;
  return msr;
}

// Moves bytes along THR -> shift register -> wire for as long as the wire takes them.
inline void UartShiftOut(Uart8250& uart) {
  for (;;) {
    if (!uart.TsrFull) {
      if (!uart.ThrFull) {
        return;
      }
      uart.Tsr = uart.Thr;
      uart.ThrFull = false;
      uart.TsrFull = true;
      uart.TransmitEmptyPending = true;
    }
    const bool taken =
        uart.Line.Transmit != nullptr ? uart.Line.Transmit(uart.Line.Context, uart.Tsr) : true;
    if (!taken) {
      return;
    }
    uart.TsrFull = false;
  }
}

// A write of the transmit holding register (divisor latch access bit clear).
inline void UartWriteThr(Uart8250& uart, std::uint8_t value) {
  uart.Thr = value;
  uart.ThrFull = true;
  uart.TransmitEmptyPending = false;
  UartShiftOut(uart);
}

// Wire side, called by line backends.
// Hands the line to the UART (its receive and transmit start at once) or, with an empty
// table, detaches it (DCD and CTS low).
void UartAttachLine(Uart8250& uart, const LineBackend& line);
// Bytes wait on the wire: the receiver takes the next one if it is free.
void UartReceiveReady(Uart8250& uart);
// The wire can take more: the shift register tries again to send its byte.
void UartTransmitReady(Uart8250& uart);
// DCD and CTS as the far end drives them (DSR follows DCD).
void UartSetModemInputs(Uart8250& uart, bool dcd, bool cts);

}  // namespace tavlin::pc
