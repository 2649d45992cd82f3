// The text file reader shared by the drop file, the title file, the catalogue and the viewer.
//
// A line ends at a carriage return, a CR LF pair or a line feed alone. A Ctrl-Z (26) or the
// end of the file ends the readable content: the line it stands in ends there and every later
// line reads as empty. A line read into a ShortString<N> keeps its first N characters and the
// rest of it is skipped. The reader streams through a fixed buffer, so its memory stays the
// same whatever the size of the file or the length of a line.
//
// A reader with Utf8Lines set (the bulletins and the title file, which sysops write in UTF-8
// editors) takes a line that is valid UTF-8 and holds at least one multi-byte character as
// UTF-8 and gives it in code page 437: each character becomes its byte, and a character the
// page has no glyph for becomes "?". Every other line keeps its bytes, so code page 437 text,
// box drawings and ANSI art (which almost never form valid multi-byte UTF-8) read unchanged.
// The cut to N characters counts the characters the line gives.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "support/short_string.h"

namespace tavlin {

// Asked now and then while a line runs on past what is kept (about once per MB skipped):
// false stops the reading, and the file then reads as ended.
using TextSkipCheck = bool (*)();

struct TextFile {
  int Fd = -1;
  bool Locked = false;                // a shared lock is held (released by TextClose)
  bool AtEnd = false;                 // Ctrl-Z or the end of the file was reached
  bool Utf8Lines = false;             // UTF-8 lines are given in code page 437; kept across opens
  TextSkipCheck SkipCheck = nullptr;  // kept across opens; null: never asked
  std::size_t Position = 0;
  std::size_t Filled = 0;
  std::array<char, 8192> Buffer{};
};

// A plain read-only open of an existing file (no lock, no retries). False when it does not
// open or is not a file that can be read.
bool TextOpen(TextFile& file, const std::string& path);
// Takes over an open descriptor (used by the shared opening).
void TextAttach(TextFile& file, int fd, bool locked);
bool TextIsOpen(const TextFile& file);
// True when nothing readable is left before the end of the file or a Ctrl-Z.
bool TextEof(TextFile& file);
// Reads the next line, keeping at most `keep` characters (1..255) of it.
void TextReadLine(TextFile& file, char* out, std::size_t keep, std::size_t& length);
template <std::size_t N>
void TextReadLine(TextFile& file, ShortString<N>& line) {
  char bytes[N];
  std::size_t length = 0;
  TextReadLine(file, bytes, N, length);
  line.Assign(std::string_view(bytes, length));
}
// Reads the first `keep` characters (1..255) of the next line and no more of it: the file is
// left inside the line, for a reader that wants only its start and closes the file then.
void TextReadLineStart(TextFile& file, char* out, std::size_t keep, std::size_t& length);
template <std::size_t N>
void TextReadLineStart(TextFile& file, ShortString<N>& line) {
  char bytes[N];
  std::size_t length = 0;
  TextReadLineStart(file, bytes, N, length);
  line.Assign(std::string_view(bytes, length));
}
// Skips one line without keeping any of it.
void TextSkipLine(TextFile& file);
void TextClose(TextFile& file);

}  // namespace tavlin
