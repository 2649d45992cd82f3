// The bulletin menu: a box of code page 437 frame characters with the title, one lettered row
// per bulletin, the exit row and a line of help, then one key from the caller.
#include "app/menu.h"

#include <cstdint>
#include <string_view>

#include "app/box.h"
#include "app/catalogue.h"
#include "app/door_app.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/output.h"
#include "support/short_string.h"
#include "support/text.h"

namespace tavlin {

ShortString<70> FooterText("Press the letter of a bulletin, or X to exit");

namespace {

// The title's shade pieces (code page 437): light to full on the left, full to light on the
// right.
constexpr std::string_view LeftShade = "\xB0\xB0\xB1\xB1\xB2\xB2\xDB\xDB  ";
constexpr std::string_view RightShade = "  \xDB\xDB\xB2\xB2\xB1\xB1\xB0\xB0";

constexpr std::string_view RowStart = "   \xBA  ";  // three blanks, the frame, two blanks

constexpr char ExitLetter = 'X';

// A row that holds one text centred in the box, after a blank, in the given colour.
void WriteCentredRow(std::uint8_t colour, std::string_view text) {
  ShortString<80> piece(" ");
  piece.Append(CentreText(text, 71).View());
  DoorWriteBlue(BoxFrameStart);
  DoorWrite(colour, piece);
  DoorWriteBlueLine(BoxClosingFrame);
}

void WriteTitleRow() {
  ShortString<80> framed(LeftShade);
  framed.Append(Catalogue.Title.View());
  framed.Append(RightShade);
  WriteCentredRow(Door.YellowColour, framed);
}

void WriteBulletinRow(int row) {
  const BulletinEntry& entry = Catalogue.Entries[row];
  ShortString<80> text("    ");
  text.Append(PadRight(entry.Description, 50).View());
  text.Append(entry.DateText.View());
  const char letter = static_cast<char>('A' + row - 1);
  DoorWriteBlue(RowStart);
  DoorWriteYellow(std::string_view(&letter, 1));
  DoorWriteGreen(PadRight(text, 69));
  DoorWriteBlueLine(BoxClosingFrame);
}

void WriteBlankRow() {
  DoorWriteBlue(RowStart);
  DoorWriteGreen(PadRight("", 70));
  DoorWriteBlueLine(BoxClosingFrame);
}

void WriteExitRow() {
  DoorWriteBlue(RowStart);
  DoorWriteYellow(std::string_view(&ExitLetter, 1));
  DoorWriteGreen(PadRight(Door.LocalMode ? "    Exit Tavlin" : "    Exit to the BBS", 69));
  DoorWriteBlueLine(BoxClosingFrame);
}

void WriteFooterRow() {
  WriteCentredRow(Door.MagentaColour, FooterText);
}

}  // namespace

void RunMenu() {
  ShortString<255> validKeys("Xx");
  ShortString<255> answer;

  for (int i = 0; i < 3; ++i) {
    DoorWriteBlueLine(" ");
  }
  DoorWriteBlueLine(" ");
  DoorWriteBlueLine(BoxBorderLine(BoxTopLeft, BoxTopRight));
  WriteTitleRow();
  DoorWriteBlueLine(BoxBorderLine(BoxLeftTee, BoxRightTee));

  // The catalogue holds no more rows than have a letter of their own before the exit row's X.
  const int count =
      Catalogue.Count < 0 ? 0 : (Catalogue.Count > MaxBulletins ? MaxBulletins : Catalogue.Count);
  for (int row = 1; row <= count; ++row) {
    WriteBulletinRow(row);
    validKeys.Append(static_cast<char>(64 + row));
    validKeys.Append(static_cast<char>(96 + row));
  }

  WriteBlankRow();
  WriteExitRow();
  DoorWriteBlueLine(BoxBorderLine(BoxLeftTee, BoxRightTee));
  WriteFooterRow();
  DoorWriteBlueLine(BoxBorderLine(BoxBottomLeft, BoxBottomRight));
  DoorWriteCyan(" Selection:");

  DoorReadInput(validKeys, false, answer, 0);
  DoorNewLine();

  const char key = answer.Empty() ? '\0' : UpperCase(answer[0]);
  if (Door.VisitEnded || key == ExitLetter) {
    QuitRequested = true;
    return;
  }
  const int row = key - 64;
  // The input hands back only keys of the valid-key text; anything else is no choice, and the
  // main loop draws the menu again instead of showing an earlier bulletin.
  SelectedBulletin = static_cast<std::int16_t>(row >= 1 && row <= count ? row : 0);
}

}  // namespace tavlin
