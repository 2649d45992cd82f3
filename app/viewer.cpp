// The bulletin viewer. A bulletin is a code page 437 text file: line 1 is its description,
// every later line that starts with "|" is a control line (colour, centring, indent), every
// other line is shown. A line written in UTF-8 reaches the viewer in code page 437 (the text
// reader turns it). The file is streamed line by line, so a bulletin of any size is shown
// in the same memory.
#include "app/viewer.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "app/box.h"
#include "app/catalogue.h"
#include "app/door_app.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/output.h"
#include "platform/host/exit.h"
#include "support/share.h"
#include "support/short_string.h"
#include "support/text.h"
#include "support/text_file.h"

namespace tavlin {

namespace {

constexpr char ControlMark = '|';
constexpr std::uint8_t Backspace = 8;
constexpr int PromptWidth = 42;

// The shade pieces of the header box (code page 437).
constexpr std::string_view LeftShade = "  \xB0\xB1";
constexpr std::string_view RightShade = "\xB1\xB0  ";

// The state of one showing.
struct Showing {
  char ColourLetter = 'G';
  int Indent = 0;  // 0..99
  bool Centred = false;
};

bool ListingStopped = false;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The colour of a colour letter; a letter that names no colour gives none.
bool LetterColour(char letter, std::uint8_t& colour) {
  switch (UpperCase(letter)) {
    case 'B':
      colour = Door.BlueColour;
      return true;
    case 'C':
      colour = Door.CyanColour;
      return true;
    case 'G':
      colour = Door.GreenColour;
      return true;
    case 'M':
      colour = Door.MagentaColour;
      return true;
    case 'R':
      colour = Door.RedColour;
      return true;
    case 'W':
      colour = Door.WhiteColour;
      return true;
    case 'Y':
      colour = Door.YellowColour;
      return true;
    default:
      return false;
  }
}

// Position 2 a colour letter, position 3 centring or the first digit of the indent,
// position 4 the indent's second digit; anything after that is ignored.
void ApplyControlLine(std::string_view line, Showing& showing) {
  std::uint8_t colour = 0;
  if (line.size() >= 2 && LetterColour(line[1], colour)) {
    showing.ColourLetter = UpperCase(line[1]);
  }
  if (line.size() < 3) {
    return;
  }
  const char third = line[2];
  if (third == 'C' || third == 'c') {
    showing.Centred = true;
  } else if (IsDigit(third)) {
    const bool twoDigits = line.size() >= 4 && IsDigit(line[3]);
    showing.Indent = static_cast<int>(TextToInt(line.substr(2, twoDigits ? 2 : 1)));
    showing.Centred = false;
  }
}

// The line as shown: as it is, or centred or indented in room (cut at 80).
std::string_view LaidOut(const ShortString<80>& line, const Showing& showing,
                         ShortString<80>& room) {
  if (showing.Centred) {
    room = CentreText(line, 79);
    return room.View();
  }
  if (showing.Indent == 0) {
    return line.View();
  }
  room.Clear();
  for (int i = 0; i < showing.Indent; ++i) {
    room.Append(' ');
  }
  room.Append(line);
  return room.View();
}

void WriteHeader(std::string_view description) {
  DoorWriteBlueLine(" ");
  DoorWriteBlueLine(BoxBorderLine(BoxTopLeft, BoxTopRight));
  DoorWriteBlue(BoxFrameStart);
  DoorWriteYellow(LeftShade);
  DoorWriteWhite(CentreText(description, 64));
  DoorWriteYellow(RightShade);
  DoorWriteBlueLine(BoxClosingFrame);
  DoorWriteBlueLine(BoxBorderLine(BoxBottomLeft, BoxBottomRight));
  DoorWriteBlueLine(" ");
}

// Asked while the reader skips the rest of a long line: a break (SIGTERM, Ctrl-Break) ends
// the door at once, a hang-up ends the visit, and once the caller is gone the reading stops.
bool KeepReading() {
  pc::CheckBreak();
  CheckCarrier();
  return !CallerGone();
}

void WaitForAnyKey(ShortString<255>& answer) {
  DoorReadInput("", true, answer, 0);
}

}  // namespace

void CountPageLine(std::int16_t& pageCounter) {
  ++pageCounter;
  if (pageCounter >= Door.ScreenLines - 2) {
    PagePrompt();
    pageCounter = 0;
  }
}

void PagePrompt() {
  ShortString<255> answer;
  DoorWriteMagenta(" Press Enter to Continue or (Q) to Quit:");
  WaitForAnyKey(answer);
  if (!answer.Empty() && UpperCase(answer[0]) == 'Q') {
    ListingStopped = true;
  }
  // Back over the prompt and its echo, blank it, and back again: the next line overwrites it.
  const char backspace = static_cast<char>(Backspace);
  for (int i = 0; i < PromptWidth; ++i) {
    DoorWriteBlue(std::string_view(&backspace, 1));
  }
  for (int i = 0; i < PromptWidth - 1; ++i) {
    DoorWriteBlue(" ");
  }
  for (int i = 0; i < PromptWidth; ++i) {
    DoorWriteBlue(std::string_view(&backspace, 1));
  }
}

void EndPrompt() {
  ShortString<255> answer;
  DoorWriteMagenta(" Press Enter to Continue :");
  WaitForAnyKey(answer);
  DoorNewLine();
}

void ShowBulletin() {
  DoorClearScreen();
  Showing showing;

  if (SelectedBulletin < 1 || SelectedBulletin > Catalogue.Count) {
    return;
  }
  const BulletinEntry& entry = Catalogue.Entries[SelectedBulletin];

  TextFile file;
  file.Utf8Lines = true;
  file.SkipCheck = KeepReading;
  if (!OpenShared(entry.Path, file)) {
    std::string message = entry.Path;
    message += ".BUL file not Found Notify Sysop";
    DoorWriteRedLine(message);
    return;
  }

  TextSkipLine(file);  // the description, shown in the header
  ListingStopped = false;
  WriteHeader(entry.Description);

  std::int16_t pageCounter = 3;
  ShortString<80> line;
  ShortString<80> laidOut;
  while (!ListingStopped) {
    // Once the visit is over and the caller out of reach, what is left reaches no one.
    if (CallerGone() || TextEof(file)) {
      break;
    }
    TextReadLine(file, line);
    if (!line.Empty() && line[0] == ControlMark) {
      ApplyControlLine(line, showing);
      continue;
    }
    std::uint8_t colour = Door.GreenColour;
    LetterColour(showing.ColourLetter, colour);
    DoorWriteLine(colour, LaidOut(line, showing, laidOut));
    CountPageLine(pageCounter);
  }

  if (pageCounter != 0 && !ListingStopped) {
    EndPrompt();
  }
  TextClose(file);
}

}  // namespace tavlin
