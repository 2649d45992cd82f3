/*
 * Checks door output on two sides at once: the bytes that reach the caller over the simulated COM1
 * line, and the text, colours and cursor of the in-memory local console. A test sets switches in
 * the shared Door state, writes, and compares both sides. Sent() takes the bytes gathered so far,
 * so a later call sees just what was written since. Door.CurrentColour decides whether a write
 * needs a colour sequence first. Line ends also take waiting local keys into Door.PendingKeys,
 * which is why some output tests push keys before writing.
 */
#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "door/output.h"
#include "door/serial.h"
#include "door/status.h"
#include "platform/line/sim_line.h"
#include "platform/local/console.h"
#include "platform/local/key_buffer.h"
#include "tests/door_io_fixture.h"

namespace tavlin {
namespace {

using OutputTest = DoorIoTest;

// The second green needs no sequence because the caller's screen is already green, and
// DoorWriteLineCurrent stays in yellow without naming a colour.
TEST_F(OutputTest, ColourSequenceGoesOutOncePerChange) {
  Door.AnsiEnabled = true;
  DoorWriteGreen("a");
  DoorWriteGreen("b");
  DoorWriteYellowLine("c");
  DoorWriteLineCurrent("d");
  DoorWriteWhite("e");  // CurrentColour started at 15, but yellow came between
  EXPECT_EQ(Sent(), Esc("[1;32m") + "ab" + Esc("[1;33m") + "c\r\nd\r\n" + Esc("[1;37m") + "e");
  EXPECT_EQ(Door.CurrentColour, Door.WhiteColour);
}

// Each colour shortcut writes in its colour role (whatever number the role holds), on both
// screens, with a line end where its name says so.
TEST_F(OutputTest, ColourShortcutsWriteInTheirRoleAndEndTheLineWhereNamed) {
  struct Case {
    const char* Name;
    void (*Write)(std::string_view);
    // A pointer to member, so the number is read from Door when the case runs, after the roles
    // have been renumbered below.
    std::uint8_t DoorState::*Role;
    bool LineEnd;
  };
  const Case cases[] = {
      {"RedLine", DoorWriteRedLine, &DoorState::RedColour, true},
      {"GreenLine", DoorWriteGreenLine, &DoorState::GreenColour, true},
      {"YellowLine", DoorWriteYellowLine, &DoorState::YellowColour, true},
      {"BlueLine", DoorWriteBlueLine, &DoorState::BlueColour, true},
      {"MagentaLine", DoorWriteMagentaLine, &DoorState::MagentaColour, true},
      {"CyanLine", DoorWriteCyanLine, &DoorState::CyanColour, true},
      {"WhiteLine", DoorWriteWhiteLine, &DoorState::WhiteColour, true},
      {"Green", DoorWriteGreen, &DoorState::GreenColour, false},
      {"Yellow", DoorWriteYellow, &DoorState::YellowColour, false},
      {"Blue", DoorWriteBlue, &DoorState::BlueColour, false},
      {"Magenta", DoorWriteMagenta, &DoorState::MagentaColour, false},
      {"Cyan", DoorWriteCyan, &DoorState::CyanColour, false},
      {"White", DoorWriteWhite, &DoorState::WhiteColour, false},
  };
  Door.AnsiEnabled = true;
  // Every role a number of its own, none the one it has by default.
  Door.RedColour = 12;
  Door.GreenColour = 10;
  Door.YellowColour = 6;
  Door.BlueColour = 9;
  Door.MagentaColour = 13;
  Door.CyanColour = 11;
  Door.WhiteColour = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    pc::ResetConsole();
    // Makes the case independent of the colour left by the one before: with no colour known, a
    // sequence has to go out.
    Door.CurrentColour = NoColourKnown;
    c.Write("Hi");
    const std::uint8_t role = Door.*c.Role;
    EXPECT_EQ(Sent(), Door.AnsiColourTable[role].Str() + "Hi" + (c.LineEnd ? "\r\n" : ""));
    EXPECT_EQ(Door.CurrentColour, role);
    EXPECT_EQ(Row(1, 1, 3), "Hi ");
    // The low four bits of the attribute are the foreground colour. A line end leaves the cursor
    // at column 1 of row 2; without one it stands at column 3, just after "Hi".
    EXPECT_EQ(pc::ConsoleCell(1, 1).Attribute & 0x0F, role);
    EXPECT_EQ(pc::WhereX(), c.LineEnd ? 1 : 3);
    EXPECT_EQ(pc::WhereY(), c.LineEnd ? 2 : 1);
  }
}

TEST_F(OutputTest, WithoutAnsiNoSequenceButTheClearAlways) {
  DoorWriteRedLine("red");
  DoorClearScreen();
  DoorWriteCyan("x");
  DoorClearScreen();
  EXPECT_EQ(Sent(), "red\r\n" + Esc("[2J") + Esc("[H") + "x" + Esc("[2J") + Esc("[H"));
  // Still the starting value: with ANSI off no colour reaches the caller, so neither red nor cyan
  // nor the clear is recorded as current.
  EXPECT_EQ(Door.CurrentColour, 15);
}

// The first clear changes from 4 to the clear colour and sends its sequence before the erase and
// home; the second finds that colour current and sends just those two.
TEST_F(OutputTest, ClearScreenSelectsTheClearColourOnlyWhenItChanges) {
  Door.AnsiEnabled = true;
  DoorWriteLine(4, "old");
  DoorClearScreen();
  DoorClearScreen();
  EXPECT_EQ(Sent(), Esc("[1;31m") + "old\r\n" + Esc("[1;30m") + Esc("[2J") + Esc("[H") +
                        Esc("[2J") + Esc("[H"));
  EXPECT_EQ(Door.CurrentColour, Door.ClearColour);
  EXPECT_EQ(Row(1, 1, 3), "   ");
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 1);
}

TEST_F(OutputTest, LongColouredTextIsCutTo255BytesForTheCallerOnly) {
  Door.AnsiEnabled = true;
  const std::string text(250, 'x');
  DoorWriteGreen(text);
  const std::string sent = Sent();
  // The sequence takes 7 bytes (escape plus 6) of the 255, which leaves 248 of the 250 characters.
  EXPECT_EQ(sent, Esc("[1;32m") + std::string(248, 'x'));
  // 250 glyphs locally: three full rows and 10 more.
  EXPECT_EQ(Row(3), std::string(80, 'x'));
  EXPECT_EQ(Row(4, 1, 11), std::string(10, 'x') + " ");
}

TEST_F(OutputTest, LocalColourDecidesWhetherTheLocalScreenFollows) {
  struct Case {
    bool LocalColour;
    bool Ansi;
    std::uint8_t ExpectedForeground;
  };
  // The console starts green (2) on black after the door's set-up.
  const Case cases[] = {{true, true, 14}, {true, false, 14}, {false, true, 2}, {false, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "LocalColour " << c.LocalColour << " ansi " << c.Ansi);
    pc::ResetConsole();
    // Reset and set-up come before the two switches, so each case starts on the green console. The
    // caller's ANSI setting makes no difference to the local colour.
    DoorInit();
    Door.LocalColour = c.LocalColour;
    Door.AnsiEnabled = c.Ansi;
    DoorWriteYellow("y");
    EXPECT_EQ(pc::ConsoleCell(1, 1).Glyph, 'y');
    EXPECT_EQ(pc::ConsoleCell(1, 1).Attribute & 0x0F, c.ExpectedForeground);
  }
}

// An unknown colour cannot be selected, so no sequence goes out and the 9 set directly on the
// console stays in force.
TEST_F(OutputTest, LineCurrentWithNoColourKnownKeepsTheLocalColour) {
  Door.AnsiEnabled = true;
  Door.CurrentColour = NoColourKnown;
  pc::TextColour(9);
  DoorWriteLineCurrent("msg");
  EXPECT_EQ(Sent(), "msg\r\n");
  EXPECT_EQ(pc::ConsoleCell(1, 1).Attribute & 0x0F, 9);
}

TEST_F(OutputTest, WriteCharTouchesNoColourAndNoLineEnd) {
  Door.AnsiEnabled = true;
  Door.CurrentColour = 4;
  DoorWriteChar('z');
  DoorWriteChar(7);
  EXPECT_EQ(Sent(), "z\x07");
  EXPECT_EQ(Door.CurrentColour, 4);
  // The bell leaves column 2 blank: it rings the console and goes to the caller as a byte, but
  // draws no glyph.
  EXPECT_EQ(Row(1, 1, 2), "z ");
  EXPECT_EQ(pc::Console().Bells, 1U);
}

TEST_F(OutputTest, LocalModeSendsNothingAndStillPollsTheKeyboard) {
  Door.LocalMode = true;
  Door.AnsiEnabled = true;
  pc::PushKeys("q");
  DoorWriteGreenLine("local");
  DoorClearScreen();
  DoorWriteChar('c');
  EXPECT_EQ(Sent(), "");
  // The line end of "local" took the key. The clear then wiped that text, so row 1 holds just the
  // c.
  EXPECT_EQ(Door.PendingKeys.View(), "q");
  EXPECT_EQ(Row(1, 1, 2), "c ");
}

TEST_F(OutputTest, LineEndPollsOneLocalKeyAtATime) {
  Door.LocalMode = true;
  // Explicit lengths keep the NUL, which would end a plain literal. The line ends take a, then the
  // E3 byte, which is dropped, then the NUL; # waits for the fourth.
  pc::PushKeys(std::string("a\xE3", 2) + std::string(1, '\0') + "#");
  for (int i = 0; i < 3; ++i) {
    DoorNewLine();
  }
  // The end marker is never typed ahead; an extended key is split across line ends.
  EXPECT_EQ(Door.PendingKeys.View(), std::string("a\0", 2));
  EXPECT_TRUE(pc::KeyPressed());
  DoorNewLine();
  EXPECT_EQ(Door.PendingKeys.View(), std::string("a\0#", 3));
}

TEST_F(OutputTest, KeyForAFullTypeAheadIsDropped) {
  Door.LocalMode = true;
  Door.PendingKeys.Assign(std::string(255, 'k'));
  pc::PushKeys("z");
  DoorNewLine();
  EXPECT_EQ(Door.PendingKeys.View(), std::string(255, 'k'));
  // The key is taken from the keyboard although the 255-byte type-ahead has no room, so it does
  // not stay waiting there.
  EXPECT_FALSE(pc::KeyPressed());
}

TEST_F(OutputTest, LocalCtrlKThrowsQueuedOutputAndTypeAheadAway) {
  pc::SimSetCts(1, false);  // holds everything in the send ring
  Door.PendingKeys.Assign("abc");
  DoorWrite(15, "queued text");
  pc::PushKeys("\x0b");
  DoorNewLine();
  EXPECT_EQ(Port.SendRing.Waiting.load(), 0);
  // One Enter stands in place of the typed-ahead abc.
  EXPECT_EQ(Door.PendingKeys.View(), "\r");
  pc::SimSetCts(1, true);
  // With CTS up again the line can send, so the missing text was thrown away and is not merely
  // still held back.
  DoorWriteChar('!');
  EXPECT_EQ(Sent().find("queued"), std::string::npos);
}

TEST_F(OutputTest, CarrierLossIsReportedOnceAndOutputGoesOn) {
  Door.AnsiEnabled = true;
  DoorWriteYellow("before");
  // Discards "before" and its yellow sequence, so that the text written after the carrier drops
  // can be checked from position 0.
  Sent();
  pc::SimSetCarrier(1, false);
  DoorWriteLine(Door.YellowColour, " after");
  EXPECT_TRUE(Door.VisitEnded);
  DoorWriteWhiteLine("more");
  DoorClearScreen();
  DoorWriteCyanLine("still shown");
  const std::string sent = Sent();
  EXPECT_EQ(Count(sent, "Carrier lost!"), 1U);
  // In the colour last sent, framed by line ends, straight after the text that found it.
  EXPECT_EQ(sent.rfind(" after\r\nCarrier lost!\r\n", 0), 0U);
  EXPECT_NE(sent.find("still shown"), std::string::npos);
  EXPECT_EQ(Count(Screen(), "Carrier lost!"), 0U);  // the clear wiped it locally
  EXPECT_NE(Screen().find("still shown"), std::string::npos);
}

TEST_F(OutputTest, CarrierIsNeverTestedInLocalMode) {
  Door.LocalMode = true;
  pc::SimSetCarrier(1, false);
  DoorWriteWhiteLine("local");
  DoorWriteChar('x');
  DoorClearScreen();
  EXPECT_FALSE(Door.VisitEnded);
}

// Drawing the status lines sends the caller nothing, yet the next green write repeats its sequence
// instead of relying on the earlier one.
TEST_F(OutputTest, AfterTheStatusLinesTheSameColourIsSentAgain) {
  Door.AnsiEnabled = true;
  DoorWriteGreen("a");
  DrawStatusLines();
  DoorWriteGreen("b");
  EXPECT_EQ(Sent(), Esc("[1;32m") + "a" + Esc("[1;32m") + "b");
}

}  // namespace
}  // namespace tavlin
