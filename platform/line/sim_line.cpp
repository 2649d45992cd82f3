// The simulated line of sim_line.h. Its state is guarded by the machine lock, like the UART it
// stands behind.
#include "platform/line/sim_line.h"

#include <array>
#include <string>

#include "platform/host/events.h"
#include "platform/line/com_lines.h"
#include "platform/machine/line_backend.h"
#include "platform/machine/pc.h"
#include "platform/machine/uart8250.h"

namespace tavlin::pc {
namespace {

struct SimLine {
  Uart8250* Uart = nullptr;  // the UART it was attached to; null: not attached
  bool Manual = false;
  std::string Incoming;  // injected bytes not yet in the receiver
  std::size_t IncomingNext = 0;
  std::string Sent;  // bytes that reached the wire, not yet taken
  bool Dcd = true;
  bool Cts = true;
  // With manual stepping: what the current SimStep still allows to move.
  bool TransmitAllowed = false;
  bool ReceiveAllowed = false;
};

std::array<SimLine, 4> simLines;
std::array<WireRing, 4> simWires;

bool SimTransmit(void* context, std::uint8_t byte) {
  auto* line = static_cast<SimLine*>(context);
  if (line->Manual) {
    if (!line->TransmitAllowed) {
      return false;
    }
    line->TransmitAllowed = false;
  }
  line->Sent.push_back(static_cast<char>(byte));
  return true;
}

bool SimReceive(void* context, std::uint8_t& byte) {
  auto* line = static_cast<SimLine*>(context);
  if (line->IncomingNext >= line->Incoming.size()) {
    return false;
  }
  if (line->Manual) {
    if (!line->ReceiveAllowed) {
      return false;
    }
    line->ReceiveAllowed = false;
  }
  byte = static_cast<std::uint8_t>(line->Incoming[line->IncomingNext++]);
  if (line->IncomingNext == line->Incoming.size()) {
    line->Incoming.clear();
    line->IncomingNext = 0;
  }
  return true;
}

void SimAttached(void* context, Uart8250& uart) {
  auto* line = static_cast<SimLine*>(context);
  line->Uart = &uart;
  UartSetModemInputs(uart, line->Dcd, line->Cts);
}

SimLine* LineOf(int comNumber) {
  if (comNumber < 1 || comNumber > 4 || simLines[comNumber - 1].Uart == nullptr) {
    return nullptr;
  }
  return &simLines[comNumber - 1];
}

// Runs change on COMn's simulated line with the machine lock held, then lets the interrupts
// it raised be taken and wakes a waiting door.
template <typename Change>
void OnLine(int comNumber, Change change) {
  DisableInterrupts();
  if (SimLine* line = LineOf(comNumber)) {
    change(*line, *line->Uart);
  }
  EnableInterrupts();
  SignalEvent();
}

}  // namespace

void SimDetachAll() {
  DisableInterrupts();
  for (SimLine& line : simLines) {
    if (line.Uart != nullptr) {
      UartAttachLine(*line.Uart, LineBackend{});
      line = SimLine{};
    }
  }
  EnableInterrupts();
}

void ResetMachineForTests() {
  DisconnectComLines();
  SimDetachAll();
  ResetMachine();
}

void SimAttach(int comNumber) {
  if (comNumber < 1 || comNumber > 4) {
    return;
  }
  DisableInterrupts();
  SimLine& line = simLines[comNumber - 1];
  line = SimLine{};
  LineBackend backend;
  backend.Context = &line;
  backend.Transmit = SimTransmit;
  backend.Receive = SimReceive;
  backend.Attached = SimAttached;
  AttachComLine(comNumber, backend);
  EnableInterrupts();
}

void SimSetManualStep(int comNumber, bool manual) {
  OnLine(comNumber, [manual](SimLine& line, Uart8250& uart) {
    line.Manual = manual;
    if (!manual) {
      UartTransmitReady(uart);
      UartReceiveReady(uart);
    }
  });
}

void SimStep(int comNumber) {
  OnLine(comNumber, [](SimLine& line, Uart8250& uart) {
    line.TransmitAllowed = true;
    line.ReceiveAllowed = true;
    UartTransmitReady(uart);
    UartReceiveReady(uart);
    line.TransmitAllowed = false;
    line.ReceiveAllowed = false;
  });
}

void SimInject(int comNumber, std::string_view bytes) {
  OnLine(comNumber, [bytes](SimLine& line, Uart8250& uart) {
    line.Incoming.append(bytes);
    UartReceiveReady(uart);
  });
}

void SimSetBufferedWire(int comNumber, bool buffered) {
  OnLine(comNumber, [comNumber, buffered](SimLine& /*line*/, Uart8250& uart) {
    UartSetWire(uart, buffered ? &simWires[comNumber - 1] : nullptr);
  });
}

std::string SimTakeSent(int comNumber) {
  std::string sent;
  DisableInterrupts();
  if (SimLine* line = LineOf(comNumber)) {
    sent.swap(line->Sent);
    Uart8250& uart = *line->Uart;
    if (uart.Wire != nullptr) {
      std::array<std::uint8_t, WireRing::Size> taken{};
      while (std::size_t count = WireTake(*uart.Wire, taken.data(), taken.size())) {
        sent.append(reinterpret_cast<const char*>(taken.data()), count);
        if (WireTransmitterHeld(*uart.Wire)) {
          UartTransmitReady(uart);
        }
      }
    }
  }
  EnableInterrupts();
  return sent;
}

void SimSetCarrier(int comNumber, bool present) {
  OnLine(comNumber, [present](SimLine& line, Uart8250& uart) {
    line.Dcd = present;
    UartSetModemInputs(uart, line.Dcd, line.Cts);
  });
}

void SimSetCts(int comNumber, bool asserted) {
  OnLine(comNumber, [asserted](SimLine& line, Uart8250& uart) {
    line.Cts = asserted;
    UartSetModemInputs(uart, line.Dcd, line.Cts);
  });
}

namespace {

// Whether the UART behind COMn's simulated line drives the modem control output bit (false
// with no line attached: no wire sees it).
bool SimModemOutput(int comNumber, std::uint8_t bit) {
  DisableInterrupts();
  const SimLine* line = LineOf(comNumber);
  const bool raised = line != nullptr && (line->Uart->Mcr & bit) != 0;
  EnableInterrupts();
  return raised;
}

}  // namespace

bool SimDtr(int comNumber) {
  return SimModemOutput(comNumber, McrDtr);
}

bool SimRts(int comNumber) {
  return SimModemOutput(comNumber, McrRts);
}

}  // namespace tavlin::pc
