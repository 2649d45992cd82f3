#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "door/door_state.h"
#include "door/input.h"
#include "door/output.h"
#include "platform/host/events.h"
#include "platform/line/sim_line.h"
#include "platform/local/console.h"
#include "platform/local/key_buffer.h"
#include "tests/door_io_fixture.h"

namespace tavlin {
namespace {

using InputTest = DoorIoTest;

const std::string EndMarker(1, static_cast<char>(CarrierLostByte));

std::string Read(std::string_view validKeys, bool acceptEmpty, std::int16_t maxLength) {
  ShortString<255> result("left over");
  DoorReadInput(validKeys, acceptEmpty, result, maxLength);
  return result.Str();
}

TEST_F(InputTest, CallerKeysInHotKeyAndLineMode) {
  struct Case {
    const char* Name;
    std::string ValidKeys;
    bool AcceptEmpty;
    std::int16_t MaxLength;
    std::string Keys;
    std::string Result;
    std::string Echo;
  };
  const Case cases[] = {
      {"invalid key and Enter ignored", "Xx", false, 0, "y\rx", "x", "x"},
      {"Enter at once, empty allowed", "", true, 0, "\r", "", ""},
      {"any printable key", "", true, 0, "\x01\x1bq", "q", "q"},
      {"line full, then two erased", "", true, 5, "abcdefg\b\x7f\r", "abc", "abcde\b \b\b \b"},
      {"backspace on empty echoes nothing", "", true, 5, "\b\x7fok\r", "ok", "ok"},
      {"line mode ends on Enter even when empty", "Q", false, 3, "\r", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    pc::ResetConsole();
    pc::SimInject(1, c.Keys);
    EXPECT_EQ(Read(c.ValidKeys, c.AcceptEmpty, c.MaxLength), c.Result);
    EXPECT_EQ(Sent(), c.Echo);
    EXPECT_EQ(Row(1, 1, static_cast<int>(c.Result.size()) + 2), c.Result + "  ");
    EXPECT_FALSE(Door.VisitEnded);
  }
}

// A byte that is no key (a NUL from the line or typed ahead, an extended key of the local
// keyboard) never puts the wait to sleep while the next key already waits behind it.
TEST_F(InputTest, NoKeyBytesDoNotStallTheKeysBehindThem) {
  struct Case {
    const char* Name;
    std::string Line;
    std::string TypedAhead;
    std::string Local;
  };
  const Case cases[] = {
      {"three NULs from the line", std::string("\0\0\0b", 4), "", ""},
      {"telnet's Enter, CR NUL, twice", std::string("\r\0\r\0b", 5), "", ""},
      {"a NUL typed ahead", "", std::string("\0b", 2), ""},
      {"an extended local key", "", "", std::string("\0Hb", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Door.PendingKeys.Assign(c.TypedAhead);
    pc::PushKeys(c.Local);
    pc::SimInject(1, c.Line);
    const auto waits = pc::WaitCount();
    EXPECT_EQ(Read("", false, 0), "b");
    EXPECT_EQ(pc::WaitCount(), waits);
    EXPECT_FALSE(Door.VisitEnded);
  }
}

TEST_F(InputTest, LineEchoWrapsBeforeTheLastTwoColumns) {
  DoorWrite(15, std::string(78, '-'));
  Sent();
  pc::SimInject(1, "ab\r");
  EXPECT_EQ(Read("", true, 10), "ab");
  EXPECT_EQ(Sent(), "\r\nab");
  EXPECT_EQ(Row(2, 1, 3), "ab ");
}

TEST_F(InputTest, CtrlCEndsTheVisitAndLaterInputsReturnTheMarkerAtOnce) {
  pc::SimInject(1, "\x03z");
  EXPECT_EQ(Read("z", false, 0), "");
  EXPECT_TRUE(Door.VisitEnded);
  const auto waits = pc::WaitCount();
  EXPECT_EQ(Read("z", false, 0), EndMarker);
  EXPECT_EQ(Read("", true, 20), EndMarker);
  EXPECT_EQ(pc::WaitCount(), waits);
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(PortHasInput());  // the z was never read
}

TEST_F(InputTest, TypedAheadKeyComesBeforeTheLocalKeyAndNeitherIsLost) {
  Door.PendingKeys.Assign("a");
  pc::PushKeys("b");
  EXPECT_EQ(Read("", true, 0), "a");
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_EQ(Read("", true, 0), "b");
}

TEST_F(InputTest, ExtendedKeySplitAtALineEndArrivesAsItsScanCode) {
  for (const int lineEnds : {1, 2}) {
    SCOPED_TRACE(lineEnds);
    Door.PendingKeys.Clear();
    pc::PushKeys(std::string("\0#", 2));  // Alt-H during output
    for (int i = 0; i < lineEnds; ++i) {
      DoorWriteWhiteLine("output");
    }
    EXPECT_EQ(Read("", true, 0), "#");
    EXPECT_FALSE(Door.VisitEnded);
    EXPECT_TRUE(pc::SimDtr(1));
  }
}

TEST_F(InputTest, CtrlBShowsStackAndHeapAndTheInputGoesOn) {
  pc::SimInject(1, "\x02z");
  EXPECT_EQ(Read("", false, 0), "z");
  std::smatch numbers;
  const std::string sent = Sent();
  ASSERT_TRUE(std::regex_match(sent, numbers, std::regex("([0-9]+)/([0-9]+)\r\nz"))) << sent;
  EXPECT_GT(std::stoull(numbers[1].str()), 1024U);  // the thread's stack is far from used up
}

TEST_F(InputTest, AltHSendsLineNoiseThenDropsTheLine) {
  pc::PushKeys(std::string("\0#", 2));
  EXPECT_EQ(Read("", true, 0), EndMarker);
  EXPECT_TRUE(Door.VisitEnded);
  EXPECT_FALSE(pc::SimDtr(1));
  const std::string noise = Sent();
  ASSERT_EQ(noise.size(), 166U);
  for (const char byte : noise) {
    const auto value = static_cast<std::uint8_t>(byte);
    EXPECT_TRUE(value >= 1 && value <= 249) << int{value};
  }
}

TEST_F(InputTest, OtherExtendedKeysAreIgnored) {
  pc::PushKeys(std::string("\0H", 2) + "k");  // cursor up, then a key
  EXPECT_EQ(Read("", true, 0), "k");
  EXPECT_TRUE(pc::SimDtr(1));
}

TEST_F(InputTest, TimeLimitEndsTheVisitAcrossMidnight) {
  StartVisitAt(23, 50);
  Door.MinutesAllowed = 30;
  // A local key each minute holds the inactivity limit off.
  pc::SetIdleHook([] {
    NextMinute();
    pc::PushKeys("\x01");
  });
  EXPECT_EQ(Read("", true, 0), EndMarker);
  EXPECT_EQ(MinuteOfDay(), 20);
  EXPECT_EQ(Door.MinutesLeft, 0);
  EXPECT_EQ(Sent(), "\r\nTime limit exceeded!\r\n");
  EXPECT_NE(Screen().find("Time limit exceeded!"), std::string::npos);
}

TEST_F(InputTest, NoMinutesGrantedEndsTheFirstInput) {
  Door.AnsiEnabled = true;
  Door.MinutesAllowed = 0;
  pc::SimInject(1, "a");
  EXPECT_EQ(Read("", true, 0), EndMarker);
  EXPECT_EQ(Sent(), "\r\n" + Esc("[1;31m") + "Time limit exceeded!\r\n");
}

TEST_F(InputTest, IdleWarningsAndLimitAcrossMidnight) {
  StartVisitAt(23, 58);
  std::map<int, unsigned> bellsAtMinute;
  pc::SetIdleHook([&] { bellsAtMinute[MinuteOfDay()] = pc::Console().Bells; });
  EXPECT_EQ(Read("", true, 0), EndMarker);
  const std::map<int, unsigned> expected = {{1438, 0}, {1439, 0}, {0, 0}, {1, 10}, {2, 20}};
  EXPECT_EQ(bellsAtMinute, expected);
  EXPECT_EQ(MinuteOfDay(), 3);
  EXPECT_EQ(Sent(), std::string(20, '\a') + "\r\nInput Time limit exceeded!\r\n");
}

TEST_F(InputTest, CallerKeysDoNotHoldOffTheIdleLimit) {
  pc::SetIdleHook([] {
    NextMinute();
    pc::SimInject(1, "\x01");
  });
  EXPECT_EQ(Read("", true, 0), EndMarker);
  EXPECT_EQ(MinuteOfDay(), 10 * 60 + 5);
  EXPECT_NE(Sent().find("Input Time limit exceeded!"), std::string::npos);
}

TEST_F(InputTest, LocalModeWarnsButNoLimitEndsTheVisit) {
  Door.LocalMode = true;
  Door.MinutesAllowed = 0;
  int passes = 0;
  pc::SetIdleHook([&] {
    if (++passes == 8) {
      pc::PushKeys("\r");
    }
  });
  EXPECT_EQ(Read("", true, 0), "");
  EXPECT_FALSE(Door.VisitEnded);
  EXPECT_EQ(pc::Console().Bells, 20U);
  EXPECT_LT(Door.MinutesLeft, -5);
  EXPECT_EQ(Sent(), "");
}

TEST_F(InputTest, EndedLocalKeyboardEndsOnlyALocalVisit) {
  pc::EndKeyboard();
  int passes = 0;
  pc::SetIdleHook([&] {
    if (++passes == 3) {
      pc::SimInject(1, "k");
    }
  });
  EXPECT_EQ(Read("", true, 0), "k");
  EXPECT_FALSE(Door.VisitEnded);

  Door.LocalMode = true;
  EXPECT_EQ(Read("", true, 0), "");
  EXPECT_TRUE(Door.VisitEnded);
}

TEST_F(InputTest, ElapsedMinutesWrapsAtMidnight) {
  StartVisitAt(0, 10);
  EXPECT_EQ(ElapsedMinutes(0), 10);
  EXPECT_EQ(ElapsedMinutes(10), 0);
  EXPECT_EQ(ElapsedMinutes(1430), 20);
}

}  // namespace
}  // namespace tavlin
