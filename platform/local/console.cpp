#include "platform/local/console.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/host/exit.h"
#include "platform/machine/utf8.h"

namespace tavlin::pc {
namespace {

TextConsole console;

Cell& At(int column, int row) {
  return RowCells(console, row)[column - 1];
}

void Changed() {
  ++console.ChangeCount;
}

// Cells as the screen's memory holds them: the glyph byte, then the attribute byte.
static_assert(sizeof(Cell) == 2 && offsetof(Cell, Glyph) == 0 && offsetof(Cell, Attribute) == 1);
constexpr bool CellsAsWords = std::endian::native == std::endian::little;

// count cells of the same glyph and attribute, four to a store where they can be.
void FillCells(Cell* cells, std::size_t count, Cell value) {
  std::size_t done = 0;
  if constexpr (CellsAsWords) {
    const std::uint64_t four = 0x0001000100010001ULL * (value.Glyph | (value.Attribute << 8U));
    for (; done + 4 <= count; done += 4) {
      std::memcpy(static_cast<void*>(cells + done), &four, sizeof four);
    }
  }
  for (; done < count; ++done) {
    cells[done] = value;
  }
}

// count glyph bytes in one attribute, spread to cells four at a time where they can be.
void PutGlyphs(Cell* cells, const char* glyphs, std::size_t count, std::uint8_t attribute) {
  std::size_t done = 0;
  if constexpr (CellsAsWords) {
    const std::uint64_t attributes = 0x0100010001000100ULL * attribute;
    for (; done + 4 <= count; done += 4) {
      std::uint32_t bytes = 0;
      std::memcpy(&bytes, glyphs + done, sizeof bytes);
      std::uint64_t word = bytes;
      word = (word | (word << 16U)) & 0x0000FFFF0000FFFFULL;
      word = (word | (word << 8U)) & 0x00FF00FF00FF00FFULL;
      word |= attributes;
      std::memcpy(static_cast<void*>(cells + done), &word, sizeof word);
    }
  }
  for (; done < count; ++done) {
    cells[done] = Cell{static_cast<std::uint8_t>(glyphs[done]), attribute};
  }
}

// Moves the window's rows up by one and blanks its bottom row in the current colours.
// A window as wide as the screen renumbers its rows: its top row's cells become the bottom row.
void ScrollWindowUp() {
  const TextWindow& w = console.Window;
  const auto width = static_cast<std::size_t>(w.Right) - static_cast<std::size_t>(w.Left) + 1;
  if (width == ScreenColumns) {
    std::uint8_t* slots = console.RowSlot.data() + (w.Top - 1);
    const std::uint8_t top = slots[0];
    std::memmove(slots, slots + 1, static_cast<std::size_t>(w.Bottom - w.Top));
    slots[w.Bottom - w.Top] = top;
  } else {
    for (int row = w.Top; row < w.Bottom; ++row) {
      std::memmove(&At(w.Left, row), &At(w.Left, row + 1), width * sizeof(Cell));
    }
  }
  FillCells(&At(w.Left, w.Bottom), width, Cell{' ', console.Attribute});
}

void LineFeed() {
  if (console.CursorRow < console.Window.Bottom) {
    ++console.CursorRow;
  } else {
    ScrollWindowUp();
  }
}

// The bytes that act instead of showing a glyph: 7, 8, 10 and 13.
constexpr std::uint32_t ActionBytes = (1U << 7) | (1U << 8) | (1U << 10) | (1U << 13);

bool IsAction(std::uint8_t byte) {
  return byte < 32 && ((ActionBytes >> byte) & 1U) != 0;
}

// How many of the first `limit` bytes of text show glyphs: the length of the run before the
// first action byte. Eight bytes are looked at together while none of them is below 14 (every
// action byte is).
std::size_t GlyphRun(const char* text, std::size_t limit) {
  std::size_t run = pc::SkipWordsNotBelow(text, 0, limit, 14);
  while (run < limit && !IsAction(static_cast<std::uint8_t>(text[run]))) {
    ++run;
  }
  return run;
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
  const char* next = bytes.data();
  const char* const end = next + bytes.size();
  while (next != end) {
    const TextWindow& w = console.Window;
    const int column = console.CursorColumn;
    const int room = w.Right - column + 1;
    const std::size_t run = room > 0
                                ? GlyphRun(next, std::min(static_cast<std::size_t>(room),
                                                          static_cast<std::size_t>(end - next)))
                                : 0;
    if (run == 0) {
      PutByte(static_cast<std::uint8_t>(*next));
      ++next;
      continue;
    }
    // A run of glyphs, as far as the window's right edge at most.
    Cell* cells = RowCells(console, console.CursorRow) + (column - 1);
    PutGlyphs(cells, next, run, console.Attribute);
    next += run;
    if (run == static_cast<std::size_t>(room)) {
      console.CursorColumn = w.Left;
      LineFeed();
    } else {
      console.CursorColumn = column + static_cast<int>(run);
    }
  }
  Changed();
}

void ConsoleWriteLine() {
  CheckBreak();
  console.CursorColumn = console.Window.Left;  // CR
  LineFeed();                                  // LF
  Changed();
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
