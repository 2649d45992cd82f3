// The caller's character set: the door works in code page 437, the PC's character set; a
// caller whose terminal shows UTF-8 gets every glyph as its UTF-8 and types UTF-8 back.
// TAVLIN_CHARSET chooses it for every line.
//
// What the door sends, to a UTF-8 caller (EncodeForCaller):
//   control bytes 0..31 and 127    unchanged (CR, LF, BS, BEL, ESC ...)
//   printable ASCII 32..126        unchanged, so every escape sequence (ESC [ ... final,
//                                  ESC ( B, ESC 7, ...) passes byte for byte
//   128..255                       the UTF-8 of the byte's code page 437 glyph (2 or 3 bytes:
//                                  0xC4, the box piece, is E2 94 80)
// A byte's meaning does not depend on the bytes before it: an escape sequence holds only
// bytes below 128, and a byte of 128 or more is a glyph wherever it stands. So the encoder
// keeps no state, and a sequence split between two calls comes out the same as whole.
//
// What a UTF-8 caller types (DecodeFromCaller):
//   ASCII and control bytes 0..127                 unchanged
//   a UTF-8 character that code page 437 has       that byte (U+00E9, C3 A9, is 130)
//   a UTF-8 character code page 437 lacks, or      dropped, never a key: the door would take
//   any byte that is not part of well-formed        a '?' for a choice; a broken sequence
//   UTF-8 (overlong forms, surrogates, a stray      gives up at the first byte that does not
//   continuation byte, 0xC0, 0xC1, 0xF5..0xFF)      continue it, which is then read afresh
// Glyphs of the control bytes (U+263A and the like) are never typed as control bytes.
// A character split between two reads comes out whole after the second.
//
// For a code page 437 caller both directions pass every byte unchanged.
//
// On a telnet line the door's bytes are encoded first and then escaped for telnet, and the
// caller's bytes are decoded after telnet gave their data (a glyph's UTF-8 holds no 0xFF and
// no CR, so telnet then has only the door's CRs to mind). The encoder keeps no state
// and may run on any thread; a decoder belongs to the one thread that reads the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/utf8.h"

namespace tavlin::pc {

enum class CallerCharset : std::uint8_t { Cp437, Utf8 };

// The value of TAVLIN_CHARSET: "cp437", "utf-8" or "utf8", in any case. An empty value is the
// default, cp437. False for any other value (charset is then left as it was).
bool ParseCallerCharset(std::string_view value, CallerCharset& charset);
// TAVLIN_CHARSET from the environment (unset: cp437). False for an unknown value, with
// message set to one line naming it and the values the door knows.
bool CallerCharsetFromEnvironment(CallerCharset& charset, std::string& message);

struct CallerEncoder {
  CallerCharset Charset = CallerCharset::Cp437;
};

// The door's bytes for the caller's terminal, appended to out (at most three bytes each).
void EncodeForCaller(const CallerEncoder& encoder, const std::uint8_t* bytes, std::size_t count,
                     std::string& out);

struct CallerDecoder {
  CallerCharset Charset = CallerCharset::Cp437;
  Utf8Reader Reader{};  // a UTF-8 character under way
};

// The caller's bytes as the door's code page 437 bytes, appended to out (never more bytes
// than came in).
void DecodeFromCaller(CallerDecoder& decoder, const std::uint8_t* bytes, std::size_t count,
                      std::string& out);

}  // namespace tavlin::pc
