// The serial driver against the emulated UART and a simulated caller's line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "door/door_state.h"
#include "door/serial.h"
#include "platform/host/clock.h"
#include "platform/host/events.h"
#include "platform/host/exit.h"
#include "platform/line/sim_line.h"
#include "platform/machine/pc.h"

namespace tavlin {
namespace {

constexpr std::uint16_t Com2 = 0x2F8;
constexpr char Xoff = 0x13;
constexpr char CtrlK = 0x0B;

std::string Letters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(static_cast<char>('A' + i % 26));
  }
  return text;
}

// The bytes of a ring, oldest first.
std::string RingText(const ByteRing& ring) {
  pc::DisableInterrupts();
  std::string text;
  std::int16_t slot = ring.Tail.load();
  for (int i = 0; i < ring.Waiting.load(); ++i) {
    text.push_back(static_cast<char>(ring.Slots[slot]));
    slot = slot == RingSize ? 1 : static_cast<std::int16_t>(slot + 1);
  }
  pc::EnableInterrupts();
  return text;
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock(pc::LocalTime{1995, 6, 1, 12, 0, 0, 0});
    pc::ResetMachineForTests();
    pc::SetIdleHook({});
    PortResetForTests();
    Door = DoorState{};
    // The line as the BBS leaves it: 8N1, DTR on, no interrupts.
    pc::OutPort(Com2 + 3, 0x03);
    pc::OutPort(Com2 + 4, 0x01);
    pc::SimAttach(2);
  }
  void TearDown() override {
    pc::SetIdleHook({});
    PortResetForTests();
    pc::ResetMachineForTests();
    pc::UseRealClock();
  }
  static void Open() {
    PortOpen(2);
    ASSERT_EQ(Port.BaseAddress, Com2);
    (void)pc::SimTakeSent(2);
  }
};

// How each byte from the caller acts on the pause, the queued output and the input.
TEST_F(SerialTest, ReceivedBytesActOnPauseAbortAndInput) {
  struct Case {
    const char* Name;
    bool PausedBefore;
    std::string Byte;
    std::string Stored;
    bool PausedAfter;
    bool OutputThrownAway;
  };
  const Case cases[] = {
      {"XOFF pauses", false, std::string(1, Xoff), "", true, false},
      {"a letter resumes and is not stored", true, "a", "", false, false},
      {"Ctrl-K while paused only resumes", true, std::string(1, CtrlK), "", false, false},
      {"XOFF while paused resumes", true, std::string(1, Xoff), "", false, false},
      {"XON while running is input", false, "\x11", "\x11", false, false},
      {"Ctrl-K while running throws output away", false, std::string(1, CtrlK), "", false, true},
      {"E3h is never stored", false, "\xE3", "", false, false},
      {"a byte while running is input", false, "\xFE", "\xFE", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Open();
    pc::SimSetCts(2, false);  // keeps the queued output in the ring
    PortSendText("queued");
    Door.PendingKeys = "xy";
    if (c.PausedBefore) {
      pc::SimInject(2, std::string(1, Xoff));
      ASSERT_TRUE(Port.OutputPaused.load());
    }
    pc::SimInject(2, c.Byte);
    EXPECT_EQ(RingText(Port.ReceiveRing), c.Stored);
    EXPECT_EQ(Port.OutputPaused.load(), c.PausedAfter);
    EXPECT_EQ(RingText(Port.SendRing), c.OutputThrownAway ? "" : "queued");
    EXPECT_EQ(Door.PendingKeys.View(), c.OutputThrownAway ? "\r" : "xy");
    TearDown();
  }
}

TEST_F(SerialTest, XoffStopsOutputAfterTheBytesInTheUartAndAnyByteResumes) {
  Open();
  pc::SimSetManualStep(2, true);
  PortSendText("abcdef");
  pc::SimInject(2, std::string(1, Xoff));
  pc::SimStep(2);  // 'a' leaves, 'b' moves to the shift register, XOFF arrives
  pc::SimStep(2);
  pc::SimStep(2);
  EXPECT_EQ(pc::SimTakeSent(2), "ab");
  EXPECT_EQ(RingText(Port.SendRing), "cdef");
  pc::SimSetManualStep(2, false);
  pc::SimInject(2, "q");  // resumes from inside the receive step
  EXPECT_EQ(pc::SimTakeSent(2), "cdef");
  EXPECT_FALSE(PortHasInput());
}

TEST_F(SerialTest, LocalCtrlKWhilePausedEmptiesTheRingAndStaysPaused) {
  Open();
  pc::SimInject(2, std::string(1, Xoff));
  PortSendText("never sent");
  pc::DisableInterrupts();
  AbortOutput();
  pc::EnableInterrupts();
  EXPECT_EQ(Port.SendRing.Waiting.load(), 0);
  EXPECT_EQ(Door.PendingKeys.View(), "\r");
  EXPECT_TRUE(Port.OutputPaused.load());
  PortSendText("after");
  EXPECT_EQ(pc::SimTakeSent(2), "");
  pc::SimInject(2, "z");
  EXPECT_EQ(pc::SimTakeSent(2), "after");
}

TEST_F(SerialTest, ReceiveRingKeepsTheFirst300AndWrapsToSlotOne) {
  Open();
  const std::string incoming = Letters(301);
  pc::SimInject(2, incoming);
  EXPECT_EQ(Port.ReceiveRing.Waiting.load(), 300);
  std::string read;
  while (PortHasInput()) {
    read.push_back(static_cast<char>(PortReadByte()));
  }
  EXPECT_EQ(read, incoming.substr(0, 300));
  pc::SimInject(2, "!");
  EXPECT_EQ(Port.ReceiveRing.Slots[1], '!');
  EXPECT_EQ(Port.ReceiveRing.Head.load(), 2);
  EXPECT_EQ(PortReadByte(), '!');
}

TEST_F(SerialTest, SendRingWrapsAndEveryByteLeavesOnceInOrder) {
  Open();
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    const std::string text = Letters(100 + i);
    PortSendText(text);
    expected += text;
  }
  EXPECT_EQ(pc::SimTakeSent(2), expected);  // 303 bytes: slot 300 was followed by slot 1
  EXPECT_EQ(Port.SendRing.Head.load(), 4);
  EXPECT_EQ(Port.SendRing.Slots[3], static_cast<std::uint8_t>(expected.back()));
}

TEST_F(SerialTest, SendTextWaitsDownTo100From256AndQueuesAtOnceBelow) {
  Open();
  pc::SimSetManualStep(2, true);
  PortSendText(Letters(255));  // two bytes move into the UART
  PortSendText(Letters(3));
  ASSERT_EQ(Port.SendRing.Waiting.load(), 256);
  int steps = 0;
  pc::SetIdleHook([&steps] {
    ++steps;
    pc::SimStep(2);
  });
  PortSendText("x");
  EXPECT_EQ(Port.SendRing.Waiting.load(), 101);
  EXPECT_EQ(steps, 156);

  const std::uint64_t waitsBefore = pc::WaitCount();
  PortSendText(Letters(154));  // 255 waiting now: no wait
  EXPECT_EQ(Port.SendRing.Waiting.load(), 255);
  PortSendText(Letters(45));  // exactly fills the ring
  EXPECT_EQ(pc::WaitCount(), waitsBefore);
  EXPECT_EQ(Port.SendRing.Waiting.load(), 300);
}

TEST_F(SerialTest, SendTextNeverOverwritesBytesNotYetSent) {
  Open();
  pc::SimSetCts(2, false);
  const std::string first = Letters(200);
  const std::string second(150, '#');
  PortSendText(first);
  pc::SetIdleHook([] { pc::SimSetCts(2, true); });
  PortSendText(second);
  EXPECT_EQ(pc::SimTakeSent(2), first + second);
}

TEST_F(SerialTest, CtsLowHoldsOutputUntilCtsReturnsAndTheMainLinePumps) {
  Open();
  pc::SimSetCts(2, false);
  PortSendText("held");
  EXPECT_EQ(pc::SimTakeSent(2), "");
  pc::SimSetCts(2, true);
  EXPECT_EQ(pc::SimTakeSent(2), "");  // no interrupt restarts it
  PortPump();
  EXPECT_EQ(pc::SimTakeSent(2), "held");
}

TEST_F(SerialTest, CarrierLossEndsReadsAndWaits) {
  Open();
  pc::SimInject(2, std::string(1, Xoff));
  PortSendText("stuck");
  pc::SimSetCarrier(2, false);
  EXPECT_FALSE(PortCarrierPresent());
  EXPECT_EQ(PortReadByte(), CarrierLostByte);
  EXPECT_FALSE(Port.OutputPaused.load());

  // Paused with a full ring and the carrier gone: every send-side wait still returns.
  pc::SimSetCarrier(2, true);
  pc::SimInject(2, std::string(1, Xoff));
  PortSendText(Letters(255));
  pc::SetIdleHook([] { pc::SimSetCarrier(2, false); });
  PortSendText(Letters(255));
  PortWaitSendRoom();
  PortDrainSend();
  EXPECT_EQ(Port.SendRing.Waiting.load(), 0);
  EXPECT_FALSE(PortCarrierPresent());
  EXPECT_EQ(PortReadByte(), CarrierLostByte);
}

TEST_F(SerialTest, ReadByteWaitsForTheCallerAndReturnsAllEightBits) {
  Open();
  int passes = 0;
  pc::SetIdleHook([&passes] {
    if (++passes == 3) {
      pc::SimInject(2, "\xC4");
    }
  });
  EXPECT_EQ(PortReadByte(), 0xC4);
  EXPECT_EQ(passes, 3);
}

// Every COM port hears its caller at once through its own IRQ: COM1 and COM3 on IRQ4, COM2
// and COM4 on IRQ3, each sharing its line with the other.
TEST_F(SerialTest, EveryComPortReceivesAndSendsThroughItsInterrupt) {
  for (int com = 1; com <= 4; ++com) {
    SCOPED_TRACE(com);
    PortResetForTests();
    pc::ResetMachineForTests();
    pc::SimAttach(com);
    PortOpen(static_cast<std::uint16_t>(com));
    pc::SimInject(com, "k");
    // The handler took the byte when the line raised the interrupt: nothing is pumped here.
    EXPECT_EQ(Port.ReceiveRing.Waiting.load(), 1);
    EXPECT_EQ(PortReadByte(), 'k');
    PortSendText("ok");
    EXPECT_EQ(pc::SimTakeSent(com), "ok");
    PortClose();
  }
}

TEST_F(SerialTest, OpenOutsideCom1To4OpensNothing) {
  const std::uint16_t numbers[] = {0, 5, 9, 255};
  for (std::uint16_t number : numbers) {
    SCOPED_TRACE(number);
    const pc::InterruptHandler vectorBefore = pc::GetVector(0x0B);
    PortOpen(number);
    EXPECT_EQ(Port.BaseAddress, 0xFFFF);
    EXPECT_EQ(pc::GetVector(0x0B), vectorBefore);
    PortSendText("nowhere");
    EXPECT_FALSE(PortHasInput());
    EXPECT_FALSE(PortCarrierPresent());
    EXPECT_EQ(PortReadByte(), CarrierLostByte);
    PortDrainSend();
    PortClose();
    EXPECT_EQ(pc::InPort(Com2 + 1), 0x00);
  }
  PortOpen(258);  // only the low byte counts: COM2
  EXPECT_EQ(Port.BaseAddress, Com2);
}

TEST_F(SerialTest, CloseRestoresTheUartAndLeavesDtrAndRtsRaised) {
  const std::uint8_t picBefore = pc::InPort(0x21);
  const pc::InterruptHandler vectorBefore = pc::GetVector(0x0B);
  Open();
  EXPECT_NE(pc::GetVector(0x0B), vectorBefore);
  EXPECT_EQ(pc::InPort(Com2 + 1), 0x03);
  EXPECT_EQ(pc::InPort(Com2 + 4), 0x0B);
  EXPECT_EQ(pc::InPort(0x21) & 0x08, 0);
  EXPECT_EQ(Port.SavedMcr, 0x03);

  PortDropDtr();
  EXPECT_FALSE(pc::SimDtr(2));
  EXPECT_TRUE(pc::SimRts(2));
  pc::OutPort(0x21, pc::InPort(0x21) | 0x01);  // another line changes meanwhile
  PortSendText("bye");
  PortClose();
  EXPECT_EQ(pc::SimTakeSent(2), "bye");
  EXPECT_EQ(pc::GetVector(0x0B), vectorBefore);
  EXPECT_EQ(pc::InPort(Com2 + 3), 0x03);
  EXPECT_EQ(pc::InPort(Com2 + 4), 0x03);  // DTR and RTS on, OUT2 back off
  EXPECT_EQ(pc::InPort(Com2 + 1), 0x00);
  EXPECT_EQ(pc::InPort(0x21), picBefore | 0x01);
  EXPECT_EQ(Port.SavedVector, nullptr);

  pc::OutPort(Com2 + 4, 0x00);
  PortClose();  // the second close does nothing
  EXPECT_EQ(pc::InPort(Com2 + 4), 0x00);
  EXPECT_EQ(pc::GetVector(0x0B), vectorBefore);
}

TEST_F(SerialTest, LocalModeTouchesNothing) {
  Door.LocalMode = true;
  pc::OutPort(Com2 + 4, 0x00);
  PortOpen(0);
  PortPump();
  PortRaiseDtr();
  PortDropDtr();
  PortWaitSendRoom();
  PortDrainSend();
  PortClose();
  EXPECT_FALSE(PortHasInput());
  EXPECT_EQ(pc::InPort(Com2 + 4), 0x00);
  EXPECT_EQ(pc::InPort(Com2 + 1), 0x00);
}

// The caller types while the door sends: the handler runs on the typing thread, between the
// main line's masked stretches.
TEST_F(SerialTest, CallerTypingOnAnotherThreadWhileTheDoorSends) {
  Open();
  const std::string typed = Letters(250);
  std::thread caller([&typed] {
    for (char c : typed) {
      pc::SimInject(2, std::string_view(&c, 1));
    }
  });
  std::string read;
  std::string sent;
  while (read.size() < typed.size()) {
    PortSendText("tick");
    sent += pc::SimTakeSent(2);
    if (PortHasInput()) {
      read.push_back(static_cast<char>(PortReadByte()));
    }
  }
  caller.join();
  PortDrainSend();
  sent += pc::SimTakeSent(2);
  EXPECT_EQ(read, typed);
  EXPECT_EQ(sent.size() % 4, 0U);
  EXPECT_EQ(sent.find_first_not_of("tick"), std::string::npos);
}

// SIGTERM while the caller holds XOFF with the carrier up: the way out drains for a bounded
// time, then closes the port with DTR and RTS raised and exits.
std::atomic<int> reportFd{-1};
void ReportLineAtExit() {
  const char state[2] = {pc::SimDtr(2) ? 'D' : '-', pc::SimRts(2) ? 'R' : '-'};
  ssize_t ignored = write(reportFd.load(), state, sizeof state);
  (void)ignored;
}

TEST_F(SerialTest, ExitWhilePausedEndsAfterABoundedDrainWithDtrRaised) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    reportFd = pipeFds[1];
    pc::RegisterExitRestore(ReportLineAtExit);  // older: runs after the port's close
    PortOpen(2);
    pc::SimInject(2, std::string(1, Xoff));
    PortSendText("held by XOFF");
    PortDropDtr();
    pc::ExitProcess(7);
  }
  close(pipeFds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  char state[3] = {};
  EXPECT_EQ(read(pipeFds[0], state, 2), 2);
  close(pipeFds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_STREQ(state, "DR");
}

}  // namespace
}  // namespace tavlin
