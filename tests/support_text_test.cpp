/*
 * Table-driven checks of the text helpers: trimming, padding, centring, taking the first word, and
 * converting numbers to and from text. They pin down the length limits, 80 characters for the
 * layout helpers and 100 for the first word, and how odd widths and malformed numbers are
 * answered. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/text.h"

namespace tavlin {
namespace {

std::string Blanks(std::size_t count) {
  return std::string(count, ' ');
}

TEST(Trim, CutsToEightyThenDropsOnlyBlanks) {
  struct Case {
    std::string Text;
    std::string Left;
    std::string Right;
  };
  // The cut at 80 leaves 74 letters and 6 blanks, which TrimRight reduces to 74. Trimming first
  // would let the final z's shield those blanks, giving 80 characters.
  const std::string hundred = std::string(74, 'a') + Blanks(6) + std::string(20, 'z');
  const Case cases[] = {
      {"  ab ", "ab ", "  ab"},
      {"", "", ""},
      {"    ", "", ""},
      {"\tab\t", "\tab\t", "\tab\t"},  // a tab is no blank
      {"x", "x", "x"},
      // cut to 80 first: the letters past column 80 never count
      {hundred, std::string(74, 'a') + Blanks(6), std::string(74, 'a')},
      {Blanks(85) + "x", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.Text + "\"");
    EXPECT_EQ(TrimLeft(c.Text).Str(), c.Left);
    EXPECT_EQ(TrimRight(c.Text).Str(), c.Right);
  }
}

// Both directions keep the start of a text that is too long: "abcdefgh" at width 5 gives "abcde"
// either way. Zero and negative widths give an empty text, and widths above 80 act as 80, so "abc"
// at 100 gains 77 blanks.
TEST(Pad, AddsBlanksOrCutsToTheWidth) {
  struct Case {
    std::string Text;
    std::int16_t Width;
    std::string Right;  // PadRight
    std::string Left;   // PadSpaceLeft
  };
  const Case cases[] = {
      {"abc", 6, "abc   ", "   abc"},
      {"abcdefgh", 5, "abcde", "abcde"},
      {"abc", 3, "abc", "abc"},
      {"abc", 0, "", ""},
      {"abc", -5, "", ""},
      {"", -32768, "", ""},
      {"abc", 100, "abc" + Blanks(77), Blanks(77) + "abc"},
      {"abc", 32767, "abc" + Blanks(77), Blanks(77) + "abc"},
      {std::string(90, 'q'), 85, std::string(80, 'q'), std::string(80, 'q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.Text + "\" width " + std::to_string(c.Width));
    EXPECT_EQ(PadRight(c.Text, c.Width).Str(), c.Right);
    EXPECT_EQ(PadSpaceLeft(c.Text, c.Width).Str(), c.Left);
  }
}

// The left side gets half the spare width, rounded down: "abc" in 10 has 7 spare, so 3 go left and
// 4 right. At width 100 ten digits get 45 blanks before them and only 25 after, where the result
// reaches 80. At 200 the half would be 95, so it is held to 70 to keep the whole text. Blanks
// already in the text count as part of it.
TEST(CentreText, ExtraBlankGoesRightAndWideWidthsStopAtEighty) {
  struct Case {
    std::string Text;
    std::int16_t Width;
    std::string Expected;
  };
  const Case cases[] = {
      {"abc", 10, Blanks(3) + "abc" + Blanks(4)},
      {"abcd", 10, Blanks(3) + "abcd" + Blanks(3)},
      {"", 5, Blanks(5)},
      {"  abc  ", 7, Blanks(2) + "abc" + Blanks(2)},
      {"abcdefghijkl", 10, "abcdefghij"},
      {"0123456789", 100, Blanks(45) + "0123456789" + Blanks(25)},
      // a wide width: the text starts after 80 - L blanks at the most
      {"0123456789", 200, Blanks(70) + "0123456789"},
      {"abc", 0, ""},
      {"abc", -7, ""},
      {"", 32767, Blanks(80)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.Text + "\" width " + std::to_string(c.Width));
    EXPECT_EQ(CentreText(c.Text, c.Width).Str(), c.Expected);
  }
}

// Blanks and control bytes, NUL included, both separate words. The limit of 100 applies to the
// input before the search, so 98 leading blanks leave room for just two letters. The 38400 literal
// is split in two because the hex escape would otherwise take the B and A as further digits.
TEST(FirstWord, SkipsControlBytesAndStopsAtTheNext) {
  struct Case {
    std::string Text;
    std::string Expected;
  };
  const Case cases[] = {
      {"  \tCOM1 more words", "COM1"},
      {" \t\r\x01  ", ""},
      {"", ""},
      {"38400\x01"
       "BAUD",
       "38400"},
      {"\x80\xB3\xFF word", "\x80\xB3\xFF"},  // bytes above 127 belong to words
      {std::string(1, '\0') + "NUL", "NUL"},
      // only the first 100 characters count
      {Blanks(98) + "abcdef", "ab"},
      {std::string(150, 'w'), std::string(100, 'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.Text + "\"");
    EXPECT_EQ(FirstWord(c.Text).Str(), c.Expected);
  }
}

TEST(NumberToText, DecimalFormsAndCuts) {
  EXPECT_EQ(IntToText(0).Str(), "0");
  EXPECT_EQ(IntToText(-42).Str(), "-42");
  EXPECT_EQ(IntToText(2147483647).Str(), "2147483647");
  EXPECT_EQ(IntToText(INT32_MIN).Str(), "-2147483648");
  // LongToText keeps the first 8 characters and the minus sign counts as one, so -12345678 loses
  // its last digit while -1234567 fits.
  EXPECT_EQ(LongToText(123456789).Str(), "12345678");
  EXPECT_EQ(LongToText(-1234567).Str(), "-1234567");
  EXPECT_EQ(LongToText(-12345678).Str(), "-1234567");
  EXPECT_EQ(WordToText(0).Str(), "0");
  EXPECT_EQ(WordToText(65535).Str(), "65535");
}

// Rejected text gives 0, so a caller cannot tell it from a real zero. Hex digits fill a 32-bit
// pattern, which makes $FFFFFFFF equal -1, and negating $80000000 gives the same value back.
// Decimal digits are limited to 2147483647 before the sign applies, so the lowest 32-bit value can
// be written only in hex.
TEST(TextToInt, AcceptsOnlyTheExactForm) {
  struct Case {
    std::string Text;
    std::int32_t Expected;
  };
  const Case cases[] = {
      {"42", 42},
      {" 42", 42},
      {"   +42", 42},
      {"42 ", 0},
      {"\t42", 0},  // only the blank leads
      {"-7", -7},
      {"007", 7},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", INT32_MIN},
      {"-$80000000", INT32_MIN},
      {"$0000000001", 1},  // leading zeros add no bits
      {"$100000000", 0},   // 33 bits
      {"$G", 0},
      {"12A", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483647", -2147483647},
      {"-2147483648", 0},  // beyond 2147483647 in magnitude
      {"99999999999999999999", 0},
      {"+", 0},
      {"-", 0},
      {"$", 0},
      {"-$", 0},
      {"+-1", 0},
      {"", 0},
      {"   ", 0},
      {"0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.Text + "\"");
    EXPECT_EQ(TextToInt(c.Text), c.Expected);
  }
}

}  // namespace
}  // namespace tavlin
