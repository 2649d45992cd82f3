#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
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

// The kit's two shorthands: DoorReadValid takes only the valid keys and never an empty answer
// in hot-key mode; DoorReadAny takes any printable key, or Enter for an empty answer.
TEST_F(InputTest, ReadValidAndReadAnyAreTheTwoCommonInputs) {
  struct Case {
    const char* Name;
    bool Any;
    std::string ValidKeys;
    std::int16_t MaxLength;
    std::string Keys;
    std::string Result;
    std::string Echo;
  };
  const Case cases[] = {
      {"valid: other keys and Enter ignored", false, "AB", 0, "c\rb\rA", "A", "A"},
      {"valid: a line of any keys", false, "AB", 4, "xyz\r", "xyz", "xyz"},
      {"any: Enter at once is an empty answer", true, "", 0, "\r", "", ""},
      {"any: a control key is no answer, a printable one is", true, "", 0, "\x01q", "q", "q"},
      {"any: a line", true, "", 3, "abcd\r", "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    pc::ResetConsole();
    pc::SimInject(1, c.Keys);
    ShortString<255> result("left over");
    if (c.Any) {
      DoorReadAny(result, c.MaxLength);
    } else {
      DoorReadValid(c.ValidKeys, result, c.MaxLength);
    }
    EXPECT_EQ(result.Str(), c.Result);
    EXPECT_EQ(Sent(), c.Echo);
    EXPECT_FALSE(Door.VisitEnded);
  }
  // Once the visit has ended, both return the end marker at once.
  Door.VisitEnded = true;
  ShortString<255> result;
  DoorReadValid("AB", result, 0);
  EXPECT_EQ(result.Str(), EndMarker);
  DoorReadAny(result, 10);
  EXPECT_EQ(result.Str(), EndMarker);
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

  // And at once: the door does not sleep first (in real time, until the next minute).
  Door.LocalMode = true;
  const std::uint64_t waits = pc::WaitCount();
  EXPECT_EQ(Read("", true, 0), "");
  EXPECT_TRUE(Door.VisitEnded);
  EXPECT_EQ(pc::WaitCount(), waits);
}

TEST_F(InputTest, ElapsedMinutesCountOnAcrossMidnight) {
  StartVisitAt(23, 50);
  pc::AdvanceVirtualClock(std::int64_t{20} * 60000);
  EXPECT_EQ(MinuteOfDay(), 10);
  EXPECT_EQ(ElapsedMinutes(Door.StartClockMinute), 20);
}

// The limits count minutes of the monotonic clock: a step of the wall clock or a change to or
// from daylight saving time neither ends a visit nor lengthens it, and an allowance of more
// than a day does not wrap round.
TEST_F(InputTest, ClockStepsNeitherEndNorLengthenAVisit) {
  // Central European time: summer time from the last Sunday of March, 02:00 CET, to the last
  // Sunday of October, 03:00 CEST (in 1995 the 26th of March and the 29th of October).
  constexpr const char* Europe = "CET-1CEST,M3.5.0,M10.5.0/3";
  constexpr std::int64_t Second = 1000;
  constexpr std::int64_t Minute = 60 * Second;
  struct Case {
    const char* Name;
    const char* Zone;
    pc::LocalTime Clock;  // where the virtual clock starts
    std::int64_t Lead;    // ms from there to the start of the visit
    std::int16_t Allowance;
    std::int64_t Step;  // the wall clock's step at the visit's first wait
    bool LocalKeys;     // a local key every 10 s holds the inactivity limit off
    std::int64_t Ends;  // ms from the start of the visit to its end
    const char* Message;
  };
  const Case cases[] = {
      {"autumn change, started at 02:30 summer time",
       Europe,
       {1995, 10, 29, 1, 50, 0, 0},
       40 * Minute,
       60,
       0,
       true,
       60 * Minute,
       "Time limit exceeded!"},
      {"spring change",
       Europe,
       {1995, 3, 26, 1, 55, 0, 0},
       0,
       30,
       0,
       true,
       30 * Minute,
       "Time limit exceeded!"},
      {"clock stepped back 40 s across a minute boundary",
       "UTC0",
       {1995, 6, 1, 10, 0, 0, 0},
       20 * Second,
       10,
       -40 * Second,
       true,
       9 * Minute + 40 * Second,
       "Time limit exceeded!"},
      {"clock stepped an hour ahead",
       "UTC0",
       {1995, 6, 1, 10, 0, 0, 0},
       0,
       30,
       60 * Minute,
       true,
       30 * Minute,
       "Time limit exceeded!"},
      {"an allowance of more than a day",
       "UTC0",
       {1995, 6, 1, 10, 0, 0, 0},
       0,
       1500,
       0,
       true,
       1500 * Minute,
       "Time limit exceeded!"},
      {"idle limit, clock stepped back 40 s",
       "UTC0",
       {1995, 6, 1, 10, 0, 0, 0},
       20 * Second,
       60,
       -40 * Second,
       false,
       4 * Minute + 40 * Second,
       "Input Time limit exceeded!"},
  };
  const char* const zone = std::getenv("TZ");
  const std::string savedZone = zone != nullptr ? zone : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    setenv("TZ", c.Zone, 1);
    tzset();
    pc::UseVirtualClock(c.Clock);
    pc::AdvanceVirtualClock(c.Lead);
    StartVisitClock();
    Door.MinutesAllowed = c.Allowance;
    Door.VisitEnded = false;
    Sent();
    const std::int64_t began = pc::MonotonicMs();
    bool stepped = false;
    pc::SetIdleHook([&] {
      if (!stepped) {
        pc::StepVirtualWallClock(c.Step);
        stepped = true;
      }
      if (c.LocalKeys) {
        pc::AdvanceVirtualClock(10 * Second);
        pc::PushKeys("\x01");
      }
      if (pc::MonotonicMs() - began > 2 * c.Ends) {
        Door.VisitEnded = true;  // never ended: stop here, the check below fails
      }
    });
    EXPECT_EQ(Read("", true, 0), EndMarker);
    pc::SetIdleHook({});
    EXPECT_EQ(pc::MonotonicMs() - began, c.Ends);
    EXPECT_NE(Sent().find(c.Message), std::string::npos);
  }
  if (zone != nullptr) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// A caller who holds the output back and stays connected: the limits end the visit inside
// the send waits too, the output waiting for the caller is dropped, and nothing later waits.
TEST_F(InputTest, HeldOutputIsEndedByTheLimits) {
  constexpr std::int64_t Minute = 60000;
  struct Case {
    const char* Name;
    bool Xoff;  // else CTS low
    std::int16_t Allowance;
    std::int64_t Ends;  // ms from the start of the visit
    const char* Message;
  };
  const Case cases[] = {
      {"time limit under XOFF", true, 1, 1 * Minute, "Time limit exceeded!"},
      {"time limit, CTS low", false, 3, 3 * Minute, "Time limit exceeded!"},
      {"inactivity limit under XOFF", true, 60, 5 * Minute, "Input Time limit exceeded!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Door.MinutesAllowed = c.Allowance;
    if (c.Xoff) {
      pc::SimInject(1, "\x13");
      PortPump();
    } else {
      pc::SimSetCts(1, false);
    }
    const std::int64_t began = pc::MonotonicMs();
    // Never ended: the carrier goes after an hour, which ends every wait.
    bool dropped = false;
    pc::SetIdleHook([began, &dropped] {
      if (!dropped && pc::MonotonicMs() - began > 60 * Minute) {
        pc::SimSetCarrier(1, false);
        dropped = true;
      }
    });
    for (int line = 0; line < 100 && !Door.VisitEnded; ++line) {
      DoorWriteWhiteLine("A line of the bulletin that the caller is not taking.");
    }
    EXPECT_TRUE(Door.VisitEnded);
    EXPECT_EQ(pc::MonotonicMs() - began, c.Ends);
    EXPECT_EQ(Port.SendRing.Waiting.load(), 0);
    EXPECT_NE(Screen().find(c.Message), std::string::npos);
    EXPECT_EQ(Sent().find(c.Message), std::string::npos);
    // The rest of the visit waits for nothing on the caller's side.
    const auto waits = pc::WaitCount();
    DoorWriteWhiteLine("after the end");
    PortDrainSend();
    EXPECT_EQ(pc::WaitCount(), waits);
    pc::SetIdleHook({});
    TearDown();
  }
}

// Alt-H while the caller holds XOFF: the noise and the drain get a bound, then DTR drops.
TEST_F(InputTest, AltHUnderXoffHangsUpWithinItsBound) {
  pc::SimInject(1, "\x13");
  PortPump();
  const std::int64_t began = pc::MonotonicMs();
  bool dropped = false;
  pc::SetIdleHook([began, &dropped] {
    if (!dropped && pc::MonotonicMs() - began > 600000) {
      pc::SimSetCarrier(1, false);  // never hung up: the carrier goes after ten minutes
      dropped = true;
    }
  });
  pc::PushKeys(std::string("\0#", 2));
  EXPECT_EQ(Read("", true, 0), EndMarker);
  EXPECT_LE(pc::MonotonicMs() - began, 3000);
  EXPECT_FALSE(pc::SimDtr(1));
  EXPECT_EQ(Port.SendRing.Waiting.load(), 0);
  EXPECT_EQ(Sent(), "");
}

}  // namespace
}  // namespace tavlin
