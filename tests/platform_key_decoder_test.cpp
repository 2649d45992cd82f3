/*
 * Feeds terminal bytes to the key decoder and compares the result with PC key bytes, where an
 * extended key is NUL followed by a scan code. The decoder holds an unfinished sequence between
 * calls and appends finished keys to the output. A flush settles what is still pending, so a lone
 * ESC becomes a key only then. The tests cover whole sequences, sequences cut at any byte, and the
 * pending state itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/local/key_decoder.h"

namespace tavlin::pc {
namespace {

std::string Ext(int scan) {
  // The brace list makes a two-byte string; a literal starting with NUL would come out empty.
  return std::string{'\0', static_cast<char>(scan)};
}

// The flush stands for the end of input; without it a closing ESC or half a UTF-8 character would
// be missing from the result.
std::string Decode(std::string_view bytes) {
  KeyDecoder decoder;
  DecodedKeys out;
  DecodeKeyBytes(decoder, bytes, out);
  FlushKeyDecoder(decoder, out);
  return out.Keys;
}

TEST(KeyDecoder, TerminalSequencesBecomePcKeys) {
  struct Case {
    std::string Bytes;
    std::string Keys;
  };
  // The number after the semicolon is the modifier: 2 for Shift, 3 for Alt, 5 for Ctrl, so 1;5A is
  // Ctrl-Up, 0x8D. A sequence that fails may still leave keys: ESC O followed by "!" falls back to
  // Alt-O, 0x18, and then "!". Bytes that do not form UTF-8 pass as they are, so 82 C9 stays 82
  // C9.
  const Case cases[] = {
      {"aZ~ ", "aZ~ "},
      {"\x02\x03\x0b\x08\x7f\t", "\x02\x03\x0b\x08\x7f\t"},
      {"\r", "\r"},
      {"\n", "\r"},
      {"\r\n\r", "\r\r"},  // CR LF is one Enter
      {std::string(1, '\0'), Ext(0x03)},
      {"\x1bh", Ext(35)},
      {"\x1bH", Ext(35)},
      {"\x1bq\x1bz\x1b"
       "1\x1b=",
       Ext(0x10) + Ext(0x2C) + Ext(0x78) + Ext(0x83)},
      {"\x1b", "\x1b"},
      {"\x1b\x1b", "\x1b\x1b"},
      {"\x1b!", "\x1b!"},
      {"\x1b\r", "\x1b\r"},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", Ext(0x48) + Ext(0x50) + Ext(0x4D) + Ext(0x4B)},
      {"\x1bOA\x1bOH\x1bOF", Ext(0x48) + Ext(0x47) + Ext(0x4F)},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       Ext(0x47) + Ext(0x4F) + Ext(0x47) + Ext(0x4F) + Ext(0x47) + Ext(0x4F)},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", Ext(0x52) + Ext(0x53) + Ext(0x49) + Ext(0x51)},
      {"\x1bOP\x1bOS\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
       Ext(0x3B) + Ext(0x3E) + Ext(0x3B) + Ext(0x3F) + Ext(0x40) + Ext(0x44) + Ext(0x85) +
           Ext(0x86)},
      {"\x1b[[A\x1b[[E", Ext(0x3B) + Ext(0x3F)},  // Linux console F1, F5
      {"\x1b[1;5A\x1b[1;3B\x1b[1;2C\x1b[1;5H", Ext(0x8D) + Ext(0xA0) + Ext(0x4D) + Ext(0x77)},
      {"\x1b[1;2P\x1b[15;5~\x1b[24;3~\x1b[5;5~", Ext(0x54) + Ext(0x62) + Ext(0x8C) + Ext(0x84)},
      {"\x1b[2^\x1b[3$", Ext(0x92) + Ext(0x53)},  // rxvt Ctrl-Insert, Shift-Delete
      {"\x1b[Z", Ext(0x0F)},
      {"\x1bOM\x1bOp\x1bOy\x1bOk", "\r09+"},
      // Unknown sequences vanish whole; nothing of them is typed.
      {"a\x1b[99~b\x1b[?1;2c\x1b[200~c\x1b[I", "abc"},
      {"\x1b[1;2;3A", ""},
      {"\x1b[" + std::string(40, '1') + "~x", "x"},
      // A control byte cuts a sequence short and still counts.
      {"\x1b[1\r", "\r"},
      {"\x1bOx", "8"},
      {"\x1bO!", Ext(0x18) + "!"},
      // UTF-8 to code page 437; other characters dropped; stray bytes as they are.
      {"\xc3\xa9\xe2\x95\x94\xe2\x96\x91", "\x82\xc9\xb0"},
      {"\xe2\x82\xac\xe2\x98\xba", ""},  // euro sign, smiley: no key byte
      {"\x82\xc9x", "\x82\xc9x"},
      {"\xc3", "\xc3"},
  };
  for (const Case& c : cases) {
    // PrintToString shows control bytes as escapes, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(c.Bytes));
    EXPECT_EQ(Decode(c.Bytes), c.Keys);
  }
}

TEST(KeyDecoder, CtrlBackslashIsABreakNotAKey) {
  KeyDecoder decoder;
  DecodedKeys out;
  // The literal is split because b is a hex digit and would otherwise join \x1c.
  DecodeKeyBytes(decoder,
                 "a\x1c"
                 "b",
                 out);
  EXPECT_TRUE(out.BreakRequested);
  EXPECT_EQ(out.Keys, "ab");
}

TEST(KeyDecoder, SequencesSplitAcrossReadsDecodeTheSame) {
  const std::string stream = "x\x1b[1;5A\x1bh\x1bOP\x1b[15~\xc3\xa9\r\ny\x1b[[B\x1b[Z";
  const std::string whole = Decode(stream);
  ASSERT_EQ(whole,
            "x" + Ext(0x8D) + Ext(35) + Ext(0x3B) + Ext(0x3F) + "\x82\ry" + Ext(0x3C) + Ext(0x0F));
  // The cuts also fall between CR and LF, where the second read's LF must still count as part of
  // the same Enter.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    KeyDecoder decoder;
    DecodedKeys out;
    // There is no flush between the halves: it would turn an ESC at the cut into the Escape key
    // and leave the rest as typed text.
    DecodeKeyBytes(decoder, std::string_view(stream).substr(0, cut), out);
    DecodeKeyBytes(decoder, std::string_view(stream).substr(cut), out);
    FlushKeyDecoder(decoder, out);
    EXPECT_EQ(out.Keys, whole);
  }
}

TEST(KeyDecoder, PendingUntilTheSequenceIsComplete) {
  KeyDecoder decoder;
  DecodedKeys out;
  DecodeKeyBytes(decoder, "\x1b[1;", out);
  EXPECT_TRUE(KeyDecoderPending(decoder));
  EXPECT_EQ(out.Keys, "");
  DecodeKeyBytes(decoder, "5D", out);
  EXPECT_FALSE(KeyDecoderPending(decoder));
  // Modifier 5 with final D is Ctrl-Left, 0x73; the bytes of the first read were kept for it.
  EXPECT_EQ(out.Keys, Ext(0x73));

  // A lone ESC stays pending until the reader flushes it; then it is the Escape key.
  DecodeKeyBytes(decoder, "\x1b", out);
  EXPECT_TRUE(KeyDecoderPending(decoder));
  FlushKeyDecoder(decoder, out);
  EXPECT_FALSE(KeyDecoderPending(decoder));
  EXPECT_EQ(out.Keys, Ext(0x73) + "\x1b");
  // After the flush the ESC is spent, so h is a plain letter and not Alt-H, which would be
  // Ext(35).
  DecodeKeyBytes(decoder, "h", out);
  EXPECT_EQ(out.Keys, Ext(0x73) + "\x1bh");
}

}  // namespace
}  // namespace tavlin::pc
