// The local screen: an 80x25 PC text console kept in memory, drawn on the sysop's terminal
// when there is one (see terminal.h). The keyboard buffer is in key_buffer.h.
//
// Coordinates are 1-based. A text window is a rectangle of the screen in absolute columns
// and rows; the cursor is kept in absolute position and reported relative to the window.
// The attribute of a cell is background * 16 + foreground, as on the PC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlin::pc {

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

struct Cell {
  std::uint8_t Glyph = ' ';
  std::uint8_t Attribute = 0x07;
};

struct TextWindow {
  int Left = 1;
  int Top = 1;
  int Right = ScreenColumns;
  int Bottom = ScreenRows;
};

// Screen row r (1-based) is stored at row RowSlot[r - 1] of Cells: a window as wide as the
// screen scrolls by renumbering its rows, not by moving their cells.
constexpr std::array<std::uint8_t, ScreenRows> RowsInOrder = [] {
  std::array<std::uint8_t, ScreenRows> rows{};
  for (std::size_t row = 0; row < rows.size(); ++row) {
    rows[row] = static_cast<std::uint8_t>(row);
  }
  return rows;
}();

struct TextConsole {
  // The cells row by row in storage order, not screen order: read a screen row through
  // RowCells.
  std::array<Cell, static_cast<std::size_t>(ScreenColumns) * ScreenRows> Cells{};
  std::array<std::uint8_t, ScreenRows> RowSlot = RowsInOrder;
  TextWindow Window{};
  int CursorColumn = 1;  // absolute
  int CursorRow = 1;     // absolute
  std::uint8_t Attribute = 0x07;
  std::uint32_t Bells = 0;        // bells sounded so far
  std::uint64_t ChangeCount = 0;  // grows at every change; the renderer compares it
};

// The 80 cells of absolute screen row `row` (1..25), left to right.
inline Cell* RowCells(TextConsole& screen, int row) {
  return screen.Cells.data() + static_cast<std::size_t>(screen.RowSlot[row - 1]) * ScreenColumns;
}
inline const Cell* RowCells(const TextConsole& screen, int row) {
  return screen.Cells.data() + static_cast<std::size_t>(screen.RowSlot[row - 1]) * ScreenColumns;
}

// The one local screen.
TextConsole& Console();
// Back to the state at power-on: blank screen, whole-screen window, light grey on black.
void ResetConsole();

void TextColour(int colour);      // foreground 0..15
void TextBackground(int colour);  // background 0..7
// Writes bytes at the cursor: 7 sounds the bell, 8 moves one column left but not past the
// window's left edge, 13 returns to the window's left edge, 10 moves down a line and scrolls
// the window at its bottom; every other byte is shown as its glyph in the current colours,
// wrapping at the window's right edge.
void ConsoleWrite(std::string_view bytes);
void ConsoleWriteLine();           // CR LF
void ClearWindow();                // blanks in the current colours, cursor to the window's top left
void ClearToEndOfLine();           // from the cursor to the window's right edge
void GotoXY(int column, int row);  // relative to the window; outside it nothing happens
int WhereX();                      // cursor column relative to the window
int WhereY();                      // cursor row relative to the window
void SetWindow(int left, int top, int right, int bottom);  // absolute; cursor to its top left

// For tests and the renderer: the 80 glyph bytes of an absolute row, and one cell.
std::string ConsoleRowText(int row);
Cell ConsoleCell(int column, int row);

}  // namespace tavlin::pc
