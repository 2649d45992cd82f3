// Bytes shown as hex pairs ("FF FD 03 "), so a failed comparison of line bytes reads plainly.
#pragma once

#include <string>

namespace tavlin {

inline std::string Show(const std::string& bytes) {
  const char* const digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15U];
    out += ' ';
  }
  return out;
}

}  // namespace tavlin
