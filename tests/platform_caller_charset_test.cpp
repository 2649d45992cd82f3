// The caller's character set: the UTF-8 bytes a caller's terminal gets and sends, written out
// by hand, and the round trip of every byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/line/caller_charset.h"
#include "platform/machine/cp437.h"
#include "tests/hex_bytes.h"

namespace tavlin::pc {
namespace {

using Bytes = std::string;

// One encoder serves all the writes, so an escape sequence begun in one write is still open in the
// next. Each vector element is one call, which lets a case choose where the stream is cut.
Bytes Encode(CallerCharset charset, const std::vector<Bytes>& writes) {
  CallerEncoder encoder{charset};
  Bytes out;
  for (const Bytes& write : writes) {
    EncodeForCaller(encoder, reinterpret_cast<const std::uint8_t*>(write.data()), write.size(),
                    out);
  }
  return out;
}

// The decoder likewise lives across the reads: E2, 94 and 80 in three reads must still give the
// single byte C4.
Bytes Decode(CallerCharset charset, const std::vector<Bytes>& reads) {
  CallerDecoder decoder;
  decoder.Charset = charset;
  Bytes out;
  for (const Bytes& read : reads) {
    DecodeFromCaller(decoder, reinterpret_cast<const std::uint8_t*>(read.data()), read.size(), out);
  }
  return out;
}

// The UTF-8 of a code point, written here independently of the code under test.
Bytes Utf8(char32_t c) {
  // The limits follow the payload: 7 bits fit one byte, 11 bits two and 16 bits three.
  Bytes out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives C0 | 3 = C3, then 80 | 29 = A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+2500 gives E0 | 2 = E2, then 80 | 14 = 94, then 80.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Letter case is ignored, but blanks are not trimmed and a prefix such as "utf" is not enough.
TEST(CallerCharset, ValuesOfTheSetting) {
  struct Case {
    const char* Value;
    bool Known;
    CallerCharset Charset;
  };
  const Case cases[] = {
      {"cp437", true, CallerCharset::Cp437},   {"CP437", true, CallerCharset::Cp437},
      {"", true, CallerCharset::Cp437},        {"utf-8", true, CallerCharset::Utf8},
      {"UTF-8", true, CallerCharset::Utf8},    {"utf8", true, CallerCharset::Utf8},
      {"Utf8", true, CallerCharset::Utf8},     {"latin1", false, CallerCharset::Cp437},
      {"utf", false, CallerCharset::Cp437},    {" utf-8", false, CallerCharset::Cp437},
      {"utf-16", false, CallerCharset::Cp437},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    // Start from the other set: a known value changes it, an unknown one leaves it.
    CallerCharset other =
        c.Charset == CallerCharset::Cp437 ? CallerCharset::Utf8 : CallerCharset::Cp437;
    CallerCharset charset = other;
    EXPECT_EQ(ParseCallerCharset(c.Value, charset), c.Known);
    // For "latin1" the row names Cp437, so the variable starts as Utf8 and must still be Utf8
    // after the refusal.
    EXPECT_EQ(charset, c.Known ? c.Charset : other);
  }
}

TEST(CallerCharset, EnvironmentGivesOneLineForAnUnknownValue) {
  // Starting from Utf8 shows that an unset variable actively selects Cp437 instead of leaving the
  // old value.
  CallerCharset charset = CallerCharset::Utf8;
  std::string message;
  unsetenv("TAVLIN_CHARSET");
  EXPECT_TRUE(CallerCharsetFromEnvironment(charset, message));
  EXPECT_EQ(charset, CallerCharset::Cp437);
  setenv("TAVLIN_CHARSET", "Utf-8", 1);
  EXPECT_TRUE(CallerCharsetFromEnvironment(charset, message));
  EXPECT_EQ(charset, CallerCharset::Utf8);
  // The last argument makes setenv replace the value already there; with 0 the earlier "Utf-8"
  // would stay and the call would succeed.
  setenv("TAVLIN_CHARSET", "koi8-r", 1);
  EXPECT_FALSE(CallerCharsetFromEnvironment(charset, message));
  EXPECT_EQ(message, "TAVLIN_CHARSET: unknown character set \"koi8-r\" (cp437 or utf-8)");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("TAVLIN_CHARSET");
}

TEST(CallerCharset, DoorsBytesBecomeTheirGlyphs) {
  struct Case {
    const char* Name;
    std::vector<Bytes> Writes;
    Bytes Sent;
  };
  // Control bytes and the bytes of escape sequences go out unchanged, while bytes from 0x80 up
  // become UTF-8: DB is U+2588, sent as E2 96 88. The control row gives its length because it
  // begins with NUL, which would end a plain literal. The literals broken after \x1b keep the
  // following 7 from being read as another hex digit.
  const Case cases[] = {
      {"ASCII", {"Bulletins 1-4"}, "Bulletins 1-4"},
      {"box piece", {"\xC4"}, "\xE2\x94\x80"},
      {"corners and shade",
       {"\xC9\xCD\xBB\xB0"},
       "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x96\x91"},
      {"accented letter", {"caf\x82"}, "caf\xC3\xA9"},
      {"no-break space", {"\xFF"}, "\xC2\xA0"},
      {"control bytes",
       {std::string("\x00\x01\x07\x08\x0d\x0a\x1a\x1f\x7f", 9)},
       std::string("\x00\x01\x07\x08\x0d\x0a\x1a\x1f\x7f", 9)},
      {"colour then a block", {"\x1b[1;33m\xDB"}, "\x1b[1;33m\xE2\x96\x88"},
      {"sequence split", {"\x1b[", "2J\x1b", "[H\xB1"}, "\x1b[2J\x1b[H\xE2\x96\x92"},
      {"other escapes",
       {"\x1b(B\x1b"
        "7\x1b]0;t\x07"},
       "\x1b(B\x1b"
       "7\x1b]0;t\x07"},
      {"glyph after a run of ASCII", {"0123456789abcdef\xB3"}, "0123456789abcdef\xE2\x94\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Show(Encode(CallerCharset::Utf8, c.Writes)), Show(c.Sent));
  }
}

TEST(CallerCharset, CallersUtf8BecomesTheDoorsBytes) {
  struct Case {
    const char* Name;
    std::vector<Bytes> Reads;
    Bytes Keys;
  };
  // Characters outside the page and malformed sequences yield no key. A byte that breaks a
  // sequence is then handled afresh: in E2 C3 A9 the E2 is lost, but C3 A9 still gives 82. The
  // overlong forms C1 81 and E0 81 81 both carry the value 0x41, and accepting them would type an
  // "A". The smiley has a glyph at code 1 in the page, yet it must not arrive as the control key
  // with that code.
  const Case cases[] = {
      {"ASCII and controls", {"Q\r\x03\x0b\x1b[A"}, "Q\r\x03\x0b\x1b[A"},
      {"accented letter", {"\xC3\xA9"}, "\x82"},
      {"box piece", {"\xE2\x94\x80"}, "\xC4"},
      {"split over three reads", {"\xE2", "\x94", "\x80"}, "\xC4"},
      {"euro sign: not in the page",
       {"a\xE2\x82\xAC"
        "b"},
       "ab"},
      {"smiley glyph is no Ctrl-A", {"\xE2\x98\xBA"}, ""},
      {"emoji", {"\xF0\x9F\x98\x80z"}, "z"},
      {"broken off by ASCII", {"\xE2\x94Y"}, "Y"},
      {"broken off by ESC", {"\xC3", "\x1b[B"}, "\x1b[B"},
      {"broken off by a new lead", {"\xE2\xC3\xA9"}, "\x82"},
      {"stray continuation",
       {"\x80\xBF"
        "A"},
       "A"},
      {"overlong two bytes", {"\xC1\x81"}, ""},
      {"overlong three bytes", {"\xE0\x81\x81"}, ""},
      {"surrogate", {"\xED\xA0\x80"}, ""},
      {"beyond U+10FFFF", {"\xF4\x90\x80\x80"}, ""},
      {"never a lead byte",
       {"\xF5\x80\xFE\xFF"
        "1"},
       "1"},
      {"NUL passes", {std::string("\x00", 1)}, std::string("\x00", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Show(Decode(CallerCharset::Utf8, c.Reads)), Show(c.Keys));
  }
}

TEST(CallerCharset, EveryByteSurvivesTheRoundTrip) {
  Bytes all;
  // The counter is an int because an eight-bit one would wrap to 0 before reaching 256 and the
  // loop would not end.
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
  }
  Bytes sent = Encode(CallerCharset::Utf8, {all});
  EXPECT_EQ(Show(Decode(CallerCharset::Utf8, {sent})), Show(all));
  // One byte at a time, both ways.
  Bytes back;
  // The same decoder must take all the single bytes, since a glyph's two or three bytes now arrive
  // in separate calls.
  CallerDecoder decoder{CallerCharset::Utf8};
  for (char c : sent) {
    DecodeFromCaller(decoder, reinterpret_cast<const std::uint8_t*>(&c), 1, back);
  }
  EXPECT_EQ(Show(back), Show(all));
}

// Compares the decoder with the UnicodeToCp437 table for code points from 0x80 to 0xFFFF, with a
// new decoder for each so that no state carries over.
TEST(CallerCharset, DecoderAgreesWithTheCodePage) {
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form; the case table above covers one.
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    int expected = UnicodeToCp437(c);
    Bytes got = Decode(CallerCharset::Utf8, {Utf8(c)});
    // A negative result means the page lacks the character, so nothing may come out: U+20AC gives
    // no bytes, U+00E9 gives 82. ASSERT stops at the first mismatch instead of reporting
    // thousands.
    ASSERT_EQ(Show(got), expected < 0 ? "" : Show(Bytes(1, static_cast<char>(expected))))
        << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

TEST(CallerCharset, Cp437PassesEveryByteBothWays) {
  Bytes all;
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
  }
  // No byte is special in this set: ESC and the bytes from 0x80 up come through as they went in.
  EXPECT_EQ(Encode(CallerCharset::Cp437, {all}), all);
  EXPECT_EQ(Decode(CallerCharset::Cp437, {all}), all);
}

}  // namespace
}  // namespace tavlin::pc
