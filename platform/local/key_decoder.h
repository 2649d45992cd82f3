// Turns the bytes a terminal sends for its keys into PC key bytes, as the BIOS keyboard
// buffer would hold them. Incremental and pure: bytes may arrive split anywhere, and the
// decoder keeps an unfinished sequence until more bytes come or the reader gives up waiting.
//
//   printable and control keys   their bytes (Ctrl-B 2, Tab 9, Backspace 8, Delete 127)
//   Enter (CR, LF, or CR LF)     13
//   Ctrl-@ (byte 0)              0, 3
//   ESC letter / ESC digit       Alt-letter / Alt-digit: 0 and its scan code (Alt-H: 0, 35)
//   cursor, editing, F1..F12     0 and the scan code, with Shift, Ctrl and Alt variants
//                                (xterm, VT220, rxvt and Linux console sequences)
//   Ctrl-\ (byte 28)             Ctrl-Break: no key, BreakRequested is set
//   UTF-8 of a code page 437     that byte (e with acute accent: 130); UTF-8 of other
//   character                    characters is dropped; bytes that are not UTF-8 pass as
//                                they are (a scripted input in code page 437)
//   ESC alone                    27, once FlushKeyDecoder says no more bytes came
// A sequence the table does not know is dropped whole: it never reaches the door as keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlin::pc {

enum class KeyDecoderState : std::uint8_t { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };

struct KeyDecoder {
  KeyDecoderState State = KeyDecoderState::Ground;
  std::array<std::uint8_t, 16> Pending{};  // the unfinished sequence's bytes after ESC
  std::size_t PendingLength = 0;
  bool Overlong = false;     // the sequence outgrew Pending; it is dropped at its end
  std::size_t Utf8Left = 0;  // continuation bytes still expected
  bool LastWasCr = false;    // an LF right after a CR belongs to the same Enter
};

struct DecodedKeys {
  std::string Keys;             // PC key bytes
  bool BreakRequested = false;  // Ctrl-\ was pressed
};

// Decodes bytes, appending to out.
void DecodeKeyBytes(KeyDecoder& decoder, std::string_view bytes, DecodedKeys& out);
// Whether the decoder holds an unfinished sequence (the reader should wait briefly for more).
bool KeyDecoderPending(const KeyDecoder& decoder);
// No more bytes came in time, or the input ended: an unfinished sequence counts as what was
// typed (ESC alone is 27, ESC [ is 27 '[', ESC O is Alt-O); a longer one is dropped.
void FlushKeyDecoder(KeyDecoder& decoder, DecodedKeys& out);

}  // namespace tavlin::pc
