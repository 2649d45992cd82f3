// The code page 437 frame pieces shared by the menu and the viewer's header box.
#pragma once

#include <string_view>

#include "support/short_string.h"

namespace tavlin {

constexpr char BoxTopLeft = '\xC9';      // ╔
constexpr char BoxHorizontal = '\xCD';   // ═
constexpr char BoxTopRight = '\xBB';     // ╗
constexpr char BoxVertical = '\xBA';     // ║
constexpr char BoxLeftTee = '\xCC';      // ╠
constexpr char BoxRightTee = '\xB9';     // ╣
constexpr char BoxBottomLeft = '\xC8';   // ╚
constexpr char BoxBottomRight = '\xBC';  // ╝

// Three blanks, then the frame in column 4.
constexpr std::string_view BoxFrameStart = "   \xBA";
constexpr std::string_view BoxClosingFrame = "\xBA";

// A border line: three blanks, a corner or tee, 72 times ═, the closing corner or tee
// (77 characters, the frame in columns 4 and 77).
inline ShortString<80> BoxBorderLine(char left, char right) {
  ShortString<80> line("   ");
  line.Append(left);
  for (int i = 0; i < 72; ++i) {
    line.Append(BoxHorizontal);
  }
  line.Append(right);
  return line;
}

}  // namespace tavlin
