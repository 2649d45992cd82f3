// UTF-8 read one byte at a time: the step that the bulletin reader and the caller's line
// decoder share. Each byte is checked as it comes, so overlong forms, surrogates and code
// points above U+10FFFF are refused at their first byte that cannot belong to a character.
// Beside it, the search for the end of a run of ASCII that the bulletin reader and the
// caller's encoder share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavlin::pc {

// A character under way: its code point so far, the continuation bytes still due and the
// range the next one must lie in.
struct Utf8Reader {
  char32_t CodePoint = 0;
  std::uint8_t Left = 0;
  std::uint8_t Lowest = 0x80;
  std::uint8_t Highest = 0xBF;
};

enum class Utf8Step : std::uint8_t {
  Ascii,      // a byte below 0x80, between characters: itself
  More,       // a byte of a character, more of it to come
  Character,  // the character's last byte: CodePoint holds it
  Invalid,    // a byte that starts no character, or one that does not continue the character
              // under way (which is given up: Left is 0 again)
};

inline Utf8Step ReadUtf8(Utf8Reader& reader, std::uint8_t byte) {
  if (reader.Left == 0) {
    reader.Lowest = 0x80;
    reader.Highest = 0xBF;
    if (byte < 0x80) {
      return Utf8Step::Ascii;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
      reader.Left = 1;
      reader.CodePoint = byte & 0x1FU;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      reader.Left = 2;
      reader.CodePoint = byte & 0x0FU;
      reader.Lowest = byte == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
      reader.Highest = byte == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      reader.Left = 3;
      reader.CodePoint = byte & 0x07U;
      reader.Lowest = byte == 0xF0 ? 0x90 : 0x80;   // no overlong forms
      reader.Highest = byte == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
      return Utf8Step::Invalid;  // a continuation byte, 0xC0, 0xC1, 0xF5..0xFF
    }
    return Utf8Step::More;
  }
  if (byte < reader.Lowest || byte > reader.Highest) {
    reader.Left = 0;
    return Utf8Step::Invalid;
  }
  reader.CodePoint = (reader.CodePoint << 6U) | (byte & 0x3FU);
  reader.Lowest = 0x80;
  reader.Highest = 0xBF;
  return --reader.Left == 0 ? Utf8Step::Character : Utf8Step::More;
}

// Steps over bytes[from, limit) eight at a time while none of the eight is below `floor`
// (1 to 128), and returns where it stopped: the caller looks at the bytes from there one by
// one.
inline std::size_t SkipWordsNotBelow(const char* bytes, std::size_t from, std::size_t limit,
                                     std::uint8_t floor) {
  constexpr std::uint64_t EveryByte = 0x0101010101010101ULL;
  std::size_t at = from;
  while (at + 8 <= limit) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, sizeof word);
    if (((word - EveryByte * std::uint64_t{floor}) & ~word & (EveryByte * 0x80)) != 0) {
      break;  // a byte below floor among them
    }
    at += 8;
  }
  return at;
}

// Where the first byte above 0x7F stands among bytes[from, limit), or limit: the end of a run
// of ASCII, which reads the same in UTF-8 and in code page 437. Eight bytes are looked at
// together.
inline std::size_t FirstHighByte(const std::uint8_t* bytes, std::size_t from, std::size_t limit) {
  std::size_t at = from;
  while (at + 8 <= limit) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) {
      break;
    }
    at += 8;
  }
  while (at < limit && bytes[at] < 0x80) {
    ++at;
  }
  return at;
}

}  // namespace tavlin::pc
