#include "platform/pc.h"

#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>

#include "platform/exit.h"
#include "platform/line_backend.h"
#include "platform/pic8259.h"
#include "platform/sim_line.h"
#include "platform/uart8250.h"

namespace tavlin::pc {
namespace {

constexpr std::array<std::uint16_t, 4> ComBase{0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<int, 4> ComIrq{4, 3, 4, 3};

// The interrupt flag is one machine-wide lock: a thread that clears the flag holds it, and
// the handler runs holding it, so the handler never overlaps a masked stretch. Most masked
// stretches are short (one ring update), so a thread that finds the lock taken spins a little
// before it sleeps on a futex; a long one (a handler run that empties the send ring) sends the
// waiter to sleep, and the holder wakes it when it lets go.
class MachineLock {
 public:
  void Lock() {
    int expected = Free;
    if (state_.compare_exchange_strong(expected, Taken, std::memory_order_acquire)) {
      return;
    }
    for (int spin = 0; spin < SpinLimit; ++spin) {
      Pause();
      if (state_.load(std::memory_order_relaxed) == Free) {
        expected = Free;
        if (state_.compare_exchange_weak(expected, Taken, std::memory_order_acquire)) {
          return;
        }
      }
    }
    while (state_.exchange(Contended, std::memory_order_acquire) != Free) {
      FutexWait(Contended);
    }
  }
  void Unlock() {
    if (state_.exchange(Free, std::memory_order_release) == Contended) {
      FutexWakeOne();
    }
  }

 private:
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Sleeps while the lock word still holds value.
  void FutexWait(int value) {
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr,
            0);
  }
  void FutexWakeOne() {
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // About a microsecond of spinning: longer than any masked stretch of the main line but
  // the handler's, and far shorter than a handler run that empties the send ring.
  static constexpr int SpinLimit = 64;
  static constexpr int Free = 0;
  static constexpr int Taken = 1;
  static constexpr int Contended = 2;
  std::atomic<int> state_{Free};
  static_assert(sizeof(std::atomic<int>) == sizeof(int));
};

// The lock word has a cache line of its own: a waiter spinning on it must not steal the line
// that the holder's register accesses write.
alignas(64) MachineLock machineLock;
// How deep the calling thread is in masked stretches; 0 means its flag is set.
thread_local int maskDepth = 0;
// The mask depth at which the calling thread runs an interrupt handler (0: it runs none).
// Inside a handler an EnableInterrupts never lets the flag go.
thread_local int handlerDepth = 0;

struct Machine {
  std::array<Uart8250, 4> Uarts{};
  Pic8259 Pic{};
  std::array<InterruptHandler, 256> Vectors{};
};

alignas(64) Machine theMachine;

Machine& TheMachine() {
  return theMachine;
}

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

// The vectors are set before any code of the door runs.
const bool powered = [] {
  PowerOnVectors(theMachine);
  return true;
}();

Machine& PoweredMachine() {
  return theMachine;
}

[[gnu::always_inline]] inline void Acquire() {
  if (maskDepth++ == 0) {
    machineLock.Lock();
  }
}

// Takes every interrupt that the 8259 raises now, each on the calling thread with the lock
// held; a handler's port accesses may raise the next one.
void DeliverPending() {
  Machine& machine = PoweredMachine();
  for (;;) {
    const int irq = PicPendingRequest(machine.Pic);
    if (irq < 0) {
      return;
    }
    PicAcknowledge(machine.Pic, irq);
    InterruptHandler handler = machine.Vectors[PicFirstVector + irq];
    const int outerHandlerDepth = handlerDepth;
    handlerDepth = maskDepth;
    if (handler != nullptr) {
      handler();
    } else {
      // A 0:0 vector: nothing answers, the request stays in service.
    }
    handlerDepth = outerHandlerDepth;
  }
}

[[gnu::always_inline]] inline void Release() {
  if (maskDepth == 1) {
    const Pic8259& pic = TheMachine().Pic;
    if ((pic.Irr & ~pic.Imr) != 0) {
      DeliverPending();
    }
  }
  if (--maskDepth == 0) {
    machineLock.Unlock();
  }
}

// Scoped masked stretch for the bus's own accesses.
struct Masked {
  Masked() { Acquire(); }
  ~Masked() { Release(); }
  Masked(const Masked&) = delete;
  Masked& operator=(const Masked&) = delete;
};

[[gnu::always_inline]] inline int ComIndexAt(std::uint16_t port) {
  switch (port & 0xFFF8) {
    case 0x3F8:
      return 0;
    case 0x2F8:
      return 1;
    case 0x3E8:
      return 2;
    case 0x2E8:
      return 3;
    default:
      return -1;
  }
}

// IRQ4 carries COM1 and COM3, IRQ3 COM2 and COM4. The 8259 hears only changes of level.
[[gnu::always_inline]] inline void UpdateLine(Machine& machine, int index) {
  const int irq = ComIrq[index];
  const bool level =
      UartInterruptLine(machine.Uarts[index]) || UartInterruptLine(machine.Uarts[index ^ 2]);
  if (level != (((machine.Pic.Lines >> irq) & 1U) != 0)) {
    PicSetLine(machine.Pic, irq, level);
  }
}

void UpdateLines(Machine& machine) {
  UpdateLine(machine, 0);
  UpdateLine(machine, 1);
}

}  // namespace

std::uint8_t InPort(std::uint16_t port) {
  Masked masked;
  Machine& machine = PoweredMachine();
  if (port == PicCommandPort || port == PicMaskPort) {
    return PicRead(machine.Pic, port);
  }
  const int index = ComIndexAt(port);
  if (index < 0) {
    return 0xFF;
  }
  Uart8250& uart = machine.Uarts[index];
  std::uint8_t value = 0;
  // The driver's hot registers are read here directly; a status read changes nothing.
  switch (port - ComBase[index]) {
    case UartLsr:
      return UartReadLsr(uart);
    case UartIir:
      value = UartReadIir(uart);
      break;
    case UartMsr:
      value = UartReadMsr(uart);
      break;
    default:
      value = UartRead(uart, port - ComBase[index]);
      break;
  }
  UpdateLine(machine, index);
  return value;
}

void OutPort(std::uint16_t port, std::uint8_t value) {
  Masked masked;
  Machine& machine = PoweredMachine();
  if (port == PicCommandPort || port == PicMaskPort) {
    PicWrite(machine.Pic, port, value);
    return;
  }
  const int index = ComIndexAt(port);
  if (index < 0) {
    return;
  }
  UartWrite(machine.Uarts[index], port - ComBase[index], value);
  UpdateLine(machine, index);
}

InterruptHandler GetVector(std::uint8_t vector) {
  Masked masked;
  return PoweredMachine().Vectors[vector];
}

void SetVector(std::uint8_t vector, InterruptHandler handler) {
  Masked masked;
  PoweredMachine().Vectors[vector] = handler;
}

void DisableInterrupts() {
  Acquire();
}

void EnableInterrupts() {
  if (maskDepth == 0 || maskDepth <= handlerDepth) {
    return;  // already enabled, or inside a handler, which runs masked to its end
  }
  Release();
}

bool SaveFlagsAndDisable() {
  const bool wereEnabled = maskDepth == 0;
  Acquire();
  return wereEnabled;
}

void RestoreFlags(bool /*wereEnabled*/) {
  if (maskDepth == 0 || maskDepth <= handlerDepth) {
    return;
  }
  Release();
}

bool InterruptsEnabled() {
  return maskDepth == 0;
}

Uart8250& ComUart(int comNumber) {
  return PoweredMachine().Uarts[comNumber - 1];
}

std::uint16_t ComBaseAddress(int comNumber) {
  return ComBase[comNumber - 1];
}

void UpdateInterruptLines() {
  UpdateLines(PoweredMachine());
}

bool ConnectComLine(int comNumber, std::string& message) {
  const std::string port = "COM" + std::to_string(comNumber);
  if (comNumber < 1 || comNumber > 4) {
    message = port + ": no such port (COM1 to COM4 only)";
    return false;
  }
  const std::string variable = "TAVLIN_" + port;
  const char* named = std::getenv(variable.c_str());
  const std::string backing = (named != nullptr && *named != '\0')
                                  ? std::string(named)
                                  : "/dev/ttyS" + std::to_string(comNumber - 1);
  if (!DescriptorConnect(comNumber, backing, message)) {
    return false;
  }
  RegisterExitRestore(DisconnectComLines);
  return true;
}

void DisconnectComLines() {
  UnregisterExitRestore(DisconnectComLines);
  DescriptorDisconnectAll();
}

bool DescriptorBacksLine(int fd) {
  return DescriptorIsLine(fd);
}

void ResetMachineForTests() {
  DisconnectComLines();
  Masked masked;
  SimDetachAll();
  Machine& machine = PoweredMachine();
  for (Uart8250& uart : machine.Uarts) {
    UartReset(uart);
  }
  PicReset(machine.Pic);
  PowerOnVectors(machine);
}

}  // namespace tavlin::pc
