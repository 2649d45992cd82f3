#include "platform/pc.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <mutex>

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
// the handler runs holding it, so the handler never overlaps a masked stretch.
std::mutex machineLock;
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

Machine& TheMachine() {
  static Machine machine;
  return machine;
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

Machine& PoweredMachine() {
  static const bool powered = [] {
    PowerOnVectors(TheMachine());
    return true;
  }();
  (void)powered;
  return TheMachine();
}

void Acquire() {
  if (maskDepth++ == 0) {
    machineLock.lock();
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

void Release() {
  if (maskDepth == 1) {
    DeliverPending();
  }
  if (--maskDepth == 0) {
    machineLock.unlock();
  }
}

// Scoped masked stretch for the bus's own accesses.
struct Masked {
  Masked() { Acquire(); }
  ~Masked() { Release(); }
  Masked(const Masked&) = delete;
  Masked& operator=(const Masked&) = delete;
};

int ComIndexAt(std::uint16_t port) {
  for (int index = 0; index < 4; ++index) {
    if (port >= ComBase[index] && port < ComBase[index] + 8) {
      return index;
    }
  }
  return -1;
}

void UpdateLines(Machine& machine) {
  PicSetLine(machine.Pic, 4,
             UartInterruptLine(machine.Uarts[0]) || UartInterruptLine(machine.Uarts[2]));
  PicSetLine(machine.Pic, 3,
             UartInterruptLine(machine.Uarts[1]) || UartInterruptLine(machine.Uarts[3]));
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
  const std::uint8_t value = UartRead(machine.Uarts[index], port - ComBase[index]);
  UpdateLines(machine);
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
  UpdateLines(machine);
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
