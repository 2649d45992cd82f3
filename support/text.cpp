/*
 * Shapes text for screen rows and turns numbers into text and back. The row functions cut their
 * input first and then trim or pad the cut piece; centring is built from both trims and both pads,
 * so it inherits their limits. The number writers all go through IntToText and differ only in how
 * many bytes they keep. Nothing here keeps state or reports an error: unusable input gives an
 * empty text or 0.
 */
#include "support/text.h"

#include <charconv>
#include <cstddef>
#include <limits>

namespace tavlin {
namespace {

constexpr std::size_t LayoutWidth = 80;
constexpr std::size_t WordScan = 100;
constexpr char Blank = ' ';

std::string_view CutToLayout(std::string_view text) {
  return text.substr(0, LayoutWidth);
}

// The width a pad may reach: at most 80, and nothing at all for 0 or less.
std::size_t PadWidth(std::int16_t width) {
  if (width <= 0) {
    return 0;
  }
  return width > static_cast<std::int16_t>(LayoutWidth) ? LayoutWidth
                                                        : static_cast<std::size_t>(width);
}

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

ShortString<80> TrimLeft(std::string_view text) {
  // The cut comes before the trim, so 5 blanks followed by 80 letters give 75 letters, not 80.
  text = CutToLayout(text);
  std::size_t first = text.find_first_not_of(Blank);
  // Empty or all blank. Without this return, substr would throw on npos.
  if (first == std::string_view::npos) {
    return {};
  }
  return ShortString<80>(text.substr(first));
}

ShortString<80> TrimRight(std::string_view text) {
  text = CutToLayout(text);
  std::size_t last = text.find_last_not_of(Blank);
  if (last == std::string_view::npos) {
    return {};
  }
  return ShortString<80>(text.substr(0, last + 1));
}

ShortString<80> PadSpaceLeft(std::string_view text, std::int16_t width) {
  text = CutToLayout(text);
  std::size_t target = PadWidth(width);
  // A text too long for the width loses its end, even though the padding goes on the left.
  if (text.size() >= target) {
    return ShortString<80>(text.substr(0, target));
  }
  ShortString<80> result;
  for (std::size_t i = text.size(); i < target; ++i) {
    result.Append(Blank);
  }
  result.Append(text);
  return result;
}

ShortString<80> PadRight(std::string_view text, std::int16_t width) {
  text = CutToLayout(text);
  std::size_t target = PadWidth(width);
  if (text.size() >= target) {
    return ShortString<80>(text.substr(0, target));
  }
  ShortString<80> result(text);
  // This loop ends only because PadWidth stops at 80: a full ShortString<80> drops further blanks
  // and its length would never reach a larger target.
  while (result.Length() < target) {
    result.Append(Blank);
  }
  return result;
}

ShortString<80> CentreText(std::string_view text, std::int16_t width) {
  ShortString<80> trimmed = TrimRight(TrimLeft(CutToLayout(text)));
  int length = static_cast<int>(trimmed.Length());
  // The blanks on the right; an odd free room gives the right side the extra one.
  int right = (width - length + 1) / 2;
  // The left width covers the left blanks and the text together. For "HELLO" in width 10, right is
  // (10 - 5 + 1) / 2 = 3 and leftWidth is 7: two blanks, the text, then three blanks.
  auto leftWidth = static_cast<std::int16_t>(width - right);
  return PadRight(PadSpaceLeft(trimmed, leftWidth), width);
}

ShortString<100> FirstWord(std::string_view text) {
  text = text.substr(0, WordScan);
  std::size_t start = 0;
  // Control bytes separate words just as blanks do. The unsigned cast keeps bytes from 0x80 up
  // inside a word where char is signed.
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') {
    ++start;
  }
  std::size_t end = start;
  while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') {
    ++end;
  }
  return ShortString<100>(text.substr(start, end - start));
}

ShortString<255> IntToText(std::int32_t number) {
  char digits[16];
  auto [end, error] = std::to_chars(digits, digits + sizeof(digits), number);
  (void)error;  // 16 bytes always hold a 32-bit number
  // to_chars writes no terminating zero, so the length comes from the end pointer.
  return ShortString<255>(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

std::int32_t TextToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == Blank) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t magnitude = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i == text.size()) {
      return 0;
    }
    for (; i < text.size(); ++i) {
      int digit = HexDigitValue(text[i]);
      // Tested before the shift by four bits, so leading zeros are free and $FFFFFFFF passes,
      // reading as -1.
      if (digit < 0 || magnitude > 0x0FFFFFFFU) {
        return 0;  // not a hex digit, or more than 32 bits
      }
      magnitude = magnitude * 16 + static_cast<std::uint32_t>(digit);
    }
  } else {
    if (i == text.size()) {
      return 0;
    }
    constexpr auto largest = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    for (; i < text.size(); ++i) {
      if (!IsDecimalDigit(text[i])) {
        return 0;
      }
      auto digit = static_cast<std::uint32_t>(text[i] - '0');
      // Dividing the limit avoids overflow in the test itself. At magnitude 214748364 a 7 still
      // fits, but for an 8 the bound drops to 214748363 and the result is 0.
      if (magnitude > (largest - digit) / 10) {
        return 0;  // above 2147483647
      }
      magnitude = magnitude * 10 + digit;
    }
  }
  // A hexadecimal value is a 32-bit pattern; the sign applies to the signed value it reads as,
  // in two's complement (so -$80000000 stays -2147483648).
  if (negative) {
    // Unsigned negation wraps by definition: 5 becomes 4294967291, which the cast reads as -5.
    magnitude = 0U - magnitude;
  }
  return static_cast<std::int32_t>(magnitude);
}

ShortString<8> LongToText(std::int32_t number) {
  // Keeps the leading 8 characters, sign included: 123456789 gives "12345678".
  return ShortString<8>(IntToText(number));
}

ShortString<8> WordToText(std::uint16_t number) {
  return ShortString<8>(IntToText(number));
}

}  // namespace tavlin
