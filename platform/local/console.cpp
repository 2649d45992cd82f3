#include "platform/local/console.h"

#include <algorithm>
#include <cstring>

#include "platform/host/exit.h"

namespace tavlin::pc {
namespace {

TextConsole console;

Cell& At(int column, int row) {
  return console.Cells[static_cast<std::size_t>(row - 1) * ScreenColumns +
                       static_cast<std::size_t>(column - 1)];
}

void Changed() {
  ++console.ChangeCount;
}

// Moves the window's rows up by one and blanks its bottom row in the current colours.
// A window as wide as the screen moves as one block.
void ScrollWindowUp() {
  const TextWindow& w = console.Window;
  const auto width = static_cast<std::size_t>(w.Right) - static_cast<std::size_t>(w.Left) + 1;
  if (width == ScreenColumns) {
    Cell* top = &At(1, w.Top);
    std::memmove(top, top + ScreenColumns,
                 static_cast<std::size_t>(w.Bottom - w.Top) * ScreenColumns * sizeof(Cell));
  } else {
    for (int row = w.Top; row < w.Bottom; ++row) {
      std::memmove(&At(w.Left, row), &At(w.Left, row + 1), width * sizeof(Cell));
    }
  }
  std::fill_n(&At(w.Left, w.Bottom), width, Cell{' ', console.Attribute});
}

void LineFeed() {
  if (console.CursorRow < console.Window.Bottom) {
    ++console.CursorRow;
  } else {
    ScrollWindowUp();
  }
}

void PutByte(std::uint8_t byte) {
  TextWindow& w = console.Window;
  switch (byte) {
    case 7:
      ++console.Bells;
      return;
    case 8:
      if (console.CursorColumn > w.Left) {
        --console.CursorColumn;
      }
      return;
    case 13:
      console.CursorColumn = w.Left;
      return;
    case 10:
      LineFeed();
      return;
    default:
      break;
  }
  At(console.CursorColumn, console.CursorRow) = Cell{byte, console.Attribute};
  if (console.CursorColumn < w.Right) {
    ++console.CursorColumn;
  } else {
    console.CursorColumn = w.Left;
    LineFeed();
  }
}

// The exit path's messages ("Runtime error N", "^C") end up on the local screen.
void WriteLocalMessage(std::string_view line) {
  ConsoleWrite(line);
  ConsoleWriteLine();
}
const bool messagesShown = [] {
  SetLocalMessageHook(WriteLocalMessage);
  return true;
}();

}  // namespace

TextConsole& Console() {
  return console;
}

void ResetConsole() {
  const std::uint64_t changes = console.ChangeCount;
  console = TextConsole{};
  console.ChangeCount = changes + 1;
}

void TextColour(int colour) {
  console.Attribute = static_cast<std::uint8_t>((console.Attribute & 0x70) | (colour & 0x0F));
  Changed();
}

void TextBackground(int colour) {
  console.Attribute =
      static_cast<std::uint8_t>((console.Attribute & 0x0F) | ((colour & 0x07) << 4));
  Changed();
}

void ConsoleWrite(std::string_view bytes) {
  CheckBreak();
  if (bytes.empty()) {
    return;
  }
  for (char byte : bytes) {
    PutByte(static_cast<std::uint8_t>(byte));
  }
  Changed();
}

void ConsoleWriteLine() {
  ConsoleWrite("\r\n");
}

void ClearWindow() {
  const TextWindow& w = console.Window;
  for (int row = w.Top; row <= w.Bottom; ++row) {
    for (int column = w.Left; column <= w.Right; ++column) {
      At(column, row) = Cell{' ', console.Attribute};
    }
  }
  console.CursorColumn = w.Left;
  console.CursorRow = w.Top;
  Changed();
}

void ClearToEndOfLine() {
  for (int column = console.CursorColumn; column <= console.Window.Right; ++column) {
    At(column, console.CursorRow) = Cell{' ', console.Attribute};
  }
  Changed();
}

void GotoXY(int column, int row) {
  const TextWindow& w = console.Window;
  if (column < 1 || row < 1 || column > w.Right - w.Left + 1 || row > w.Bottom - w.Top + 1) {
    return;
  }
  console.CursorColumn = w.Left + column - 1;
  console.CursorRow = w.Top + row - 1;
  Changed();
}

int WhereX() {
  return console.CursorColumn - console.Window.Left + 1;
}

int WhereY() {
  return console.CursorRow - console.Window.Top + 1;
}

void SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > ScreenColumns || bottom > ScreenRows || left > right ||
      top > bottom) {
    return;
  }
  console.Window = TextWindow{left, top, right, bottom};
  console.CursorColumn = left;
  console.CursorRow = top;
  Changed();
}

std::string ConsoleRowText(int row) {
  std::string text;
  if (row < 1 || row > ScreenRows) {
    return text;
  }
  text.reserve(ScreenColumns);
  for (int column = 1; column <= ScreenColumns; ++column) {
    text.push_back(static_cast<char>(At(column, row).Glyph));
  }
  return text;
}

Cell ConsoleCell(int column, int row) {
  if (column < 1 || row < 1 || column > ScreenColumns || row > ScreenRows) {
    return Cell{};
  }
  return At(column, row);
}

}  // namespace tavlin::pc
