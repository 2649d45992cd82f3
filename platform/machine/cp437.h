// Code page 437, the PC's character set: each byte's glyph as a Unicode code point.
#pragma once

#include <cstdint>

namespace tavlin::pc {

// The glyph the PC shows for a byte in a text cell: 0 is blank, 1..31 and 127 are the
// symbols of the PC's character generator (smiley, card suits, arrows, house), 128..255 the
// accented letters, box pieces and symbols of code page 437.
char32_t Cp437Glyph(std::uint8_t byte);

// The byte of code page 437 that shows this code point: printable ASCII as itself, 128..255
// by their glyphs. -1 when the page has no such character. Never a control byte (0..31, 127),
// so a typed symbol can never act as a control key.
int UnicodeToCp437(char32_t codePoint);

}  // namespace tavlin::pc
