/*
 * Checks what the bulletin menu draws and which keys it takes. A test fills the global Catalogue
 * by hand, queues keys on the simulated line or the local keyboard, calls RunMenu and then looks
 * at the bytes the caller received, the local screen, SelectedBulletin and QuitRequested. Keys are
 * queued before RunMenu because the menu waits until one is taken or the visit ends. Lines splits
 * a plain caller's bytes at the line ends, ColourPieces an ANSI caller's at the colour changes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/door_app.h"
#include "app/menu.h"
#include "door/door_state.h"
#include "platform/host/events.h"
#include "platform/line/sim_line.h"
#include "platform/local/console.h"
#include "platform/local/key_buffer.h"
#include "tests/door_io_fixture.h"

namespace tavlin {
namespace {

// A run of text the caller received in one colour (PC colour number; -1 before any sequence).
struct Piece {
  int Colour = -1;
  std::string Text;
};

// Splits what an ANSI caller received at every colour sequence of the door's table.
std::vector<Piece> ColourPieces(const std::string& wire) {
  // Starts with one uncoloured piece, so back() is valid before a sequence is met. Bytes that
  // match no table entry, other escape sequences included, stay in the text.
  std::vector<Piece> pieces(1);
  std::size_t at = 0;
  while (at < wire.size()) {
    bool matched = false;
    for (int colour = 0; colour < 16 && wire[at] == '\x1b'; ++colour) {
      const std::string_view sequence = Door.AnsiColourTable[colour].View();
      // An empty table entry would match everywhere without moving on, and the loop would not end.
      if (!sequence.empty() && wire.compare(at, sequence.size(), sequence) == 0) {
        pieces.push_back(Piece{colour, ""});
        at += sequence.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      pieces.back().Text += wire[at++];
    }
  }
  return pieces;
}

// Gives one item more than there are line ends, so bytes that end in CR LF finish with an empty
// item: 15 line ends make 16 items.
std::vector<std::string> Lines(const std::string& wire) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = wire.find("\r\n"); end != std::string::npos;
       end = wire.find("\r\n", start)) {
    lines.push_back(wire.substr(start, end - start));
    start = end + 2;
  }
  lines.push_back(wire.substr(start));  // what follows the last line end
  return lines;
}

// Three blanks, a corner or junction, 72 double-line characters and the other end make 77 columns,
// the width of a menu row.
std::string Border(char left, char right) {
  return "   " + std::string(1, left) + std::string(72, '\xCD') + std::string(1, right);
}

std::string Blanks(std::size_t count) {
  return std::string(count, ' ');
}

class MenuTest : public DoorIoTest {
 protected:
  void SetUp() override {
    DoorIoTest::SetUp();
    Catalogue = BulletinCatalogue{};
    QuitRequested = false;
    SelectedBulletin = 0;
  }

  // Count goes up first because rows start at 1. The path leads to no file, so the menu has to be
  // drawn from the entry alone.
  static void AddBulletin(const std::string& description, const std::string& date) {
    ++Catalogue.Count;
    BulletinEntry& entry = Catalogue.Entries[Catalogue.Count];
    entry.Description.Assign(description);
    entry.DateText.Assign(date);
    entry.Path = "/nonexistent/" + description + ".BUL";
  }

  static void AddBulletins(int count) {
    for (int i = 1; i <= count; ++i) {
      AddBulletin("Bulletin " + std::to_string(i), "01/02/1995");
    }
  }
};

TEST_F(MenuTest, DrawsTheFrameTitleRowsAndExitRowForACaller) {
  Catalogue.Title = "Harbour";
  AddBulletin(std::string(47, 'D'), "12/09/1995");
  AddBulletin("Rules", "01/02/1994");
  pc::SimInject(1, "b");
  RunMenu();

  // Each shade is 8 characters and 2 blanks. With the 7 letters of the title that makes 27 of the
  // 71 columns inside the frame and leaves 22 on either side.
  const std::string shadeLeft = "\xB0\xB0\xB1\xB1\xB2\xB2\xDB\xDB  ";
  const std::string shadeRight = "  \xDB\xDB\xB2\xB2\xB1\xB1\xB0\xB0";
  const std::vector<std::string> lines = Lines(Sent());
  ASSERT_EQ(lines.size(), 16u);
  const std::vector<std::string> expected = {
      " ",
      " ",
      " ",
      " ",
      Border('\xC9', '\xBB'),
      "   \xBA " + Blanks(22) + shadeLeft + "Harbour" + shadeRight + Blanks(22) + "\xBA",
      Border('\xCC', '\xB9'),
      "   \xBA  A    " + std::string(47, 'D') + Blanks(3) + "12/09/1995" + Blanks(5) + "\xBA",
      "   \xBA  B    Rules" + Blanks(45) + "01/02/1994" + Blanks(5) + "\xBA",
      "   \xBA  " + Blanks(70) + "\xBA",
      "   \xBA  X    Exit to the BBS" + Blanks(50) + "\xBA",
      Border('\xCC', '\xB9'),
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i], expected[i]);
  }
  // The footer: the help text centred between the frame, 77 wide like every row.
  const std::string& footer = lines[12];
  ASSERT_EQ(footer.size(), 77u);
  EXPECT_EQ(footer.substr(0, 5), "   \xBA ");
  EXPECT_EQ(footer.back(), '\xBA');
  const std::string inside = footer.substr(5, 71);
  const std::size_t left = inside.find_first_not_of(' ');
  const std::size_t right = 71 - (inside.find_last_not_of(' ') + 1);
  EXPECT_EQ(inside.substr(left, 71 - left - right), FooterText.View());
  // The blanks to share can be odd in number, so the sides may differ by one; the smaller is taken
  // from the larger because the type is unsigned.
  EXPECT_LE(left > right ? left - right : right - left, 1u);

  EXPECT_EQ(lines[13], Border('\xC8', '\xBC'));
  EXPECT_EQ(lines[14], " Selection:b");
  EXPECT_EQ(lines[15], "");
  EXPECT_EQ(SelectedBulletin, 2);
  EXPECT_FALSE(QuitRequested);
}

// Without a title the shades and their blanks take 20 of the 71 columns; of the 51 left, 25 go to
// the left and 26 to the right.
TEST_F(MenuTest, EmptyTitleLeavesTheShadesFourBlanksApart) {
  pc::SimInject(1, "x");
  RunMenu();
  const std::vector<std::string> lines = Lines(Sent());
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[5], "   \xBA " + Blanks(25) + "\xB0\xB0\xB1\xB1\xB2\xB2\xDB\xDB" + Blanks(4) +
                          "\xDB\xDB\xB2\xB2\xB1\xB1\xB0\xB0" + Blanks(26) + "\xBA");
}

TEST_F(MenuTest, SelectionRule) {
  struct Case {
    int Bulletins;
    std::string Keys;
    std::string Echo;  // what follows " Selection:"
    int Selected;
    bool Quit;
  };
  // Each row ends in a key the menu takes, or RunMenu would go on waiting. In the fifth row six
  // keys are passed over before b.
  const Case cases[] = {
      {2, "a", "a", 1, false},
      {2, "B", "B", 2, false},
      {2, "x", "x", 0, true},
      {2, "X", "X", 0, true},
      // A letter beyond the last row, a digit, Enter and other keys are not taken or echoed.
      {2, "c1\r?Z b", "b", 2, false},
      {0, "a\rX", "X", 0, true},
      {23, "w", "w", 23, false},
      {23, "W", "W", 23, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Keys);
    Catalogue = BulletinCatalogue{};
    AddBulletins(c.Bulletins);
    QuitRequested = false;
    SelectedBulletin = 0;
    pc::SimInject(1, c.Keys);
    RunMenu();
    const std::string wire = Sent();
    EXPECT_EQ(wire.substr(wire.rfind(" Selection:")), " Selection:" + c.Echo + "\r\n");
    EXPECT_EQ(SelectedBulletin, c.Selected);
    EXPECT_EQ(QuitRequested, c.Quit);
    EXPECT_FALSE(Door.VisitEnded);
  }
}

TEST_F(MenuTest, TwentyThreeBulletinsTakeTheLettersAToW) {
  AddBulletins(23);
  pc::SimInject(1, "x");
  RunMenu();
  const std::vector<std::string> lines = Lines(Sent());
  // Two bulletins make 16 items, so 23 make 21 more. X, the 24th letter, stays free for the exit
  // row, which is item 31, after the 23 rows and a blank one.
  ASSERT_EQ(lines.size(), 16u + 21u);
  for (int row = 1; row <= 23; ++row) {
    EXPECT_EQ(lines[6 + row].substr(0, 7), std::string("   \xBA  ") + static_cast<char>('@' + row));
  }
  EXPECT_EQ(lines[31].substr(6, 20), "X    Exit to the BBS");
}

TEST_F(MenuTest, ColoursOnTheWireForAnAnsiCaller) {
  Door.AnsiEnabled = true;
  Catalogue.Title = "T";
  AddBulletin("News", "03/05/1994");
  pc::SimInject(1, "a");
  RunMenu();
  const std::vector<Piece> pieces = ColourPieces(Sent());

  auto colourOf = [&](const std::string& text) {
    for (const Piece& piece : pieces) {
      if (piece.Text.find(text) != std::string::npos) {
        return piece.Colour;
      }
    }
    // Not -1, which stands for text before the first colour sequence.
    return -2;
  };
  EXPECT_EQ(colourOf("\xC9\xCD"), Door.BlueColour);
  EXPECT_EQ(colourOf("\xB0\xB0\xB1\xB1"), Door.YellowColour);
  EXPECT_EQ(colourOf("    News"), Door.GreenColour);
  EXPECT_EQ(colourOf("    Exit to the BBS"), Door.GreenColour);
  EXPECT_EQ(colourOf(FooterText.Str()), Door.MagentaColour);
  EXPECT_EQ(colourOf(" Selection:"), Door.CyanColour);

  // The bulletin row: frame in blue, the letter in yellow, the text in green, frame in blue.
  std::size_t letter = 0;
  // Looks for the piece that is exactly "A": the letter has a colour of its own, so its neighbours
  // in the list are the frame before it and the text after it.
  while (letter < pieces.size() && pieces[letter].Text != "A") {
    ++letter;
  }
  ASSERT_LT(letter + 2, pieces.size());
  EXPECT_EQ(pieces[letter].Colour, Door.YellowColour);
  EXPECT_EQ(pieces[letter - 1].Colour, Door.BlueColour);
  EXPECT_EQ(pieces[letter - 1].Text.substr(pieces[letter - 1].Text.size() - 6), "   \xBA  ");
  EXPECT_EQ(pieces[letter + 1].Colour, Door.GreenColour);
  EXPECT_EQ(pieces[letter + 2].Colour, Door.BlueColour);
  EXPECT_EQ(pieces[letter + 2].Text.substr(0, 3), "\xBA\r\n");
}

TEST_F(MenuTest, LocalModeShowsExitTavlinOnTheLocalScreenOnly) {
  Door.LocalMode = true;
  AddBulletin("Local news", "03/05/1994");
  pc::PushKeys("a");
  RunMenu();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(SelectedBulletin, 1);
  const std::string screen = Screen();
  EXPECT_NE(screen.find("   \xBA  A    Local news"), std::string::npos);
  EXPECT_NE(screen.find("   \xBA  X    Exit Tavlin" + Blanks(54) + "\xBA"), std::string::npos);
  EXPECT_EQ(screen.find("Exit to the BBS"), std::string::npos);
  EXPECT_NE(screen.find(" Selection:a"), std::string::npos);
}

TEST_F(MenuTest, AVisitAlreadyEndedStillDrawsTheMenuAndQuits) {
  AddBulletins(2);
  Door.VisitEnded = true;
  SelectedBulletin = 2;
  pc::SimInject(1, "a");
  RunMenu();
  const std::vector<std::string> lines = Lines(Sent());
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[13], Border('\xC8', '\xBC'));
  // The waiting key is not echoed once the visit has ended, yet the selection line is still ended.
  EXPECT_EQ(lines[14], " Selection:");
  EXPECT_TRUE(QuitRequested);
}

TEST_F(MenuTest, HangUpWhileTheMenuWaitsQuits) {
  AddBulletins(2);
  // The carrier drops the first time the menu idles, so the wait itself has to notice it; the hook
  // is removed afterwards so that later tests keep their carrier.
  pc::SetIdleHook([] { pc::SimSetCarrier(1, false); });
  RunMenu();
  pc::SetIdleHook({});
  EXPECT_TRUE(Door.VisitEnded);
  EXPECT_TRUE(QuitRequested);
  EXPECT_EQ(SelectedBulletin, 0);
}

}  // namespace
}  // namespace tavlin
