// The port bus's hot paths, compiled into their callers (pc.h includes this at its end).
//
// The serial driver touches the bus several times per byte: the handler reads IIR, LSR and
// MSR and writes THR, and each byte is queued in a masked stretch of its own. Those accesses
// are decoded here, inline, against the machine state; everything else (the 8259's ports but
// the end of interrupt, the UART's other registers, unknown ports, taking pending interrupts)
// goes to the out-of-line code in pc.cpp. A register access outside a masked stretch takes
// the machine lock out of line as before, so the fast paths run only with the lock held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/machine/pic8259.h"
#include "platform/machine/uart8250.h"

namespace tavlin::pc {

using InterruptHandler = void (*)();

namespace bus {

constexpr std::array<std::uint16_t, 4> ComBase{0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<int, 4> ComIrq{4, 3, 4, 3};

// The interrupt flag is one machine-wide lock: a thread that clears the flag holds it, and
// the handler runs holding it, so the handler never overlaps a masked stretch. An uncontended
// take and release is one atomic operation each, inline; a thread that finds the lock taken
// spins a little, then sleeps on a futex (out of line), and the holder wakes it.
class MachineLock {
 public:
  void Lock() {
    int expected = Free;
    if (!state_.compare_exchange_strong(expected, Taken, std::memory_order_acquire)) {
      LockContended();
    }
  }
  void Unlock() {
    if (state_.exchange(Free, std::memory_order_release) == Contended) {
      WakeOne();
    }
  }

 private:
  void LockContended();
  void WakeOne();
  static constexpr int Free = 0;
  static constexpr int Taken = 1;
  static constexpr int Contended = 2;
  std::atomic<int> state_{Free};
};

struct Machine {
  std::array<Uart8250, 4> Uarts{};
  Pic8259 Pic{};
  std::array<InterruptHandler, 256> Vectors{};
};

// The lock word has a cache line of its own: a waiter spinning on it must not steal the line
// that the holder's register accesses write.
alignas(64) extern MachineLock TheLock;
alignas(64) extern Machine TheMachine;
// How deep the calling thread is in masked stretches; 0 means its flag is set.
extern constinit thread_local int MaskDepth;
// The mask depth at which the calling thread runs an interrupt handler (0: it runs none).
// Inside a handler an EnableInterrupts never lets the flag go.
extern constinit thread_local int HandlerDepth;

// Takes every interrupt that the 8259 raises now, on the calling thread with the lock held.
void DeliverPending();
// Tells each line whose buffered wire got bytes in this masked stretch and whose taker sleeps.
void NotifyWires();
std::uint8_t InPortSlow(std::uint16_t port);
void OutPortSlow(std::uint16_t port, std::uint8_t value);

[[gnu::always_inline]] inline void Acquire() {
  if (MaskDepth++ == 0) {
    TheLock.Lock();
  }
}

[[gnu::always_inline]] inline void Release() {
  if (MaskDepth == 1) {
    const Pic8259& pic = TheMachine.Pic;
    if ((pic.Irr & ~pic.Imr) != 0) {
      DeliverPending();
    }
    if (WireNotifyPending) {
      NotifyWires();
    }
  }
  if (--MaskDepth == 0) {
    TheLock.Unlock();
  }
}

// The COM port (0..3) whose eight registers hold port, or -1.
[[gnu::always_inline]] inline int ComIndexAt(std::uint16_t port) {
  const auto block = static_cast<std::uint16_t>(port & 0xFFF8);
  for (std::size_t index = 0; index < ComBase.size(); ++index) {
    if (block == ComBase[index]) {
      return static_cast<int>(index);
    }
  }
  return -1;
}

// The hot registers of the UART of COM index Index, read with the lock held: true when reg is
// one of them. Index is a constant, so the UART's address is too.
template <int Index>
[[gnu::always_inline]] inline bool InFast(int reg, std::uint8_t& value) {
  Uart8250& uart = TheMachine.Uarts[Index];
  switch (reg) {
    case UartLsr:
      value = UartReadLsr(uart);  // a status read changes nothing
      return true;
    case UartIir:
      value = UartReadIir(uart);  // clears a transmitter-empty cause it reports
      return true;
    case UartMsr:
      value = uart.Msr;
      if ((value & MsrDeltas) != 0 || uart.Line.RefreshModemStatus != nullptr) {
        value = UartReadMsr(uart);  // clears deltas, or asks the line first
      }
      return true;
    default:
      return false;
  }
}

// A THR write to the UART of COM index Index with the lock held: false when the divisor latch
// holds the offset instead.
template <int Index>
[[gnu::always_inline]] inline bool OutThrFast(std::uint8_t value) {
  Uart8250& uart = TheMachine.Uarts[Index];
  if ((uart.Lcr & LcrDlab) != 0) {
    return false;
  }
  UartWriteThr(uart, value);
  return true;
}

// Calls access with the COM index (0..3) of port as a compile-time constant; false when port
// is no COM port's. The port's block is compared with each COM port's in turn, COM1 first:
// fewer instructions for every port than a table lookup and a dispatch on the index.
template <typename Access>
[[gnu::always_inline]] inline bool AtComPort(std::uint16_t port, Access access) {
  const auto block = static_cast<std::uint16_t>(port & 0xFFF8);
  if (block == ComBase[0]) {
    return access(std::integral_constant<int, 0>{});
  }
  if (block == ComBase[1]) {
    return access(std::integral_constant<int, 1>{});
  }
  if (block == ComBase[2]) {
    return access(std::integral_constant<int, 2>{});
  }
  if (block == ComBase[3]) {
    return access(std::integral_constant<int, 3>{});
  }
  return false;
}

}  // namespace bus

[[gnu::always_inline]] inline std::uint8_t InPort(std::uint16_t port) {
  if (bus::MaskDepth > 0) {
    const int reg = port & 7;
    std::uint8_t value = 0;
    if (bus::AtComPort(
            port, [ reg, &value ](auto index)
                      __attribute__((always_inline)) { return bus::InFast<index>(reg, value); })) {
      return value;
    }
  }
  return bus::InPortSlow(port);
}

[[gnu::always_inline]] inline void OutPort(std::uint16_t port, std::uint8_t value) {
  if (bus::MaskDepth > 0) {
    if (port == PicCommandPort && value == PicNonSpecificEoi) {
      PicEndOfInterrupt(bus::TheMachine.Pic);
      return;
    }
    if ((port & 7) == UartRbrThr && bus::AtComPort(
                                        port, [value](auto index) __attribute__((always_inline)) {
                                          return bus::OutThrFast<index>(value);
                                        })) {
      return;
    }
  }
  bus::OutPortSlow(port, value);
}

[[gnu::always_inline]] inline void DisableInterrupts() {
  bus::Acquire();
}

[[gnu::always_inline]] inline void EnableInterrupts() {
  if (bus::MaskDepth == 0 || bus::MaskDepth <= bus::HandlerDepth) {
    return;  // already enabled, or inside a handler, which runs masked to its end
  }
  bus::Release();
}

inline bool SaveFlagsAndDisable() {
  const bool wereEnabled = bus::MaskDepth == 0;
  bus::Acquire();
  return wereEnabled;
}

inline void RestoreFlags(bool /*wereEnabled*/) {
  EnableInterrupts();
}

inline bool InterruptsEnabled() {
  return bus::MaskDepth == 0;
}

}  // namespace tavlin::pc
