#include "platform/line/caller_charset.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/machine/cp437.h"
#include "platform/machine/utf8.h"

namespace tavlin::pc {
namespace {

static_assert(std::endian::native == std::endian::little, "a glyph is stored first byte lowest");

// The UTF-8 of each glyph of 128..255: its bytes in the low three bytes (first byte lowest)
// and its length in the top byte, so one four-byte store writes it.
struct GlyphTable {
  std::array<std::uint32_t, 128> Utf8{};
};

// Back from a code point to the byte of 128..255 that shows it (0: none). Every glyph of the
// upper half lies below U+2600.
constexpr char32_t DecodeLimit = 0x2600;
struct ByteTable {
  std::array<std::uint8_t, DecodeLimit> Byte{};
};

GlyphTable MakeGlyphTable() {
  GlyphTable table;
  for (unsigned byte = 128; byte < 256; ++byte) {
    char32_t glyph = Cp437Glyph(static_cast<std::uint8_t>(byte));
    std::uint32_t packed = 0;
    if (glyph < 0x800) {
      packed = (0xC0U | (glyph >> 6)) | ((0x80U | (glyph & 0x3FU)) << 8) | (2U << 24);
    } else {
      packed = (0xE0U | (glyph >> 12)) | ((0x80U | ((glyph >> 6) & 0x3FU)) << 8) |
               ((0x80U | (glyph & 0x3FU)) << 16) | (3U << 24);
    }
    table.Utf8[byte - 128] = packed;
  }
  return table;
}

ByteTable MakeByteTable() {
  ByteTable table;
  for (unsigned byte = 255; byte >= 128; --byte) {  // downwards: the lowest byte wins
    char32_t glyph = Cp437Glyph(static_cast<std::uint8_t>(byte));
    if (glyph < DecodeLimit) {
      table.Byte[glyph] = static_cast<std::uint8_t>(byte);
    }
  }
  return table;
}

const GlyphTable& Glyphs() {
  static const GlyphTable table = MakeGlyphTable();
  return table;
}

const ByteTable& Bytes() {
  static const ByteTable table = MakeByteTable();
  return table;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

// The byte of code page 437 for a finished code point, or -1.
int ByteFor(char32_t codePoint) {
  if (codePoint < DecodeLimit) {
    std::uint8_t byte = Bytes().Byte[codePoint];
    return byte != 0 ? byte : -1;
  }
  return -1;
}

}  // namespace

bool ParseCallerCharset(std::string_view value, CallerCharset& charset) {
  if (value.empty() || SameIgnoringCase(value, "cp437")) {
    charset = CallerCharset::Cp437;
    return true;
  }
  if (SameIgnoringCase(value, "utf-8") || SameIgnoringCase(value, "utf8")) {
    charset = CallerCharset::Utf8;
    return true;
  }
  return false;
}

bool CallerCharsetFromEnvironment(CallerCharset& charset, std::string& message) {
  const char* value = std::getenv("TAVLIN_CHARSET");
  charset = CallerCharset::Cp437;
  if (value == nullptr || ParseCallerCharset(value, charset)) {
    return true;
  }
  message = std::string("TAVLIN_CHARSET: unknown character set \"") + value + "\" (cp437 or utf-8)";
  return false;
}

void EncodeForCaller(const CallerEncoder& encoder, const std::uint8_t* bytes, std::size_t count,
                     std::string& out) {
  const char* text = reinterpret_cast<const char*>(bytes);
  if (encoder.Charset == CallerCharset::Cp437) {
    out.append(text, count);
    return;
  }
  if (count == 0) {
    return;
  }
  const std::array<std::uint32_t, 128>& glyphs = Glyphs().Utf8;
  // Room for the worst case (three bytes each, and the fourth byte of the last store), cut
  // back to what was written at the end.
  const std::size_t base = out.size();
  out.resize(base + 3 * count + 1);
  char* write = out.data() + base;
  std::size_t i = 0;
  while (i < count) {
    // A run of ASCII is copied whole.
    const std::size_t run = FirstHighByte(bytes, i, count);
    std::memcpy(write, text + i, run - i);
    write += run - i;
    // Then the glyphs, one four-byte store each.
    for (i = run; i < count && bytes[i] >= 0x80; ++i) {
      std::uint32_t packed = glyphs[bytes[i] - 128U];
      std::memcpy(write, &packed, sizeof packed);  // little-endian: the first byte lowest
      write += packed >> 24;
    }
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
}

void DecodeFromCaller(CallerDecoder& decoder, const std::uint8_t* bytes, std::size_t count,
                      std::string& out) {
  if (decoder.Charset == CallerCharset::Cp437) {
    out.append(reinterpret_cast<const char*>(bytes), count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    const bool midway = decoder.Reader.Left > 0;
    Utf8Step step = ReadUtf8(decoder.Reader, byte);
    if (step == Utf8Step::Invalid && midway) {
      step = ReadUtf8(decoder.Reader, byte);  // the character is broken off: read it afresh
    }
    if (step == Utf8Step::Ascii) {
      out.push_back(static_cast<char>(byte));
    } else if (step == Utf8Step::Character) {
      const int mapped = ByteFor(decoder.Reader.CodePoint);
      if (mapped >= 0) {
        out.push_back(static_cast<char>(mapped));
      }
    }
    // Anything else (a continuation byte that fits nothing, 0xC0, 0xC1, 0xF5..0xFF, a
    // character that is no Unicode one) is dropped.
  }
}

}  // namespace tavlin::pc
