#include "platform/machine/pc.h"

#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "platform/host/events.h"
#include "platform/machine/line_backend.h"
#include "platform/machine/pic8259.h"
#include "platform/machine/uart8250.h"

namespace tavlin::pc {
namespace bus {

alignas(64) MachineLock TheLock;
alignas(64) Machine TheMachine;
constinit thread_local int MaskDepth = 0;
constinit thread_local int HandlerDepth = 0;

namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// About a microsecond of spinning: longer than any masked stretch of the main line but
// the handler's, and far shorter than a handler run that empties the send ring.
constexpr int SpinLimit = 64;

}  // namespace

void MachineLock::LockContended() {
  for (int spin = 0; spin < SpinLimit; ++spin) {
    Pause();
    if (state_.load(std::memory_order_relaxed) == Free) {
      int expected = Free;
      if (state_.compare_exchange_weak(expected, Taken, std::memory_order_acquire)) {
        return;
      }
    }
  }
  static_assert(sizeof(std::atomic<int>) == sizeof(int));
  while (state_.exchange(Contended, std::memory_order_acquire) != Free) {
    // Sleeps while the lock word still says contended.
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, Contended, nullptr,
            nullptr, 0);
  }
}

void MachineLock::WakeOne() {
  syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace bus

namespace {

using bus::Machine;

// What the BIOS leaves on an IRQ vector: it acknowledges the request and returns.
void BiosIrqHandler() {
  OutPort(PicCommandPort, PicNonSpecificEoi);
}
// What the BIOS leaves on every other vector: an immediate return.
void BiosIretHandler() {}

void PowerOnVectors(Machine& machine) {
  for (std::size_t vector = 0; vector < machine.Vectors.size(); ++vector) {
    machine.Vectors[vector] = BiosIretHandler;
  }
  for (int irq = 0; irq < 8; ++irq) {
    machine.Vectors[PicFirstVector + irq] = BiosIrqHandler;
  }
}

// Wires each UART's INT output to its request line of the 8259: IRQ4 carries COM1 and COM3,
// IRQ3 COM2 and COM4, each UART one of the two devices on its line.
void WireUarts(Machine& machine) {
  for (std::size_t index = 0; index < machine.Uarts.size(); ++index) {
    // COM1 and COM2 are the first device on their lines, COM3 and COM4 the second.
    const auto source = static_cast<std::uint8_t>(index < 2 ? 0x01 : 0x02);
    UartSetInterruptSink(machine.Uarts[index],
                         InterruptSink{&machine.Pic, bus::ComIrq[index], source});
  }
}

// The vectors are set and the UARTs wired before any code of the door runs, and the one wait
// learns how to ready the lines before it sleeps.
const bool powered = [] {
  PowerOnVectors(bus::TheMachine);
  WireUarts(bus::TheMachine);
  SetPrepareSleepHook(PrepareLinesForSleep);
  return true;
}();

}  // namespace

void bus::DeliverPending() {
  Machine& machine = bus::TheMachine;
  for (;;) {
    const int irq = PicPendingRequest(machine.Pic);
    if (irq < 0) {
      return;
    }
    PicAcknowledge(machine.Pic, irq);
    InterruptHandler handler = machine.Vectors[PicFirstVector + irq];
    const int outerHandlerDepth = HandlerDepth;
    HandlerDepth = MaskDepth;
    if (handler != nullptr) {
      handler();
    } else {
      // A 0:0 vector: nothing answers, the request stays in service.
    }
    HandlerDepth = outerHandlerDepth;
  }
}

namespace {

// Wakes the taker of a buffered wire (see WireTakerToWake).
void WakeTaker(Uart8250& uart) {
  if (uart.Line.TransmitStarted != nullptr) {
    uart.Line.TransmitStarted(uart.Line.Context);
  }
}

}  // namespace

void bus::NotifyWires() {
  WireNotifyPending = false;
  for (Uart8250& uart : bus::TheMachine.Uarts) {
    WireRing* wire = uart.Wire;
    // Only this side stores Head: bytes put and not yet published are PutterHead beyond it.
    if (wire == nullptr || wire->PutterHead == wire->Head.load(std::memory_order_relaxed)) {
      continue;
    }
    if (WirePublish(*wire)) {
      WakeTaker(uart);
    }
  }
}

std::size_t PrepareLinesForSleep(SleepWatch* watches, std::size_t max) {
  struct Flush {
    void (*Call)(void*);
    void* Context;
  };
  std::array<Flush, 4> flushes{};
  std::size_t flushCount = 0;
  std::size_t watchCount = 0;
  bus::Acquire();
  for (Uart8250& uart : bus::TheMachine.Uarts) {
    WireRing* wire = uart.Wire;
    if (wire != nullptr && wire->Head.load() != wire->Tail.load()) {
      if (uart.Line.FlushWire != nullptr) {
        flushes[flushCount++] = {uart.Line.FlushWire, uart.Line.Context};
      } else {
        if (WireRequestFlush(*wire)) {
          WakeTaker(uart);
        }
      }
    }
    if (watchCount < max && uart.Line.InputFd != nullptr && uart.Line.ReadInput != nullptr) {
      const int fd = uart.Line.InputFd(uart.Line.Context);
      if (fd >= 0) {
        watches[watchCount++] = {fd, uart.Line.ReadInput, uart.Line.Context};
      }
    }
  }
  bus::Release();
  // Outside the lock: the backend may write to its descriptor.
  for (std::size_t i = 0; i < flushCount; ++i) {
    flushes[i].Call(flushes[i].Context);
  }
  return watchCount;
}

namespace {

// Scoped masked stretch for the bus's own accesses.
struct Masked {
  Masked() { bus::Acquire(); }
  ~Masked() { bus::Release(); }
  Masked(const Masked&) = delete;
  Masked& operator=(const Masked&) = delete;
};

}  // namespace

std::uint8_t bus::InPortSlow(std::uint16_t port) {
  Masked masked;
  // The hot registers as inside a masked stretch (the carrier test after every text reads MSR).
  std::uint8_t hot = 0;
  if (AtComPort(
          port, [ reg = port & 7, &hot ](auto constant)
                    __attribute__((always_inline)) { return InFast<constant>(reg, hot); })) {
    return hot;
  }
  Machine& machine = bus::TheMachine;
  if (port == PicCommandPort || port == PicMaskPort) {
    return PicRead(machine.Pic, port);
  }
  const int index = ComIndexAt(port);
  if (index < 0) {
    return 0xFF;
  }
  return UartRead(machine.Uarts[index], port - ComBase[index]);
}

void bus::OutPortSlow(std::uint16_t port, std::uint8_t value) {
  Masked masked;
  Machine& machine = bus::TheMachine;
  if (port == PicCommandPort || port == PicMaskPort) {
    PicWrite(machine.Pic, port, value);
    return;
  }
  const int index = ComIndexAt(port);
  if (index < 0) {
    return;
  }
  UartWrite(machine.Uarts[index], port - ComBase[index], value);
}

InterruptHandler GetVector(std::uint8_t vector) {
  Masked masked;
  return bus::TheMachine.Vectors[vector];
}

void SetVector(std::uint8_t vector, InterruptHandler handler) {
  Masked masked;
  bus::TheMachine.Vectors[vector] = handler;
}

Uart8250& AttachComLine(int comNumber, const LineBackend& line) {
  Uart8250& uart = bus::TheMachine.Uarts[comNumber - 1];
  UartAttachLine(uart, line);
  return uart;
}

void ResetMachine() {
  Masked masked;
  Machine& machine = bus::TheMachine;
  for (Uart8250& uart : machine.Uarts) {
    UartReset(uart);
  }
  PicReset(machine.Pic);
  WireUarts(machine);
  PowerOnVectors(machine);
}

}  // namespace tavlin::pc
