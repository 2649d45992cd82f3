// The sysop's two status lines: rows 24 and 25 of the local screen, dark grey on light grey.
// Drawing them leaves door output in rows 1 to 23 for the rest of the run.
#include "door/status.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "door/door_state.h"
#include "platform/local/console.h"
#include "support/short_string.h"
#include "support/text.h"

namespace tavlin {

namespace {

constexpr int StatusTop = 24;
constexpr int StatusBottom = 25;
constexpr int MainBottom = 23;
constexpr int StatusText = 8;        // dark grey
constexpr int StatusBackground = 7;  // light grey
// A name or location is cut before the last column: writing into it would wrap the cursor
// and, on the bottom line, scroll the two-line window.
constexpr std::size_t WidestField = pc::ScreenColumns - 1;

void WriteAt(int column, int line, std::string_view text) {
  pc::GotoXY(column, line);
  pc::ConsoleWrite(text);
}

void WriteLabelled(int column, int line, std::string_view label, std::uint32_t number) {
  ShortString<40> text(label);
  char digits[12];
  const auto converted = std::to_chars(std::begin(digits), std::end(digits), number);
  text.Append(std::string_view(digits, static_cast<std::size_t>(converted.ptr - digits)));
  WriteAt(column, line, text.View());
}

void WriteClearedLine(int line, std::string_view text) {
  WriteAt(1, line, text.substr(0, WidestField));
  pc::ClearToEndOfLine();
}

}  // namespace

void DrawStatusLines() {
  const int column = pc::WhereX();
  const int row = pc::WhereY();

  pc::SetWindow(1, StatusTop, pc::ScreenColumns, StatusBottom);
  pc::TextColour(StatusText);
  pc::TextBackground(StatusBackground);

  WriteClearedLine(1, Door.UserName.View());
  WriteLabelled(31, 1, "Level=", Door.SecurityLevel);
  WriteLabelled(45, 1, "Baud=", Door.BaudRate);
  WriteAt(62, 1, Door.AnsiEnabled ? "Graphics=On" : "Graphics=Off");

  WriteClearedLine(2, Door.UserLocation.View());
  ShortString<40> minutes("Min's Left=");
  minutes.Append(IntToText(Door.MinutesLeft).View());
  WriteAt(31, 2, minutes.View());
  WriteAt(62, 2, "Alt-H= Hangup");

  // Output that had reached rows 24 or 25 before the first drawing goes on from the bottom
  // row of the output window.
  pc::SetWindow(1, 1, pc::ScreenColumns, MainBottom);
  pc::GotoXY(std::clamp(column, 1, pc::ScreenColumns), std::clamp(row, 1, MainBottom));
  pc::TextColour(15);
  pc::TextBackground(0);
  Door.CurrentColour = NoColourKnown;
}

}  // namespace tavlin
