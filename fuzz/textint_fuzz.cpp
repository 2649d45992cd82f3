// TextToInt against an independent reading of the same rules: [blanks][sign](digits|$hex).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/text.h"

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value by the rules, or 0.
std::int64_t Expected(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = i < text.size() && text[i] == '$';
  if (hex) {
    ++i;
  }
  if (i == text.size()) {
    return 0;
  }
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (hex ? !IsHex(c) : !(c >= '0' && c <= '9')) {
      return 0;
    }
    // c is already a valid digit here, so c <= '9' tells a decimal digit from a letter; setting
    // 0x20 folds case, so 'B' becomes 'b' and gives 11.
    int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    // Checking after each digit keeps value far below 64-bit overflow however many digits follow.
    // The limit ignores the sign, so -2147483648 in decimal gives 0.
    if (value > (hex ? 0xFFFFFFFFull : 2147483647ull)) {
      return 0;
    }
  }
  // Hex digits are a 32-bit pattern, so $FFFFFFFF is -1. Negation happens in 64 bits, where
  // -$80000000 yields 2147483648, and the final cast wraps it to -2147483648.
  std::int64_t signedValue = hex ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value))
                                 : static_cast<std::int64_t>(value);
  return static_cast<std::int32_t>(negative ? -signedValue : signedValue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 255) {
    return 0;
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tavlin::TextToInt(text) != Expected(text)) {
    std::abort();
  }
  return 0;
}
