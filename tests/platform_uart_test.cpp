// The emulated PC beneath the serial driver: 8250 registers, the 8259, the interrupt flag and
// interrupt delivery, driven only through port accesses and vectors as a DOS driver would.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/line/sim_line.h"
#include "platform/machine/pc.h"
#include "platform/machine/pic8259.h"
#include "platform/machine/uart8250.h"
#include "tests/com_ports.h"

namespace tavlin::pc {
namespace {

// Every test runs on each of COM1..COM4. The port of the running test (set by the fixture, read by
// the handlers too).
int com = 0;
std::uint16_t base = 0;
std::uint8_t vector = 0;   // its interrupt vector
std::uint8_t maskBit = 0;  // its bit in the 8259's mask

std::uint16_t Reg(int offset) {
  return static_cast<std::uint16_t>(base + offset);
}

// A test handler in the style of a DOS driver: counts its runs and drains what it is told.
std::atomic<int> handlerRuns{0};
std::string received;  // written by the handler only, read by the test after it ran
bool sendOnEmpty = false;
std::string toSend;

void TestHandler() {
  handlerRuns.fetch_add(1);
  for (std::uint8_t iir = InPort(Reg(UartIir)); (iir & IirNone) == 0; iir = InPort(Reg(UartIir))) {
    if ((iir & IirCauseMask) == IirReceivedData) {
      received.push_back(static_cast<char>(InPort(Reg(UartRbrThr))));
    } else if ((iir & IirCauseMask) == IirTransmitEmpty && sendOnEmpty && !toSend.empty()) {
      OutPort(Reg(UartRbrThr), static_cast<std::uint8_t>(toSend.front()));
      toSend.erase(0, 1);
    }
  }
  OutPort(PicCommandPort, PicNonSpecificEoi);
}

class MachineTest : public ::testing::TestWithParam<ComPortCase> {
 protected:
  void SetUp() override {
    com = GetParam().Number;
    base = GetParam().Base;
    vector = GetParam().Vector();
    maskBit = GetParam().MaskBit();
    ResetMachineForTests();
    handlerRuns = 0;
    received.clear();
    sendOnEmpty = false;
    toSend.clear();
  }
  // Hooks TestHandler on the port's IRQ with the given causes enabled and OUT2 on.
  static void Hook(std::uint8_t ier) {
    SetVector(vector, TestHandler);
    OutPort(Reg(UartMcr), McrDtr | McrRts | McrOut2);
    OutPort(Reg(UartIer), ier);
    Unmask();
  }
  static void Unmask() { OutPort(PicMaskPort, InPort(PicMaskPort) & ~maskBit); }
  static void Mask() { OutPort(PicMaskPort, InPort(PicMaskPort) | maskBit); }
};

// Not a property of one port.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachineForTests(); }
};

// COM1 and COM3 share IRQ4 (wired OR): the line rises with the first UART that drives it and
// falls only once both let go, and the 8259 hears only its rising edges.
TEST_F(BusTest, UartsOnOneRequestLineDriveItTogether) {
  static std::atomic<int> runs{0};
  runs = 0;
  SetVector(PicFirstVector + 4, [] {
    runs.fetch_add(1);  // reads nothing: the UART keeps driving INT
    OutPort(PicCommandPort, PicNonSpecificEoi);
  });
  constexpr std::uint16_t Com1 = 0x3F8;
  constexpr std::uint16_t Com3 = 0x3E8;
  for (std::uint16_t at : {Com1, Com3}) {
    SimAttach(at == Com1 ? 1 : 3);
    OutPort(at + UartMcr, McrDtr | McrRts | McrOut2);
    OutPort(at + UartIer, IerReceivedData);
  }
  OutPort(PicMaskPort, InPort(PicMaskPort) & ~0x10);
  SimInject(1, "a");
  EXPECT_EQ(runs.load(), 1);
  SimInject(3, "b");  // the line is high already: no edge
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(InPort(Com1 + UartRbrThr), 'a');  // COM3 still holds the line high
  SimInject(1, "c");
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(InPort(Com1 + UartRbrThr), 'c');
  EXPECT_EQ(InPort(Com3 + UartRbrThr), 'b');  // both let go: the line falls
  SimInject(3, "d");
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(BusTest, PortsNoDeviceAnswersReadAllOnes) {
  EXPECT_EQ(InPort(0x3F0), 0xFF);
  EXPECT_EQ(InPort(0x2E0), 0xFF);
  OutPort(0x3F0, 0x12);  // vanishes
  EXPECT_EQ(InPort(0x3F0), 0xFF);
}

TEST_P(MachineTest, UartWithoutLineAnswersWithCarrierAndCtsLow) {
  OutPort(Reg(UartLcr), LcrWord8);
  EXPECT_EQ(InPort(Reg(UartLcr)), LcrWord8);
  EXPECT_EQ(InPort(Reg(UartMsr)) & (MsrDcd | MsrCts), 0);
  constexpr std::uint8_t TransmitterIdle = LsrThrEmpty | LsrTransmitterEmpty;
  EXPECT_EQ(InPort(Reg(UartLsr)) & (TransmitterIdle | LsrDataReady), TransmitterIdle);
  OutPort(Reg(UartRbrThr), 'x');  // shifts out to nowhere
  EXPECT_EQ(InPort(Reg(UartLsr)) & TransmitterIdle, TransmitterIdle);
}

TEST_P(MachineTest, DivisorLatchSharesTheDataOffsets) {
  SimAttach(com);
  constexpr std::uint8_t Divisor2400 = 0x30;
  OutPort(Reg(UartLcr), LcrDlab | LcrWord8);
  OutPort(Reg(UartRbrThr), Divisor2400);
  OutPort(Reg(UartIer), 0x00);
  OutPort(Reg(UartLcr), LcrWord8);
  EXPECT_EQ(SimTakeSent(com), "");  // the divisor write sent nothing
  EXPECT_EQ(InPort(Reg(UartIer)), 0x00);
  OutPort(Reg(UartLcr), LcrDlab | LcrWord8);
  EXPECT_EQ(InPort(Reg(UartRbrThr)), Divisor2400);
  OutPort(Reg(UartLcr), LcrWord8);
}

TEST_P(MachineTest, IirReportsByPriorityAndClearsTransmitEmptyOnlyWhenReported) {
  SimAttach(com);
  OutPort(Reg(UartIer), IerReceivedData | IerTransmitEmpty);  // THR empty: THRE at once
  SimInject(com, "a");
  EXPECT_EQ(InPort(Reg(UartIir)), IirReceivedData);  // outranks transmitter empty
  EXPECT_EQ(InPort(Reg(UartIir)), IirReceivedData);  // and stays until the byte is read
  EXPECT_EQ(InPort(Reg(UartRbrThr)), 'a');
  EXPECT_EQ(InPort(Reg(UartIir)), IirTransmitEmpty);
  EXPECT_EQ(InPort(Reg(UartIir)), IirNone);  // reading it cleared it
  OutPort(Reg(UartRbrThr), 'b');             // instant line: THR empties again at once
  EXPECT_EQ(InPort(Reg(UartIir)), IirTransmitEmpty);
  EXPECT_EQ(SimTakeSent(com), "b");
}

TEST_P(MachineTest, ModemStatusDeltasAndOutputs) {
  SimAttach(com);
  (void)InPort(Reg(UartMsr));
  SimSetCarrier(com, false);
  EXPECT_EQ(InPort(Reg(UartMsr)), MsrCts | MsrDeltaDcd | MsrDeltaDsr);
  EXPECT_EQ(InPort(Reg(UartMsr)), MsrCts);
  SimSetCts(com, false);
  SimSetCarrier(com, true);
  EXPECT_EQ(InPort(Reg(UartMsr)) & ~MsrDeltas, MsrDcd | MsrDsr);
  OutPort(Reg(UartMcr), McrRts);
  EXPECT_FALSE(SimDtr(com));
  EXPECT_TRUE(SimRts(com));
}

TEST_P(MachineTest, ManualSteppingMovesOneByteEachWay) {
  constexpr std::uint8_t Both = LsrThrEmpty | LsrTransmitterEmpty;
  constexpr std::uint8_t All = Both | LsrDataReady;
  SimAttach(com);
  SimSetManualStep(com, true);
  SimInject(com, "xy");
  EXPECT_EQ(InPort(Reg(UartLsr)) & LsrDataReady, 0);
  OutPort(Reg(UartRbrThr), '1');  // into the shift register: THR empty, transmitter busy
  EXPECT_EQ(InPort(Reg(UartLsr)) & Both, LsrThrEmpty);
  OutPort(Reg(UartRbrThr), '2');  // waits in THR
  EXPECT_EQ(InPort(Reg(UartLsr)) & Both, 0);
  SimStep(com);
  EXPECT_EQ(SimTakeSent(com), "1");
  EXPECT_EQ(InPort(Reg(UartLsr)) & All, LsrThrEmpty | LsrDataReady);
  EXPECT_EQ(InPort(Reg(UartRbrThr)), 'x');
  SimStep(com);
  EXPECT_EQ(SimTakeSent(com), "2");
  EXPECT_EQ(InPort(Reg(UartLsr)) & All, All);
  SimSetManualStep(com, false);
  EXPECT_EQ(InPort(Reg(UartRbrThr)), 'y');
}

// A buffered wire takes 4096 bytes; the transmitter then waits with one byte in the shift
// register and one in THR, THRE stays clear, and everything goes on, in order, once the line
// takes what waits.
TEST_P(MachineTest, BufferedWireHoldsTheTransmitterWhenFullUntilTheLineTakesItsBytes) {
  SimAttach(com);
  SimSetBufferedWire(com, true);
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text.push_back(static_cast<char>('a' + i % 26));
  }
  toSend = text;
  sendOnEmpty = true;
  Hook(IerTransmitEmpty);  // THR is empty: the handler starts sending at once
  EXPECT_EQ(toSend.size(), text.size() - 4096 - 2);
  constexpr std::uint8_t Both = LsrThrEmpty | LsrTransmitterEmpty;
  EXPECT_EQ(InPort(Reg(UartLsr)) & Both, 0);  // THR and the shift register both in use
  const std::string first = SimTakeSent(com);
  EXPECT_EQ(first, text.substr(0, 4096));
  EXPECT_TRUE(toSend.empty());  // the handler went on once there was room
  EXPECT_EQ(first + SimTakeSent(com), text);
  EXPECT_EQ(InPort(Reg(UartLsr)) & Both, Both);
}

// An interrupt waits while any of the flag, the 8259 mask, IER or OUT2 holds it back, and is
// taken as soon as all allow it.
TEST_P(MachineTest, InterruptWaitsUntilFlagMaskEnableAndOut2AllowIt) {
  SimAttach(com);
  SetVector(vector, TestHandler);
  DisableInterrupts();
  OutPort(Reg(UartMcr), McrDtr | McrRts | McrOut2);
  OutPort(Reg(UartIer), IerReceivedData);
  Unmask();
  SimInject(com, "k");  // from the test's own thread, which holds the flag: no lock trouble
  EXPECT_EQ(handlerRuns.load(), 0);
  EnableInterrupts();
  EXPECT_EQ(handlerRuns.load(), 1);
  EXPECT_EQ(received, "k");

  Mask();  // at the 8259
  SimInject(com, "m");
  EXPECT_EQ(handlerRuns.load(), 1);
  Unmask();
  EXPECT_EQ(handlerRuns.load(), 2);
  EXPECT_EQ(received, "km");

  OutPort(Reg(UartIer), 0x00);  // cause not enabled
  SimInject(com, "n");
  EXPECT_EQ(handlerRuns.load(), 2);
  OutPort(Reg(UartMcr), McrDtr | McrRts);  // OUT2 off
  OutPort(Reg(UartIer), IerReceivedData);
  EXPECT_EQ(handlerRuns.load(), 2);
  OutPort(Reg(UartMcr), McrDtr | McrRts | McrOut2);
  EXPECT_EQ(handlerRuns.load(), 3);
  EXPECT_EQ(received, "kmn");
}

TEST_P(MachineTest, NestedMaskedStretchesReleaseOnlyAtTheOutermost) {
  SimAttach(com);
  Hook(IerReceivedData);
  const bool outer = SaveFlagsAndDisable();
  EXPECT_TRUE(outer);
  const bool inner = SaveFlagsAndDisable();
  EXPECT_FALSE(inner);
  SimInject(com, "z");
  RestoreFlags(inner);
  EXPECT_FALSE(InterruptsEnabled());
  EXPECT_EQ(handlerRuns.load(), 0);
  RestoreFlags(outer);
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_EQ(received, "z");
}

// Without an end of interrupt the 8259 keeps the request in service and raises nothing more;
// the EOI lets the next pending request through.
TEST_P(MachineTest, EndOfInterruptLetsTheNextRequestThrough) {
  SimAttach(com);
  static std::atomic<int> runs{0};
  runs = 0;
  SetVector(vector, [] {
    runs.fetch_add(1);
    (void)InPort(Reg(UartRbrThr));  // no EOI
  });
  OutPort(Reg(UartMcr), McrDtr | McrRts | McrOut2);
  OutPort(Reg(UartIer), IerReceivedData);
  Unmask();
  SimSetManualStep(com, true);
  SimInject(com, "ab");
  SimStep(com);  // 'a' into the receiver: taken
  EXPECT_EQ(runs.load(), 1);
  SimStep(com);  // 'b': a new edge, latched but held back while the IRQ is in service
  EXPECT_EQ(runs.load(), 1);
  OutPort(PicCommandPort, PicReadIsr);
  EXPECT_EQ(InPort(PicCommandPort), maskBit);
  OutPort(PicCommandPort, PicNonSpecificEoi);
  EXPECT_EQ(runs.load(), 2);
}

TEST_P(MachineTest, ResetRestoresPowerOnState) {
  SetVector(vector, TestHandler);
  OutPort(PicMaskPort, 0x00);
  ResetMachineForTests();
  EXPECT_NE(GetVector(vector), nullptr);
  EXPECT_NE(GetVector(vector), &TestHandler);
  EXPECT_EQ(InPort(PicMaskPort), PicBiosMask);
}

// Bytes and the handler's transmissions raced from another thread: every byte arrives once,
// in order, and the handler never runs inside the main line's masked stretches.
// The main line and two other threads each count in their own masked stretches: no count is
// lost, so no two stretches ever overlapped, whichever side of the lock each thread takes.
TEST_F(BusTest, MaskedStretchesOfSeveralThreadsExcludeEachOther) {
  constexpr int rounds = 20000;
  long count = 0;  // guarded by the interrupt flag alone
  auto counter = [&count] {
    for (int i = 0; i < rounds; ++i) {
      DisableInterrupts();
      const long seen = count;
      if (i % 64 == 0) {
        std::this_thread::yield();
      }
      count = seen + 1;
      EnableInterrupts();
    }
  };
  std::thread first(counter);
  std::thread second(counter);
  counter();
  first.join();
  second.join();
  DisableInterrupts();
  EXPECT_EQ(count, 3L * rounds);
  EnableInterrupts();
}

TEST_P(MachineTest, InterruptsFromAnotherThreadNeverOverlapMaskedStretches) {
  SimAttach(com);
  Hook(IerReceivedData | IerTransmitEmpty);
  sendOnEmpty = true;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    expected.push_back(static_cast<char>('a' + i % 26));
  }
  std::thread feeder([&expected] {
    for (char c : expected) {
      SimInject(com, std::string_view(&c, 1));
    }
  });
  int stretches = 0;
  bool allIn = false;
  while (!allIn || stretches < 2000) {
    DisableInterrupts();
    allIn = received.size() == expected.size();
    const int before = handlerRuns.load();
    const std::size_t seen = received.size();  // safe: the handler cannot run now
    std::this_thread::yield();
    EXPECT_EQ(handlerRuns.load(), before);
    EXPECT_EQ(received.size(), seen);
    EnableInterrupts();
    ++stretches;
  }
  feeder.join();
  DisableInterrupts();
  EXPECT_EQ(received, expected);
  EnableInterrupts();
}

INSTANTIATE_TEST_SUITE_P(Com, MachineTest, ::testing::ValuesIn(ComPorts), ComPortName);

}  // namespace
}  // namespace tavlin::pc
