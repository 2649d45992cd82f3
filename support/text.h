// Text helpers for fixed-width screen rows, the drop file and numbers. Pure functions.
// Trim, pad and centre work on at most 80 characters: a longer text is cut to its first 80
// before anything else. Only the blank (32) counts as a blank.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/short_string.h"

namespace tavlin {

ShortString<80> TrimLeft(std::string_view text);
ShortString<80> TrimRight(std::string_view text);
ShortString<80> PadSpaceLeft(std::string_view text, std::int16_t width);
ShortString<80> PadRight(std::string_view text, std::int16_t width);
ShortString<80> CentreText(std::string_view text, std::int16_t width);
ShortString<100> FirstWord(std::string_view text);
ShortString<255> IntToText(std::int32_t number);
// 0 for anything that is not exactly [blanks][sign](digits | $hexdigits).
std::int32_t TextToInt(std::string_view text);
ShortString<8> LongToText(std::int32_t number);
ShortString<8> WordToText(std::uint16_t number);
// a..z as A..Z; every other byte as it is (code page 437 letters above 127 included).
constexpr char UpperCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace tavlin
