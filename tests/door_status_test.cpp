/*
 * Fills the shared Door record, draws the status lines and compares console rows 24 and 25 with
 * text laid out by hand, by column and by colour. DrawStatusLines reads Door when it is called, so
 * a test changes fields first and draws afterwards. Later tests mix the drawing with door output,
 * which has to scroll and clear within rows 1 to 23.
 */
#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "door/output.h"
#include "door/status.h"
#include "platform/local/console.h"
#include "tests/door_io_fixture.h"

namespace tavlin {
namespace {

class StatusTest : public DoorIoTest {
 protected:
  void SetUp() override {
    DoorIoTest::SetUp();
    Door.UserName.Assign("Ann Example");
    Door.UserLocation.Assign("Somewhere, XY");
    Door.SecurityLevel = 100;
    Door.BaudRate = 38400;
    Door.MinutesLeft = -3;
  }
};

// Background 7 in the high half of the attribute, foreground 8 in the low half: 0x78.
constexpr std::uint8_t Grey = 7 * 16 + 8;

TEST_F(StatusTest, FieldsStandAtTheirColumnsInGrey) {
  DrawStatusLines();
  EXPECT_EQ(Row(24), "Ann Example" + std::string(19, ' ') + "Level=100" + std::string(5, ' ') +
                         "Baud=38400" + std::string(7, ' ') + "Graphics=Off" + std::string(7, ' '));
  EXPECT_EQ(Row(25), "Somewhere, XY" + std::string(17, ' ') + "Min's Left=-3" +
                         std::string(18, ' ') + "Alt-H= Hangup" + std::string(6, ' '));
  for (int row = 24; row <= 25; ++row) {
    for (int column = 1; column <= pc::ScreenColumns; ++column) {
      ASSERT_EQ(pc::ConsoleCell(column, row).Attribute, Grey) << column << "," << row;
    }
  }
  Door.AnsiEnabled = true;
  DrawStatusLines();
  // "On" is a letter shorter than "Off", so the redraw has to blank column 73.
  EXPECT_EQ(Row(24, 62, 73), "Graphics=On ");
  EXPECT_EQ(Sent(), "");  // the caller sees none of it
}

TEST_F(StatusTest, LongFieldsAreOverwrittenByTheFieldsToTheirRight) {
  Door.UserLocation.Assign(std::string(40, 'L'));
  Door.UserName.Assign(std::string(200, 'N'));  // never wraps into the second line
  DrawStatusLines();
  EXPECT_EQ(Row(25, 1, 44), std::string(30, 'L') + "Min's Left=-3 ");
  EXPECT_EQ(Row(24, 40, 44), "NNNNN");
  EXPECT_EQ(Row(24, 74, 80), "NNNNNN ");
  EXPECT_EQ(Row(25, 62, 74), "Alt-H= Hangup");
}

TEST_F(StatusTest, OutputStaysInRowsOneToTwentyThree) {
  DoorWriteWhite("kept place");
  DrawStatusLines();
  EXPECT_EQ(pc::WhereX(), 11);  // the cursor is back where it was
  EXPECT_EQ(pc::WhereY(), 1);
  for (int i = 0; i < 30; ++i) {
    DoorWriteWhiteLine("line " + std::to_string(i));
  }
  EXPECT_EQ(Row(23, 1, 8), "        ");  // the cursor's line, blank after the scroll
  EXPECT_EQ(Row(22, 1, 8), "line 29 ");
  EXPECT_EQ(Row(24, 1, 11), "Ann Example");
  DoorClearScreen();
  EXPECT_EQ(Row(1, 1, 8), std::string(8, ' '));
  EXPECT_EQ(Row(22, 1, 8), std::string(8, ' '));
  EXPECT_EQ(Row(25, 1, 13), "Somewhere, XY");
  EXPECT_EQ(pc::ConsoleCell(1, 25).Attribute, Grey);
}

TEST_F(StatusTest, CursorBelowTheOutputWindowGoesToItsBottomRow) {
  // Putting the cursor back on row 25 unchanged would send the next door text into the status
  // lines.
  pc::GotoXY(5, 25);
  DrawStatusLines();
  EXPECT_EQ(pc::WhereX(), 5);
  EXPECT_EQ(pc::WhereY(), 23);
}

TEST_F(StatusTest, LocalTextIsWhiteOnBlackAfterwardsWhateverLocalColour) {
  for (const bool localColour : {false, true}) {
    SCOPED_TRACE(localColour);
    Door.LocalColour = localColour;
    pc::TextColour(4);
    pc::TextBackground(1);
    DrawStatusLines();
    DoorWriteLineCurrent("after");  // no colour is known: keeps the local colour
    EXPECT_EQ(pc::ConsoleCell(1, 1).Attribute, 0x0F);
    EXPECT_EQ(Door.CurrentColour, NoColourKnown);
    // Blanks cell (1,1), so text left by the first pass cannot satisfy the second.
    DoorClearScreen();
  }
}

}  // namespace
}  // namespace tavlin
