#include "platform/local/key_decoder.h"

#include <string_view>

#include "platform/machine/cp437.h"

namespace tavlin::pc {
namespace {

// PC scan codes of a key alone and with Shift, Ctrl and Alt. Where the PC has no code of its
// own for a combination, the key alone stands for it.
struct ScanCodes {
  std::uint8_t Plain, Shift, Ctrl, Alt;
};

constexpr ScanCodes Up{0x48, 0x48, 0x8D, 0x98};
constexpr ScanCodes Down{0x50, 0x50, 0x91, 0xA0};
constexpr ScanCodes Left{0x4B, 0x4B, 0x73, 0x9B};
constexpr ScanCodes Right{0x4D, 0x4D, 0x74, 0x9D};
constexpr ScanCodes Home{0x47, 0x47, 0x77, 0x97};
constexpr ScanCodes End{0x4F, 0x4F, 0x75, 0x9F};
constexpr ScanCodes PageUp{0x49, 0x49, 0x84, 0x99};
constexpr ScanCodes PageDown{0x51, 0x51, 0x76, 0xA1};
constexpr ScanCodes Insert{0x52, 0x52, 0x92, 0xA2};
constexpr ScanCodes Delete{0x53, 0x53, 0x93, 0xA3};
constexpr ScanCodes ShiftTab{0x0F, 0x0F, 0x0F, 0x0F};
constexpr ScanCodes None{0, 0, 0, 0};

// F1 .. F12.
constexpr std::array<ScanCodes, 12> FunctionKeys = {{
    {0x3B, 0x54, 0x5E, 0x68},
    {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E},
    {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71},
    {0x85, 0x87, 0x89, 0x8B},
    {0x86, 0x88, 0x8A, 0x8C},
}};

// ESC [ n ~ (xterm, VT220, rxvt and the Linux console), by n.
constexpr std::array<ScanCodes, 25> TildeKeys = {{
    None,             // 0
    Home,             // 1: Home (the VT220's Find)
    Insert,           // 2
    Delete,           // 3
    End,              // 4: End (the VT220's Select)
    PageUp,           // 5
    PageDown,         // 6
    Home,             // 7: rxvt
    End,              // 8: rxvt
    None,             // 9
    None,             // 10
    FunctionKeys[0],  // 11..15: F1..F5
    FunctionKeys[1],
    FunctionKeys[2],
    FunctionKeys[3],
    FunctionKeys[4],
    None,             // 16
    FunctionKeys[5],  // 17..21: F6..F10
    FunctionKeys[6],
    FunctionKeys[7],
    FunctionKeys[8],
    FunctionKeys[9],
    None,              // 22
    FunctionKeys[10],  // 23, 24: F11, F12
    FunctionKeys[11],
}};

// ESC [ letter and ESC O letter, by the final letter.
struct LetterKeyRow {
  std::uint8_t Final;
  ScanCodes Codes;
};
constexpr std::array<LetterKeyRow, 11> LetterKeys = {{
    {'A', Up},
    {'B', Down},
    {'C', Right},
    {'D', Left},
    {'H', Home},
    {'F', End},
    {'P', FunctionKeys[0]},
    {'Q', FunctionKeys[1]},
    {'R', FunctionKeys[2]},
    {'S', FunctionKeys[3]},
    {'Z', ShiftTab},
}};

// The keypad in application mode, ESC O final: the key it stands for.
struct KeypadRow {
  std::uint8_t Final;
  char Key;
};
constexpr std::array<KeypadRow, 18> KeypadKeys = {{
    {'M', '\r'},
    {'X', '='},
    {'j', '*'},
    {'k', '+'},
    {'l', ','},
    {'m', '-'},
    {'n', '.'},
    {'o', '/'},
    {'p', '0'},
    {'q', '1'},
    {'r', '2'},
    {'s', '3'},
    {'t', '4'},
    {'u', '5'},
    {'v', '6'},
    {'w', '7'},
    {'x', '8'},
    {'y', '9'},
}};

// Alt with a letter a..z.
constexpr std::array<std::uint8_t, 26> AltLetters = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
// Alt with a key of the top row, 1 .. = (0x78 .. 0x83).
constexpr std::string_view AltTopRow = "1234567890-=";
constexpr std::uint8_t AltTopRowFirst = 0x78;

void Extended(DecodedKeys& out, std::uint8_t scan) {
  out.Keys.push_back('\0');
  out.Keys.push_back(static_cast<char>(scan));
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
void Modified(DecodedKeys& out, ScanCodes codes, int modifier) {
  if (codes.Plain == 0) {
    return;
  }
  const int bits = modifier > 1 ? modifier - 1 : 0;
  if ((bits & 2) != 0) {
    Extended(out, codes.Alt);
  } else if ((bits & 4) != 0) {
    Extended(out, codes.Ctrl);
  } else if ((bits & 1) != 0) {
    Extended(out, codes.Shift);
  } else {
    Extended(out, codes.Plain);
  }
}

// Alt with a printable key, as ESC and the key: true when the PC has a code for it.
bool AltKey(DecodedKeys& out, std::uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') {
    Extended(out, AltLetters[byte - 'a']);
    return true;
  }
  if (byte >= 'A' && byte <= 'Z') {
    Extended(out, AltLetters[byte - 'A']);
    return true;
  }
  const std::size_t top = AltTopRow.find(static_cast<char>(byte));
  if (byte == 0 || top == std::string_view::npos) {
    return false;
  }
  Extended(out, static_cast<std::uint8_t>(AltTopRowFirst + top));
  return true;
}

// The numeric parameters of a sequence: "1;5" gives 1 and 5; an empty one is 1.
struct Parameters {
  int First = 1;
  int Second = 1;
  bool Valid = true;
};

Parameters ParseParameters(const KeyDecoder& d, std::size_t from) {
  Parameters p;
  int index = 0;
  int value = -1;
  for (std::size_t i = from; i < d.PendingLength; ++i) {
    const std::uint8_t byte = d.Pending[i];
    if (byte >= '0' && byte <= '9') {
      value = (value < 0 ? 0 : value * 10) + (byte - '0');
      if (value > 999) {
        p.Valid = false;
      }
    } else if (byte == ';') {
      if (index == 0 && value >= 0) {
        p.First = value;
      }
      ++index;
      value = -1;
    } else {
      p.Valid = false;  // private markers and intermediates: not a key
    }
  }
  if (value >= 0) {
    if (index == 0) {
      p.First = value;
    } else if (index == 1) {
      p.Second = value;
    }
  }
  if (index > 1) {
    p.Valid = false;
  }
  return p;
}

ScanCodes TildeKey(int number) {
  return number >= 0 && static_cast<std::size_t>(number) < TildeKeys.size()
             ? TildeKeys[static_cast<std::size_t>(number)]
             : None;
}

ScanCodes LetterKey(std::uint8_t final) {
  for (const LetterKeyRow& row : LetterKeys) {
    if (row.Final == final) {
      return row.Codes;
    }
  }
  return None;
}

// ESC [ params final. Pending holds '[' and the parameter bytes.
void FinishCsi(const KeyDecoder& d, std::uint8_t final, DecodedKeys& out) {
  const Parameters p = ParseParameters(d, 1);
  if (!p.Valid) {
    return;
  }
  switch (final) {
    case '~':
      Modified(out, TildeKey(p.First), p.Second);
      return;
    case '$':  // rxvt: Shift
      Modified(out, TildeKey(p.First), 2);
      return;
    case '^':  // rxvt: Ctrl
      Modified(out, TildeKey(p.First), 5);
      return;
    case '@':  // rxvt: Ctrl with Shift
      Modified(out, TildeKey(p.First), 6);
      return;
    default:
      break;
  }
  const ScanCodes codes = LetterKey(final);
  if (p.First == 1) {
    Modified(out, codes, p.Second);
  }
}

// ESC O [modifier] final: cursor keys, F1..F4 and the keypad in application mode.
void FinishSs3(const KeyDecoder& d, std::uint8_t final, DecodedKeys& out) {
  const Parameters p = ParseParameters(d, 1);
  if (!p.Valid) {
    return;
  }
  const int modifier = d.PendingLength > 1 ? p.First : 1;
  for (const KeypadRow& row : KeypadKeys) {
    if (row.Final == final) {
      out.Keys.push_back(row.Key);
      return;
    }
  }
  Modified(out, LetterKey(final), modifier);
}

void Reset(KeyDecoder& d) {
  d.State = KeyDecoderState::Ground;
  d.PendingLength = 0;
  d.Overlong = false;
  d.Utf8Left = 0;
}

void Keep(KeyDecoder& d, std::uint8_t byte) {
  if (d.PendingLength < d.Pending.size()) {
    d.Pending[d.PendingLength++] = byte;
  } else {
    d.Overlong = true;
  }
}

// A UTF-8 character is complete in Pending: its code page 437 byte, or nothing.
void FinishUtf8(const KeyDecoder& d, DecodedKeys& out) {
  const std::uint8_t lead = d.Pending[0];
  char32_t codePoint = 0;
  char32_t least = 0;
  if (d.PendingLength == 2) {
    codePoint = lead & 0x1FU;
    least = 0x80;
  } else if (d.PendingLength == 3) {
    codePoint = lead & 0x0FU;
    least = 0x800;
  } else {
    codePoint = lead & 0x07U;
    least = 0x10000;
  }
  for (std::size_t i = 1; i < d.PendingLength; ++i) {
    codePoint = (codePoint << 6) | (d.Pending[i] & 0x3FU);
  }
  if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint < 0xE000)) {
    out.Keys.append(reinterpret_cast<const char*>(d.Pending.data()), d.PendingLength);
    return;
  }
  const int byte = UnicodeToCp437(codePoint);
  if (byte >= 0) {
    out.Keys.push_back(static_cast<char>(byte));
  }
}

void Ground(KeyDecoder& d, std::uint8_t byte, DecodedKeys& out) {
  const bool afterCr = d.LastWasCr;
  d.LastWasCr = false;
  switch (byte) {
    case 27:
      d.State = KeyDecoderState::Escape;
      return;
    case 28:
      out.BreakRequested = true;
      return;
    case 13:
      out.Keys.push_back('\r');
      d.LastWasCr = true;
      return;
    case 10:
      if (!afterCr) {
        out.Keys.push_back('\r');
      }
      return;
    case 0:
      Extended(out, 0x03);
      return;
    default:
      break;
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    d.State = KeyDecoderState::Utf8;
    d.Pending[0] = byte;
    d.PendingLength = 1;
    d.Utf8Left = byte < 0xE0 ? 1 : (byte < 0xF0 ? 2 : 3);
    return;
  }
  out.Keys.push_back(static_cast<char>(byte));
}

// rxvt ends Shift with an editing key as ESC [ n $; elsewhere '$' is an intermediate byte.
bool RxvtShiftFinal(const KeyDecoder& d) {
  if (d.PendingLength < 2) {
    return false;
  }
  const std::uint8_t last = d.Pending[d.PendingLength - 1];
  return last >= '0' && last <= '9';
}

void Step(KeyDecoder& d, std::uint8_t byte, DecodedKeys& out) {
  switch (d.State) {
    case KeyDecoderState::Ground:
      Ground(d, byte, out);
      return;
    case KeyDecoderState::Escape:
      if (byte == '[') {
        d.State = KeyDecoderState::Csi;
        Keep(d, byte);
        return;
      }
      if (byte == 'O') {
        d.State = KeyDecoderState::Ss3;
        Keep(d, byte);
        return;
      }
      Reset(d);
      if (byte == 27) {  // the first ESC was a key of its own
        out.Keys.push_back('\x1b');
        d.State = KeyDecoderState::Escape;
        return;
      }
      if (!AltKey(out, byte)) {
        out.Keys.push_back('\x1b');
        Ground(d, byte, out);
      }
      return;
    case KeyDecoderState::Csi:
      if (byte == '[' && d.PendingLength == 1) {
        d.State = KeyDecoderState::LinuxFunction;
        return;
      }
      if (byte >= 0x20 && byte <= 0x3F && !(byte == '$' && RxvtShiftFinal(d))) {
        Keep(d, byte);
        return;
      }
      if ((byte >= 0x40 && byte <= 0x7E) || byte == '$') {
        if (!d.Overlong) {
          FinishCsi(d, byte, out);
        }
        Reset(d);
        return;
      }
      // A control byte or a non-ASCII byte cuts the sequence short: drop it, keep the byte.
      Reset(d);
      Step(d, byte, out);
      return;
    case KeyDecoderState::Ss3:
      if ((byte >= '0' && byte <= '9') || byte == ';') {
        Keep(d, byte);
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        if (!d.Overlong) {
          FinishSs3(d, byte, out);
        }
        Reset(d);
        return;
      }
      if (d.PendingLength == 1) {  // ESC O then an ordinary key: Alt-O
        AltKey(out, 'O');
      }
      Reset(d);
      Step(d, byte, out);
      return;
    case KeyDecoderState::LinuxFunction:
      Reset(d);
      if (byte >= 'A' && byte <= 'E') {
        Extended(out, FunctionKeys[static_cast<std::size_t>(byte - 'A')].Plain);
      }
      return;
    case KeyDecoderState::Utf8:
      if ((byte & 0xC0) != 0x80) {
        out.Keys.append(reinterpret_cast<const char*>(d.Pending.data()), d.PendingLength);
        Reset(d);
        Step(d, byte, out);
        return;
      }
      Keep(d, byte);
      if (--d.Utf8Left == 0) {
        FinishUtf8(d, out);
        Reset(d);
      }
      return;
  }
}

}  // namespace

void DecodeKeyBytes(KeyDecoder& decoder, std::string_view bytes, DecodedKeys& out) {
  for (char byte : bytes) {
    Step(decoder, static_cast<std::uint8_t>(byte), out);
  }
}

bool KeyDecoderPending(const KeyDecoder& decoder) {
  return decoder.State != KeyDecoderState::Ground;
}

void FlushKeyDecoder(KeyDecoder& decoder, DecodedKeys& out) {
  switch (decoder.State) {
    case KeyDecoderState::Ground:
      break;
    case KeyDecoderState::Escape:
      out.Keys.push_back('\x1b');
      break;
    case KeyDecoderState::Csi:
      if (decoder.PendingLength == 1) {
        out.Keys.append("\x1b[");
      }
      break;
    case KeyDecoderState::Ss3:
      if (decoder.PendingLength == 1) {
        AltKey(out, 'O');
      }
      break;
    case KeyDecoderState::LinuxFunction:
      break;
    case KeyDecoderState::Utf8:
      out.Keys.append(reinterpret_cast<const char*>(decoder.Pending.data()), decoder.PendingLength);
      break;
  }
  Reset(decoder);
}

}  // namespace tavlin::pc
