// The emulated PC beneath the serial driver: 8250 registers, the 8259, the interrupt flag and
// interrupt delivery, driven only through port accesses and vectors as a DOS driver would.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/line/sim_line.h"
#include "platform/machine/pc.h"

namespace tavlin::pc {
namespace {

constexpr std::uint16_t Com1 = 0x3F8;
constexpr std::uint16_t Com2 = 0x2F8;

// A test handler in the style of a DOS driver: counts its runs and drains what it is told.
std::atomic<int> handlerRuns{0};
std::string received;  // written by the handler only, read by the test after it ran
bool sendOnEmpty = false;
std::string toSend;

void TestHandler() {
  handlerRuns.fetch_add(1);
  for (std::uint8_t iir = InPort(Com1 + 2); (iir & 1) == 0; iir = InPort(Com1 + 2)) {
    if ((iir & 6) == 4) {
      received.push_back(static_cast<char>(InPort(Com1)));
    } else if ((iir & 6) == 2 && sendOnEmpty && !toSend.empty()) {
      OutPort(Com1, static_cast<std::uint8_t>(toSend.front()));
      toSend.erase(0, 1);
    }
  }
  OutPort(0x20, 0x20);
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachineForTests();
    handlerRuns = 0;
    received.clear();
    sendOnEmpty = false;
    toSend.clear();
  }
  // Hooks TestHandler on IRQ4 with the given causes enabled and OUT2 on.
  static void HookCom1(std::uint8_t ier) {
    SetVector(0x0C, TestHandler);
    OutPort(Com1 + 4, 0x0B);
    OutPort(Com1 + 1, ier);
    OutPort(0x21, InPort(0x21) & ~0x10);
  }
};

TEST_F(MachineTest, PortsNoDeviceAnswersReadAllOnes) {
  EXPECT_EQ(InPort(0x3F0), 0xFF);
  EXPECT_EQ(InPort(0x2E0), 0xFF);
  OutPort(0x3F0, 0x12);  // vanishes
  EXPECT_EQ(InPort(0x3F0), 0xFF);
}

TEST_F(MachineTest, UartWithoutLineAnswersWithCarrierAndCtsLow) {
  OutPort(Com2 + 3, 0x03);
  EXPECT_EQ(InPort(Com2 + 3), 0x03);
  EXPECT_EQ(InPort(Com2 + 6) & 0x90, 0);
  EXPECT_EQ(InPort(Com2 + 5) & 0x61, 0x60);  // transmitter empty, no data
  OutPort(Com2, 'x');                        // shifts out to nowhere
  EXPECT_EQ(InPort(Com2 + 5) & 0x60, 0x60);
}

TEST_F(MachineTest, DivisorLatchSharesTheDataOffsets) {
  SimAttach(1);
  OutPort(Com1 + 3, 0x83);
  OutPort(Com1, 0x30);
  OutPort(Com1 + 1, 0x00);
  OutPort(Com1 + 3, 0x03);
  EXPECT_EQ(SimTakeSent(1), "");  // the divisor write sent nothing
  EXPECT_EQ(InPort(Com1 + 1), 0x00);
  OutPort(Com1 + 3, 0x83);
  EXPECT_EQ(InPort(Com1), 0x30);
  OutPort(Com1 + 3, 0x03);
}

TEST_F(MachineTest, IirReportsByPriorityAndClearsTransmitEmptyOnlyWhenReported) {
  SimAttach(1);
  OutPort(Com1 + 1, 0x03);  // enabling THRE with THR empty raises it
  SimInject(1, "a");
  EXPECT_EQ(InPort(Com1 + 2), 0x04);  // received data outranks transmitter empty
  EXPECT_EQ(InPort(Com1 + 2), 0x04);  // and stays until the byte is read
  EXPECT_EQ(InPort(Com1), 'a');
  EXPECT_EQ(InPort(Com1 + 2), 0x02);
  EXPECT_EQ(InPort(Com1 + 2), 0x01);  // reading it cleared it
  OutPort(Com1, 'b');                 // instant line: THR empties again at once
  EXPECT_EQ(InPort(Com1 + 2), 0x02);
  EXPECT_EQ(SimTakeSent(1), "b");
}

TEST_F(MachineTest, ModemStatusDeltasAndOutputs) {
  SimAttach(1);
  (void)InPort(Com1 + 6);
  SimSetCarrier(1, false);
  EXPECT_EQ(InPort(Com1 + 6), 0x10 | 0x08 | 0x02);  // CTS, delta DCD, delta DSR
  EXPECT_EQ(InPort(Com1 + 6), 0x10);
  SimSetCts(1, false);
  SimSetCarrier(1, true);
  EXPECT_EQ(InPort(Com1 + 6) & 0xF0, 0xA0);
  OutPort(Com1 + 4, 0x02);
  EXPECT_FALSE(SimDtr(1));
  EXPECT_TRUE(SimRts(1));
}

TEST_F(MachineTest, ManualSteppingMovesOneByteEachWay) {
  SimAttach(1);
  SimSetManualStep(1, true);
  SimInject(1, "xy");
  EXPECT_EQ(InPort(Com1 + 5) & 0x01, 0);
  OutPort(Com1, '1');  // into the shift register: THR empty, transmitter busy
  EXPECT_EQ(InPort(Com1 + 5) & 0x60, 0x20);
  OutPort(Com1, '2');  // waits in THR
  EXPECT_EQ(InPort(Com1 + 5) & 0x60, 0x00);
  SimStep(1);
  EXPECT_EQ(SimTakeSent(1), "1");
  EXPECT_EQ(InPort(Com1 + 5) & 0x61, 0x21);
  EXPECT_EQ(InPort(Com1), 'x');
  SimStep(1);
  EXPECT_EQ(SimTakeSent(1), "2");
  EXPECT_EQ(InPort(Com1 + 5) & 0x61, 0x61);
  SimSetManualStep(1, false);
  EXPECT_EQ(InPort(Com1), 'y');
}

// A buffered wire takes 4096 bytes; the transmitter then waits with one byte in the shift
// register and one in THR, THRE stays clear, and everything goes on, in order, once the line
// takes what waits.
TEST_F(MachineTest, BufferedWireHoldsTheTransmitterWhenFullUntilTheLineTakesItsBytes) {
  SimAttach(1);
  SimSetBufferedWire(1, true);
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text.push_back(static_cast<char>('a' + i % 26));
  }
  toSend = text;
  sendOnEmpty = true;
  HookCom1(0x02);  // THR is empty: the handler starts sending at once
  EXPECT_EQ(toSend.size(), text.size() - 4096 - 2);
  EXPECT_EQ(InPort(Com1 + 5) & 0x60, 0x00);  // THR and the shift register both in use
  const std::string first = SimTakeSent(1);
  EXPECT_EQ(first, text.substr(0, 4096));
  EXPECT_TRUE(toSend.empty());  // the handler went on once there was room
  EXPECT_EQ(first + SimTakeSent(1), text);
  EXPECT_EQ(InPort(Com1 + 5) & 0x60, 0x60);
}

// An interrupt waits while any of the flag, the 8259 mask, IER or OUT2 holds it back, and is
// taken as soon as all allow it.
TEST_F(MachineTest, InterruptWaitsUntilFlagMaskEnableAndOut2AllowIt) {
  SimAttach(1);
  SetVector(0x0C, TestHandler);
  DisableInterrupts();
  OutPort(Com1 + 4, 0x0B);
  OutPort(Com1 + 1, 0x01);
  OutPort(0x21, InPort(0x21) & ~0x10);
  SimInject(1, "k");  // from the test's own thread, which holds the flag: no lock trouble
  EXPECT_EQ(handlerRuns.load(), 0);
  EnableInterrupts();
  EXPECT_EQ(handlerRuns.load(), 1);
  EXPECT_EQ(received, "k");

  OutPort(0x21, InPort(0x21) | 0x10);  // masked at the 8259
  SimInject(1, "m");
  EXPECT_EQ(handlerRuns.load(), 1);
  OutPort(0x21, InPort(0x21) & ~0x10);
  EXPECT_EQ(handlerRuns.load(), 2);
  EXPECT_EQ(received, "km");

  OutPort(Com1 + 1, 0x00);  // cause not enabled
  SimInject(1, "n");
  EXPECT_EQ(handlerRuns.load(), 2);
  OutPort(Com1 + 4, 0x03);  // OUT2 off
  OutPort(Com1 + 1, 0x01);
  EXPECT_EQ(handlerRuns.load(), 2);
  OutPort(Com1 + 4, 0x0B);
  EXPECT_EQ(handlerRuns.load(), 3);
  EXPECT_EQ(received, "kmn");
}

TEST_F(MachineTest, NestedMaskedStretchesReleaseOnlyAtTheOutermost) {
  SimAttach(1);
  HookCom1(0x01);
  const bool outer = SaveFlagsAndDisable();
  EXPECT_TRUE(outer);
  const bool inner = SaveFlagsAndDisable();
  EXPECT_FALSE(inner);
  SimInject(1, "z");
  RestoreFlags(inner);
  EXPECT_FALSE(InterruptsEnabled());
  EXPECT_EQ(handlerRuns.load(), 0);
  RestoreFlags(outer);
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_EQ(received, "z");
}

// Without an end of interrupt the 8259 keeps the request in service and raises nothing more;
// the EOI lets the next pending request through.
TEST_F(MachineTest, EndOfInterruptLetsTheNextRequestThrough) {
  SimAttach(1);
  static std::atomic<int> runs{0};
  runs = 0;
  SetVector(0x0C, [] {
    runs.fetch_add(1);
    (void)InPort(Com1);  // no EOI
  });
  OutPort(Com1 + 4, 0x0B);
  OutPort(Com1 + 1, 0x01);
  OutPort(0x21, InPort(0x21) & ~0x10);
  SimSetManualStep(1, true);
  SimInject(1, "ab");
  SimStep(1);  // 'a' into the receiver: taken
  EXPECT_EQ(runs.load(), 1);
  SimStep(1);  // 'b': a new edge, latched but held back while IRQ4 is in service
  EXPECT_EQ(runs.load(), 1);
  OutPort(0x20, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(InPort(0x20), 0x10);
  OutPort(0x20, 0x20);
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(MachineTest, ResetRestoresPowerOnState) {
  SetVector(0x0C, TestHandler);
  OutPort(0x21, 0x00);
  ResetMachineForTests();
  EXPECT_NE(GetVector(0x0C), nullptr);
  EXPECT_NE(GetVector(0x0C), &TestHandler);
  EXPECT_EQ(InPort(0x21), 0xB8);
}

// Bytes and the handler's transmissions raced from another thread: every byte arrives once,
// in order, and the handler never runs inside the main line's masked stretches.
// The main line and two other threads each count in their own masked stretches: no count is
// lost, so no two stretches ever overlapped, whichever side of the lock each thread takes.
TEST_F(MachineTest, MaskedStretchesOfSeveralThreadsExcludeEachOther) {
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

TEST_F(MachineTest, InterruptsFromAnotherThreadNeverOverlapMaskedStretches) {
  SimAttach(1);
  HookCom1(0x03);
  sendOnEmpty = true;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    expected.push_back(static_cast<char>('a' + i % 26));
  }
  std::thread feeder([&expected] {
    for (char c : expected) {
      SimInject(1, std::string_view(&c, 1));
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

}  // namespace
}  // namespace tavlin::pc
