/*
 * Drives the in-memory 80 by 25 console and the keyboard buffer through their public calls, then
 * reads back cells, cursor and keys. Both are state shared by the whole process, so the fixture
 * resets them before each of its tests. Cursor calls count from the window's top left corner,
 * while ConsoleCell and ConsoleRowText count from the screen's; the expected numbers depend on
 * keeping the two apart. The last test ends its process and therefore runs in a child.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/host/exit.h"
#include "platform/local/console.h"
#include "platform/local/key_buffer.h"

namespace tavlin::pc {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConsole();
    // One test ends the keyboard, after which ReadKey no longer waits; restarting it keeps that
    // from reaching the next test.
    RestartKeyboard();
  }
};

// Fills every cell directly (writing the last cell would scroll).
void FillScreen(char glyph) {
  for (Cell& cell : Console().Cells) {
    // The attribute is left alone, so cells that a test does not touch still show the reset colour
    // 0x07.
    cell.Glyph = static_cast<std::uint8_t>(glyph);
  }
}

// Columns count from 1 and both ends are included: 11 to 13 takes three characters from offset 10.
// They are screen columns even when a window is set.
std::string Row(int row, int from, int to) {
  return ConsoleRowText(row).substr(static_cast<std::size_t>(from - 1),
                                    static_cast<std::size_t>(to - from + 1));
}

TEST_F(ConsoleTest, WritesWrapAtTheRightEdgeAndScrollAtTheBottom) {
  ConsoleWrite(std::string(80, 'a') + "bc");
  EXPECT_EQ(ConsoleRowText(1), std::string(80, 'a'));
  EXPECT_EQ(Row(2, 1, 3), "bc ");
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(WhereY(), 2);

  // A glyph in the bottom right corner scrolls at once, as the PC console does.
  GotoXY(80, 25);
  // The write fills the corner, wraps and scrolls, so the glyph is found one row higher, in row
  // 24.
  ConsoleWrite("z");
  EXPECT_EQ(ConsoleCell(80, 24).Glyph, 'z');
  EXPECT_EQ(ConsoleRowText(25), std::string(80, ' '));
  EXPECT_EQ(Row(1, 1, 3), "bc ");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 25);
}

TEST_F(ConsoleTest, ControlBytesActOnTheCursor) {
  SetWindow(11, 3, 30, 10);
  // After "abc" the cursor is in column 4; two backspaces take it to column 2 without erasing, so
  // X replaces only the b.
  ConsoleWrite("abc\b\bX");
  EXPECT_EQ(Row(3, 11, 13), "aXc");
  ConsoleWrite("\r\b\b");  // backspace stops at the window's left edge
  EXPECT_EQ(WhereX(), 1);
  ConsoleWrite("\n\n");  // line feed keeps the column
  EXPECT_EQ(WhereY(), 3);
  GotoXY(5, 4);
  ConsoleWrite("\n");
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 5);
  ConsoleWriteLine();
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 6);

  const std::uint64_t changes = Console().ChangeCount;
  ConsoleWrite("\a\a");
  EXPECT_EQ(Console().Bells, 2U);
  EXPECT_EQ(WhereX(), 1);
  // Window row 6 is screen row 3 + 5 = 8; it stays blank because a bell writes no glyph.
  EXPECT_EQ(Row(8, 11, 30), std::string(20, ' '));
  // A bell counts as a change although no cell differs.
  EXPECT_GT(Console().ChangeCount, changes);
}

TEST_F(ConsoleTest, EveryOtherByteIsAGlyph) {
  // The brace list keeps the leading NUL, which would end a string literal.
  const std::string bytes = {'\0', '\x1b', '\t', '\x0c', '\x7f', '\x9b', '\xff'};
  ConsoleWrite(bytes);
  EXPECT_EQ(Row(1, 1, 7), bytes);
  EXPECT_EQ(WhereX(), 8);
}

TEST_F(ConsoleTest, ScrollingStaysInsideTheWindow) {
  FillScreen('.');
  SetWindow(5, 10, 12, 12);
  TextBackground(1);
  // Four lines in a window of three rows scroll once, and "one" is lost. The dots after "two" and
  // "three" remain because writing alters just the cells it reaches, and scrolling moves them
  // along with the text.
  ConsoleWrite("one\r\ntwo\r\nthree\r\nfour");
  EXPECT_EQ(Row(10, 4, 13), ".two......");
  EXPECT_EQ(Row(11, 4, 13), ".three....");
  EXPECT_EQ(Row(12, 4, 13), ".four    .");
  EXPECT_EQ(Row(9, 4, 13), "..........");
  EXPECT_EQ(Row(13, 4, 13), "..........");
  // The row scrolled in is blank in the colours current at the scroll.
  EXPECT_EQ(ConsoleCell(12, 12).Attribute, 0x17);
  EXPECT_EQ(ConsoleCell(13, 12).Attribute, 0x07);
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 3);
}

TEST_F(ConsoleTest, AFullWidthWindowScrollsManyLinesAndLeavesTheRowsBelowIt) {
  SetWindow(1, 24, 80, 25);
  ConsoleWrite("status one");
  GotoXY(1, 2);
  ConsoleWrite("status two");
  SetWindow(1, 1, 80, 23);
  for (int line = 1; line <= 60; ++line) {
    TextColour(line % 16);
    ConsoleWrite("line " + std::to_string(line));
    ConsoleWriteLine();
  }
  // Lines 38 to 60 scrolled up to rows 1..22; the cursor waits on a blank row 23.
  for (int row = 1; row <= 22; ++row) {
    // The first 22 line ends move the cursor to row 23 and the other 38 scroll, so row r holds
    // line r + 38.
    const std::string text = "line " + std::to_string(row + 38);
    EXPECT_EQ(Row(row, 1, 8), (text + "   ").substr(0, 8)) << row;
    EXPECT_EQ(ConsoleCell(1, row).Attribute, (row + 38) % 16) << row;
    EXPECT_EQ(ConsoleCell(80, row).Glyph, ' ') << row;
  }
  EXPECT_EQ(ConsoleRowText(23), std::string(80, ' '));
  EXPECT_EQ(Row(24, 1, 11), "status one ");
  EXPECT_EQ(Row(25, 1, 11), "status two ");
  EXPECT_EQ(WhereY(), 23);

  // A line as wide as the window wraps and scrolls once; a narrower window inside the
  // renumbered rows moves only its own columns.
  ConsoleWrite(std::string(80, 'w') + "x");
  EXPECT_EQ(ConsoleRowText(22), std::string(80, 'w'));
  EXPECT_EQ(Row(23, 1, 2), "x ");
  SetWindow(1, 20, 4, 23);
  // Window row 4 is screen row 23, so the line end scrolls columns 1 to 4 alone. Row 21 then joins
  // "wwww" from row 22 to its own " 60 ".
  GotoXY(1, 4);
  ConsoleWriteLine();
  EXPECT_EQ(Row(19, 1, 8), "line 58 ");
  EXPECT_EQ(Row(20, 1, 8), "line 59 ");
  EXPECT_EQ(Row(21, 1, 8), "wwww 60 ");
  EXPECT_EQ(Row(22, 1, 8), "x   wwww");
  EXPECT_EQ(Row(23, 1, 8), std::string(8, ' '));
}

TEST_F(ConsoleTest, ClearingFillsTheWindowInTheCurrentColours) {
  FillScreen('#');
  SetWindow(1, 1, 80, 23);
  TextColour(14);
  TextBackground(4);
  ClearWindow();
  EXPECT_EQ(ConsoleRowText(23), std::string(80, ' '));
  EXPECT_EQ(ConsoleRowText(24), std::string(80, '#'));
  // Background 4 times 16 plus foreground 14.
  EXPECT_EQ(ConsoleCell(40, 12).Attribute, 0x4E);
  EXPECT_EQ(ConsoleCell(40, 24).Attribute, 0x07);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);

  SetWindow(1, 24, 40, 25);
  GotoXY(30, 1);
  TextColour(8);
  TextBackground(7);
  ClearToEndOfLine();
  // Columns 30 to 40 are cleared, 11 cells; the window's right edge protects column 41.
  EXPECT_EQ(Row(24, 29, 41), "#           #");
  EXPECT_EQ(ConsoleCell(35, 24).Attribute, 0x78);
  EXPECT_EQ(WhereX(), 30);  // the cursor stays
  EXPECT_EQ(ConsoleRowText(25), std::string(80, '#'));
}

TEST_F(ConsoleTest, CursorIsRelativeToTheWindow) {
  SetWindow(1, 24, 80, 25);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  GotoXY(60, 2);
  EXPECT_EQ(Console().CursorColumn, 60);
  // Window row 2 below a top of 24 is screen row 24 + 2 - 1 = 25.
  EXPECT_EQ(Console().CursorRow, 25);
  ConsoleWrite("x");
  EXPECT_EQ(ConsoleCell(60, 25).Glyph, 'x');

  struct Case {
    int Column, Row;
  };
  // Each case lies just outside the window. The move is ignored, not clamped, so the cursor stays
  // at column 61, where writing "x" left it.
  for (Case outside : {Case{0, 1}, Case{1, 0}, Case{81, 1}, Case{1, 3}}) {
    GotoXY(outside.Column, outside.Row);
    EXPECT_EQ(WhereX(), 61) << outside.Column << "," << outside.Row;
    EXPECT_EQ(WhereY(), 2) << outside.Column << "," << outside.Row;
  }

  // A window that does not fit the screen is refused.
  SetWindow(10, 5, 5, 10);
  SetWindow(1, 1, 81, 25);
  SetWindow(1, 20, 80, 26);
  EXPECT_EQ(Console().Window.Top, 24);
  EXPECT_EQ(Console().Window.Right, 80);
}

TEST_F(ConsoleTest, ColoursMakeTheAttribute) {
  TextColour(15);
  TextBackground(1);
  EXPECT_EQ(Console().Attribute, 0x1F);
  // Setting the foreground keeps background 1: 16 + 4 = 0x14.
  TextColour(4);
  EXPECT_EQ(Console().Attribute, 0x14);
  TextBackground(9);  // backgrounds are 0..7
  EXPECT_EQ(Console().Attribute, 0x14);
  ConsoleWrite("r");
  EXPECT_EQ(ConsoleCell(1, 1).Attribute, 0x14);
  ResetConsole();
  EXPECT_EQ(Console().Attribute, 0x07);
  EXPECT_EQ(ConsoleCell(1, 1).Glyph, ' ');
}

TEST_F(ConsoleTest, KeyboardBufferDeliversKeysInOrder) {
  EXPECT_FALSE(KeyPressed());
  // The length keeps the NUL, which with the "#" after it forms one extended key read as two
  // bytes.
  PushKeys(std::string("a\0#", 3));
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_TRUE(KeyPressed());  // between the two bytes of an extended key
  EXPECT_EQ(ReadKey(), '#');
  EXPECT_FALSE(KeyPressed());
  PushKeys("xyz");
  ClearKeys();
  EXPECT_FALSE(KeyPressed());
}

TEST_F(ConsoleTest, ReadKeyWaitsForAKeyFromAnotherThread) {
  std::thread typist([] {
    // The delay makes it likely that ReadKey is already waiting when the key arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PushKeys("k");
  });
  EXPECT_EQ(ReadKey(), 'k');
  typist.join();
}

TEST_F(ConsoleTest, ReadKeyOnAnEndedKeyboardDoesNotWait) {
  PushKeys("q");
  EndKeyboard();
  EXPECT_TRUE(KeyboardEnded());
  // Keys queued before the end are still delivered; 0 comes once the buffer is empty.
  EXPECT_EQ(ReadKey(), 'q');
  EXPECT_EQ(ReadKey(), 0);
}

TEST(ConsoleDeathTest, OutputStopsAtABreak) {
  // This style runs the test binary again for the child instead of continuing after a bare fork,
  // which matters in a process that has used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RequestBreak();
        ConsoleWrite("never");
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace tavlin::pc
