/*
 * Checks how a bulletin is shown: the header box, the page and end prompts, the control lines that
 * begin with a bar, and what happens when the file is missing or the caller goes. The fixture
 * writes NEWS.BUL and enters it as row 1 of the global Catalogue by hand, so the description in
 * the header comes from the test, not from the file. Keys are queued before ShowBulletin, and the
 * bytes the caller received are then compared. Show and Transcript turn a plain caller's bytes
 * into a list of text lines and prompt marks; tests with colours read the raw bytes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/door_app.h"
#include "app/viewer.h"
#include "door/door_state.h"
#include "platform/line/sim_line.h"
#include "platform/local/console.h"
#include "support/text.h"
#include "tests/door_io_fixture.h"
#include "tests/temp_dir.h"

namespace tavlin {
namespace {

const std::string PagePromptText = " Press Enter to Continue or (Q) to Quit:";
const std::string EndPromptText = " Press Enter to Continue :";
// The prompt is 40 columns wide and an echoed key adds one, so 41 blanks cover both. The same
// bytes are expected with and without an echo, and 42 backspaces reach the left edge either way.
const std::string Erasure = std::string(42, '\b') + std::string(41, ' ') + std::string(42, '\b');

std::string Blanks(std::size_t count) {
  return std::string(count, ' ');
}

// What a plain caller received from one showing, after the clear and the header: each text
// line as itself, a page prompt as "<P>" (its echo, if any, as "<P:key>"), the end prompt as
// "<E>". A page prompt must be followed by its exact erasure.
std::vector<std::string> Transcript(const std::string& wire) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < wire.size()) {
    if (wire.compare(at, PagePromptText.size(), PagePromptText) == 0) {
      at += PagePromptText.size();
      std::string item = "<P>";
      // The erasure begins with a backspace, so another byte here is the echoed key.
      if (at < wire.size() && wire[at] != '\b') {
        item = std::string("<P:") + wire[at++] + ">";
      }
      // Stops at once, since what follows a wrong erasure could be misread as text; the mark makes
      // the comparison fail.
      if (wire.compare(at, Erasure.size(), Erasure) != 0) {
        items.push_back("<bad erasure>");
        return items;
      }
      at += Erasure.size();
      items.push_back(item);
    } else if (wire.compare(at, EndPromptText.size(), EndPromptText) == 0) {
      at += EndPromptText.size();
      const std::size_t end = wire.find("\r\n", at);
      items.push_back("<E>" + wire.substr(at, end - at));
      at = end == std::string::npos ? wire.size() : end + 2;
    } else {
      // With no line end left, npos minus at makes substr take the rest, and the loop then stops.
      const std::size_t end = wire.find("\r\n", at);
      items.push_back(wire.substr(at, end - at));
      at = end == std::string::npos ? wire.size() : end + 2;
    }
  }
  return items;
}

// Gives the lines L1, L2 and so on; the list is empty when to is below from, as for a bulletin
// with no text lines.
std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i <= to; ++i) {
    lines.push_back("L" + std::to_string(i));
  }
  return lines;
}

class ViewerTest : public DoorIoTest {
 protected:
  void SetUp() override {
    DoorIoTest::SetUp();
    Catalogue = BulletinCatalogue{};
    QuitRequested = false;
    SelectedBulletin = 0;
  }

  // Writes a bulletin (lines joined by CR LF) and makes it row 1, the selected row.
  void Bulletin(const std::vector<std::string>& lines, const std::string& description = "News") {
    std::string bytes;
    for (const std::string& line : lines) {
      bytes += line + "\r\n";
    }
    BulletinRaw(bytes, description);
  }

  // Writes the bytes as they are, for tests that need other line ends. The file name stays the
  // same, so a later case replaces the earlier bulletin.
  void BulletinRaw(const std::string& bytes, const std::string& description = "News") {
    const std::string path = dir_.Write("NEWS.BUL", bytes);
    Catalogue.Count = 1;
    Catalogue.Entries[1].Path = path;
    Catalogue.Entries[1].Description.Assign(description);
    SelectedBulletin = 1;
  }

  // Shows the bulletin and returns what followed the clear and the five header lines.
  std::vector<std::string> Show() {
    ShowBulletin();
    std::string wire = Sent();
    EXPECT_EQ(wire.substr(0, 7), "\x1b[2J\x1b[H");
    // Starts after the seven bytes of the clear and passes five line ends; with fewer than five
    // the result is an empty list.
    std::size_t at = 7;
    for (int i = 0; i < 5 && at != std::string::npos; ++i) {
      at = wire.find("\r\n", at);
      at = at == std::string::npos ? at : at + 2;
    }
    return at == std::string::npos ? std::vector<std::string>{} : Transcript(wire.substr(at));
  }

  TempDir dir_{"viewer"};
};

TEST_F(ViewerTest, HeaderBoxHoldsTheCentredDescription) {
  // The middle of the box is 64 columns. The 11 characters of the description leave 53, shared as
  // 26 on the left and 27 on the right. The file's first line does not appear.
  Bulletin({"ignored first line"}, "Weekly news");
  pc::SimInject(1, "\r");
  ShowBulletin();
  const std::string wire = Sent();
  const std::string expected = "\x1b[2J\x1b[H \r\n   \xC9" + std::string(72, '\xCD') +
                               "\xBB\r\n   \xBA  \xB0\xB1" + Blanks(26) + "Weekly news" +
                               Blanks(27) + "\xB1\xB0  \xBA\r\n   \xC8" + std::string(72, '\xCD') +
                               "\xBC\r\n \r\n" + EndPromptText + "\r\n";
  EXPECT_EQ(wire, expected);
}

TEST_F(ViewerTest, PagePromptsAfterTheNineteenthLineThenEveryTwentyTwo) {
  struct Case {
    int TextLines;
    std::vector<std::string> Expected;
  };
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  // The 5 header lines and 19 text lines fill 24 rows and leave the 25th for the prompt. A
  // bulletin that ends exactly at a page prompt, after 19 or 19+22 = 41 lines, gets no end prompt
  // as well.
  const Case cases[] = {
      {0, {"<E>"}},
      {1, {"L1", "<E>"}},
      {19, join({Numbered(1, 19), {"<P>"}})},
      {20, join({Numbered(1, 19), {"<P>"}, Numbered(20, 20), {"<E>"}})},
      {41, join({Numbered(1, 19), {"<P>"}, Numbered(20, 41), {"<P>"}})},
      {42, join({Numbered(1, 19), {"<P>"}, Numbered(20, 41), {"<P>"}, {"L42", "<E>"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.TextLines);
    std::vector<std::string> lines = {"Description"};
    const std::vector<std::string> text = Numbered(1, c.TextLines);
    lines.insert(lines.end(), text.begin(), text.end());
    Bulletin(lines);
    // One Enter for each prompt, so that none is left over for the next case.
    std::string keys;
    // Text lines begin with L, so an item that begins with < is a prompt and needs a key.
    for (const std::string& item : c.Expected) {
      if (item[0] == '<') {
        keys += '\r';
      }
    }
    pc::SimInject(1, keys);
    EXPECT_EQ(Show(), c.Expected);
  }
}

// If control lines counted, the first prompt would come after L9, as nine pairs and one more bar
// line make 19.
TEST_F(ViewerTest, ControlLinesAreNeverShownNorCounted) {
  std::vector<std::string> lines = {"Description"};
  for (int i = 1; i <= 25; ++i) {
    lines.push_back("|Y");
    lines.push_back("L" + std::to_string(i));
  }
  Bulletin(lines);
  pc::SimInject(1, "\r\r");
  std::vector<std::string> expected = Numbered(1, 19);
  expected.push_back("<P>");
  for (const std::string& line : Numbered(20, 25)) {
    expected.push_back(line);
  }
  expected.push_back("<E>");
  EXPECT_EQ(Show(), expected);
}

TEST_F(ViewerTest, QuitAtThePagePromptStopsTheListing) {
  for (const char* key : {"q", "Q"}) {
    SCOPED_TRACE(key);
    std::vector<std::string> lines = {"Description"};
    const std::vector<std::string> text = Numbered(1, 30);
    lines.insert(lines.end(), text.begin(), text.end());
    Bulletin(lines);
    pc::SimInject(1, key);
    std::vector<std::string> expected = Numbered(1, 19);
    expected.push_back(std::string("<P:") + key + ">");
    EXPECT_EQ(Show(), expected);
    // Q ends this listing, with no end prompt, but does not ask the program to quit.
    EXPECT_FALSE(QuitRequested);
  }
}

TEST_F(ViewerTest, AnyOtherKeyAtThePagePromptGoesOn) {
  std::vector<std::string> lines = {"Description"};
  const std::vector<std::string> text = Numbered(1, 20);
  lines.insert(lines.end(), text.begin(), text.end());
  Bulletin(lines);
  // The n answers the page prompt and is echoed; the Enter answers the end prompt.
  pc::SimInject(1, "n\r");
  std::vector<std::string> expected = Numbered(1, 19);
  expected.insert(expected.end(), {"<P:n>", "L20", "<E>"});
  EXPECT_EQ(Show(), expected);
}

TEST_F(ViewerTest, TheNextLineIsWrittenOverThePromptOnTheLocalScreen) {
  std::vector<std::string> lines = {"Description"};
  const std::vector<std::string> text = Numbered(1, 20);
  lines.insert(lines.end(), text.begin(), text.end());
  Bulletin(lines);
  pc::SimInject(1, "\r\r");
  ShowBulletin();
  // The prompt stood on the row below L19, where L20 now is with nothing of the prompt left.
  EXPECT_NE(Screen().find("L20" + Blanks(77)), std::string::npos);
  EXPECT_EQ(Screen().find("Quit"), std::string::npos);
}

TEST_F(ViewerTest, ControlLinesSetColourCentringAndIndent) {
  Door.AnsiEnabled = true;
  struct Case {
    std::vector<std::string> Lines;  // after the description
    std::string Shown;               // the one text line as the caller sees it
    std::uint8_t Colour;
  };
  const std::string long80(80, 'z');
  const std::string long100 = std::string(80, 'a') + std::string(20, 'b');
  // After the bar comes a colour letter in either case, where another character keeps the colour,
  // and then C for centring or up to two digits for an indent: "|W123" gives 12. C in second place
  // is the colour cyan. Centring works in 79 columns, so abc gets 38 blanks on either side. An
  // indent of 99 fills the 80 columns, and nothing of abc is left.
  const Case cases[] = {
      {{"abc"}, "abc", Door.GreenColour},
      {{"|R", "abc"}, "abc", Door.RedColour},
      {{"|r", "abc"}, "abc", Door.RedColour},
      {{"|b", "abc"}, "abc", Door.BlueColour},
      {{"|c", "abc"}, "abc", Door.CyanColour},
      {{"|m", "abc"}, "abc", Door.MagentaColour},
      {{"|w", "abc"}, "abc", Door.WhiteColour},
      {{"|y", "abc"}, "abc", Door.YellowColour},
      {{"|R", "|g", "abc"}, "abc", Door.GreenColour},
      {{"|Y5", "abc"}, Blanks(5) + "abc", Door.YellowColour},
      {{"| 12", "abc"}, Blanks(12) + "abc", Door.GreenColour},
      {{"|W123", "abc"}, Blanks(12) + "abc", Door.WhiteColour},
      {{"|x7", "abc"}, Blanks(7) + "abc", Door.GreenColour},
      {{"|R99", "abc"}, Blanks(99).substr(0, 80), Door.RedColour},
      {{"|WC", "abc"}, Blanks(38) + "abc" + Blanks(38), Door.WhiteColour},
      {{"| c", "abc"}, Blanks(38) + "abc" + Blanks(38), Door.GreenColour},
      // A colour alone keeps the centring; a digit turns it off; a bad third character keeps it.
      {{"|GC", "|B", "abc"}, Blanks(38) + "abc" + Blanks(38), Door.BlueColour},
      {{"|GC", "|G3", "abc"}, Blanks(3) + "abc", Door.GreenColour},
      {{"|GC", "|Y-", "abc"}, Blanks(38) + "abc" + Blanks(38), Door.YellowColour},
      {{"|G4", "|GC", "|G!", "abc"}, Blanks(38) + "abc" + Blanks(38), Door.GreenColour},
      // The indent stays set under centring and comes back when a digit ends it.
      {{"|G4", "|C", "|G04", "abc"}, Blanks(4) + "abc", Door.GreenColour},
      // An empty line is a text line: blanks under an indent or centring.
      {{"|C", ""}, "", Door.CyanColour},
      {{"|G4", ""}, Blanks(4), Door.GreenColour},
      {{"|GC", ""}, Blanks(79), Door.GreenColour},
      // Lines are cut to 80 before they are indented or centred, and to 80 after an indent.
      {{"|G5", long80}, Blanks(5) + long80.substr(0, 75), Door.GreenColour},
      {{long100}, long100.substr(0, 80), Door.GreenColour},
      {{"|G2", long100}, Blanks(2) + long100.substr(0, 78), Door.GreenColour},
      {{"|GC", long100}, long100.substr(0, 79), Door.GreenColour},
      // Other bytes after the bar: no effect, the line still is not shown.
      {{"|", "|Z", "abc"}, "abc", Door.GreenColour},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& line : c.Lines) {
      trace += line.substr(0, 12) + " / ";
    }
    SCOPED_TRACE(trace);
    std::vector<std::string> lines = {"Description"};
    lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
    Bulletin(lines);
    pc::SimInject(1, "\r");
    ShowBulletin();
    const std::string wire = Sent();
    // The header ends in blue; the text line follows with its own colour sequence, if any.
    const std::string headerEnd = "\xBC\r\n \r\n";
    const std::size_t start = wire.find(headerEnd);
    ASSERT_NE(start, std::string::npos);
    std::string rest = wire.substr(start + headerEnd.size());
    const std::string sequence = Door.AnsiColourTable[c.Colour].Str();
    // The header left blue as the current colour, so a blue line brings no new sequence; in
    // another colour the sequence must come straight before the text.
    if (c.Colour != Door.BlueColour) {
      ASSERT_EQ(rest.substr(0, sequence.size()), sequence);
      rest = rest.substr(sequence.size());
    }
    EXPECT_EQ(rest.substr(0, rest.find("\r\n")), c.Shown);
  }
}

TEST_F(ViewerTest, FirstLineIsTheDescriptionEvenWithABar) {
  Door.AnsiEnabled = true;
  // Were "|RC" taken as a control line, abc would come out red and centred.
  Bulletin({"|RC", "abc"});
  pc::SimInject(1, "\r");
  ShowBulletin();
  const std::string wire = Sent();
  // The sequence stands directly before abc, so there can be no blanks of an indent or centring
  // between them.
  EXPECT_NE(wire.find(Door.AnsiColourTable[Door.GreenColour].Str() + "abc\r\n"), std::string::npos);
}

TEST_F(ViewerTest, EachShowingStartsGreenUncentredWithoutIndent) {
  // The first showing leaves red and centring set; the second uses a file without control lines,
  // so its colour and place must come from fresh settings.
  Bulletin({"Description", "|RC", "abc"});
  pc::SimInject(1, "\r");
  ShowBulletin();
  Bulletin({"Description", "abc"});
  Door.AnsiEnabled = true;
  Sent();
  pc::SimInject(1, "\r");
  ShowBulletin();
  EXPECT_NE(Sent().find(Door.AnsiColourTable[Door.GreenColour].Str() + "abc\r\n"),
            std::string::npos);
}

TEST_F(ViewerTest, LoneLineFeedsAndCtrlZEndTheContent) {
  // A lone LF, a lone CR and CR LF each end a line. Ctrl-Z ends the content even though bytes
  // follow it, so L4 is not shown and no empty line appears for it.
  BulletinRaw("Description\r\nL1\nL2\rL3\r\n\x1aL4\r\n");
  pc::SimInject(1, "\r");
  const std::vector<std::string> expected = {"L1", "L2", "L3", "<E>"};
  EXPECT_EQ(Show(), expected);
}

TEST_F(ViewerTest, AMissingFileGivesOneRedLineAndNoPrompt) {
  Door.AnsiEnabled = true;
  Catalogue.Count = 1;
  Catalogue.Entries[1].Path = dir_.Path() + "/GONE.BUL";
  Catalogue.Entries[1].Description.Assign("Gone");
  SelectedBulletin = 1;
  // No key is queued, because the message is followed by no prompt; the comparison of the full
  // output also shows that no header was drawn.
  ShowBulletin();
  EXPECT_EQ(Sent(), Door.AnsiColourTable[Door.ClearColour].Str() + "\x1b[2J\x1b[H" +
                        Door.AnsiColourTable[Door.RedColour].Str() + dir_.Path() +
                        "/GONE.BUL.BUL file not Found Notify Sysop\r\n");
}

TEST_F(ViewerTest, AnEndedVisitRunsToTheEndWithoutWaiting) {
  std::vector<std::string> lines = {"Description"};
  const std::vector<std::string> text = Numbered(1, 50);
  lines.insert(lines.end(), text.begin(), text.end());
  Bulletin(lines);
  Door.VisitEnded = true;
  // Fifty lines fall into 19, 22 and 9. Both page prompts and the end prompt are still sent,
  // though no key is queued to answer them.
  std::vector<std::string> expected = Numbered(1, 19);
  expected.push_back("<P>");
  const std::vector<std::string> second = Numbered(20, 41);
  expected.insert(expected.end(), second.begin(), second.end());
  expected.push_back("<P>");
  const std::vector<std::string> third = Numbered(42, 50);
  expected.insert(expected.end(), third.begin(), third.end());
  expected.push_back("<E>");
  EXPECT_EQ(Show(), expected);
}

// Once the caller has hung up nothing read from the file could reach anyone: the showing
// ends at once (an ended visit with the caller still there runs on to the end, above).
TEST_F(ViewerTest, HangUpAtAPagePromptEndsTheShowing) {
  std::vector<std::string> lines = {"Description"};
  const std::vector<std::string> text = Numbered(1, 25);
  lines.insert(lines.end(), text.begin(), text.end());
  Bulletin(lines);
  // The carrier drops when the showing first waits, which is at the prompt after L19.
  pc::SetIdleHook([] { pc::SimSetCarrier(1, false); });
  ShowBulletin();
  pc::SetIdleHook({});
  EXPECT_TRUE(Door.VisitEnded);
  const std::string wire = Sent();
  EXPECT_NE(wire.find("L19\r\n"), std::string::npos);
  EXPECT_NE(wire.find("Carrier lost!"), std::string::npos);
  EXPECT_EQ(wire.find("L20\r\n"), std::string::npos);
  // The colon straight after the blank tells the end prompt from the page prompt, which has
  // already been sent.
  EXPECT_EQ(wire.find("Press Enter to Continue :"), std::string::npos);
}

}  // namespace
}  // namespace tavlin
