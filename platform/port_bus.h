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

#include "platform/pic8259.h"
#include "platform/uart8250.h"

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
  }
  if (--MaskDepth == 0) {
    TheLock.Unlock();
  }
}

// The COM port (0..3) whose eight registers hold port, or -1.
// The four bases differ only in bits 8 and 4: 3F8h, 2F8h, 3E8h, 2E8h are 0, 1, 2, 3 with
// bit 8 clear giving 1 and bit 4 clear giving 2.
[[gnu::always_inline]] inline int ComIndexAt(std::uint16_t port) {
  if ((port & 0xFEE8) != 0x2E8) {
    return -1;
  }
  return static_cast<int>(((~port >> 8) & 1U) | ((~port >> 3) & 2U));
}

// IRQ4 carries COM1 and COM3, IRQ3 COM2 and COM4. The 8259 hears only changes of level.
[[gnu::always_inline]] inline void UpdateLine(int index) {
  Machine& machine = TheMachine;
  const int irq = ComIrq[index];
  const bool level =
      UartInterruptLine(machine.Uarts[index]) || UartInterruptLine(machine.Uarts[index ^ 2]);
  if (level != (((machine.Pic.Lines >> irq) & 1U) != 0)) {
    PicSetLine(machine.Pic, irq, level);
  }
}

}  // namespace bus

[[gnu::always_inline]] inline std::uint8_t InPort(std::uint16_t port) {
  if (bus::MaskDepth > 0) {
    const int index = bus::ComIndexAt(port);
    if (index >= 0) {
      Uart8250& uart = bus::TheMachine.Uarts[index];
      std::uint8_t value = 0;
      switch (port & 7) {
        case UartLsr:
          return UartReadLsr(uart);  // a status read changes nothing
        case UartIir:
          value = UartReadIir(uart);
          bus::UpdateLine(index);
          return value;
        case UartMsr:
          value = UartReadMsr(uart);
          bus::UpdateLine(index);
          return value;
        default:
          break;
      }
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
    const int index = bus::ComIndexAt(port);
    if (index >= 0 && (port & 7) == UartRbrThr) {
      Uart8250& uart = bus::TheMachine.Uarts[index];
      if ((uart.Lcr & LcrDlab) == 0) {
        UartWriteThr(uart, value);
        bus::UpdateLine(index);
        return;
      }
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
