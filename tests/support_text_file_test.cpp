#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/text_file.h"
#include "tests/temp_dir.h"

namespace tavlin {
namespace {

class TextFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes, const std::string& name = "file.txt") {
    return dir_.Write(name, bytes);
  }

  // The first `count` lines of the file, each keeping at most `keep` characters.
  // With `utf8`, the reader of bulletins and titles.
  std::vector<std::string> ReadLines(const std::string& bytes, int count, std::size_t keep = 255,
                                     bool utf8 = false) {
    TextFile file;
    file.Utf8Lines = utf8;
    EXPECT_TRUE(TextOpen(file, Write(bytes)));
    std::vector<std::string> lines;
    std::vector<char> buffer(keep);
    for (int i = 0; i < count; ++i) {
      std::size_t length = 0;
      TextReadLine(file, buffer.data(), keep, length);
      lines.emplace_back(buffer.data(), length);
    }
    TextClose(file);
    return lines;
  }

  TempDir dir_{"textfile"};
};

using LineList = std::vector<std::string>;

TEST_F(TextFileTest, CrCrLfAndLoneLfEachEndOneLine) {
  struct Case {
    std::string Bytes;
    LineList Expected;
  };
  const Case cases[] = {
      {"a\rb\r\nc\nd", {"a", "b", "c", "d", ""}},
      {"a\r\n\nb\r", {"a", "", "b", "", ""}},
      {"\r\r\n\n\r", {"", "", "", "", ""}},
      {"a\n\rb", {"a", "", "b", "", ""}},  // LF then CR: two line ends
      {"a\r\r\nb", {"a", "", "b", "", ""}},
      {"", {"", "", "", "", ""}},
      {std::string("a\0b\r\x80\xff", 6), {std::string("a\0b", 3), "\x80\xff", "", "", ""}},
      // Bytes below 32 that end nothing, amid long runs of ordinary ones.
      {"0123456\t89abcdef\x1b[1m\xb0\xb1\xdb ghijklmnop\x19qrstuvwxyz\r\n0123456789ABCDEF\n",
       {"0123456\t89abcdef\x1b[1m\xb0\xb1\xdb ghijklmnop\x19qrstuvwxyz", "0123456789ABCDEF", "", "",
        ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    EXPECT_EQ(ReadLines(c.Bytes, 5), c.Expected);
  }
}

TEST_F(TextFileTest, CtrlZEndsTheContentForGood) {
  EXPECT_EQ(ReadLines("one\rtw\x1Ao\rthree\r", 4), (LineList{"one", "tw", "", ""}));
  EXPECT_EQ(ReadLines("\x1A\rabc", 2), (LineList{"", ""}));
  EXPECT_EQ(ReadLines("abc\r\x1A", 3), (LineList{"abc", "", ""}));

  TextFile file;
  ASSERT_TRUE(TextOpen(file, Write("x\r\x1Ay\r")));
  EXPECT_FALSE(TextEof(file));
  TextSkipLine(file);
  EXPECT_TRUE(TextEof(file));
  TextClose(file);
}

TEST_F(TextFileTest, LongLineKeepsItsStartAndSkipsTheRest) {
  EXPECT_EQ(ReadLines("abcdef\rgh\r", 2, 3), (LineList{"abc", "gh"}));
  EXPECT_EQ(ReadLines("abc\r", 1, 3), (LineList{"abc"}));
  // A lone LF in the skipped rest still ends the line.
  EXPECT_EQ(ReadLines("abcdef\nxy", 2, 2), (LineList{"ab", "xy"}));
}

// Lines that cross the reader's buffer and line ends split across two reads.
// A line of megabytes: the start of it is read without the rest, and a skip of the rest
// asks the skip check once per megabyte, which can stop the reading.
int skipChecks = 0;
bool skipAnswer = true;
bool CountSkipCheck() {
  ++skipChecks;
  return skipAnswer;
}

TEST_F(TextFileTest, HugeLineStartOnlyAndSkipChecks) {
  const std::string huge = "  Start of it" + std::string((3 << 20) + 100, 'x') + "\r\nnext\r\n";
  const std::string path = Write(huge);
  TextFile file;
  file.SkipCheck = CountSkipCheck;
  ASSERT_TRUE(TextOpen(file, path));
  char start[8];
  std::size_t length = 0;
  skipChecks = 0;
  TextReadLineStart(file, start, sizeof start, length);
  EXPECT_EQ(std::string(start, length), "  Start ");
  EXPECT_LE(lseek(file.Fd, 0, SEEK_CUR), static_cast<off_t>(file.Buffer.size()));
  EXPECT_EQ(skipChecks, 0);

  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(TextOpen(file, path));
    skipAnswer = answer;
    skipChecks = 0;
    ShortString<80> line;
    TextReadLine(file, line);
    EXPECT_EQ(line.Str(), "  Start of it" + std::string(67, 'x'));
    EXPECT_EQ(skipChecks, answer ? 3 : 1);
    TextReadLine(file, line);
    EXPECT_EQ(line.Str(), answer ? "next" : "");  // stopped: the file reads as ended
    EXPECT_TRUE(TextEof(file));
  }
  TextClose(file);
  skipAnswer = true;
}

TEST_F(TextFileTest, StreamsAcrossBufferBoundaries) {
  const std::size_t bufferSize = TextFile{}.Buffer.size();
  struct Case {
    std::string Name;
    std::string Bytes;
    LineList Expected;
  };
  const std::string full(bufferSize - 1, 'x');
  const Case cases[] = {
      {"CR last in a buffer, LF first in the next", full + "\r\nnext\r", {full, "next", ""}},
      {"Ctrl-Z first in the next buffer",
       std::string(bufferSize, 'y') + "\x1Atail",
       {std::string(bufferSize, 'y'), "", ""}},
      {"a line three buffers long",
       std::string(3 * bufferSize + 5, 'z') + "\r\nnext",
       {std::string(3 * bufferSize + 5, 'z'), "next", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LineList got = ReadLines(c.Bytes, 3, 255);
    LineList expected = c.Expected;
    for (std::string& line : expected) {
      line.resize(std::min<std::size_t>(line.size(), 255));
    }
    EXPECT_EQ(got, expected);
  }
}

// A UTF-8 line is given in code page 437 when all of it is valid UTF-8 and it holds a
// multi-byte character; every other line keeps its bytes.
TEST_F(TextFileTest, Utf8LinesAreGivenInCodePage437) {
  struct Case {
    std::string Name;
    std::string Bytes;  // one line
    std::string Expected;
  };
  const std::string box437 = "\xC9\xCD\xBB\xB0\xB1\xB2\xDB";
  const Case cases[] = {
      {"accented letters", "caf\xC3\xA9 na\xC3\xAFve", "caf\x82 na\x8Bve"},
      {"box pieces and shades", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x96\x91",
       "\xC9\xCD\xBB\xB0"},
      {"no glyph in the page: euro sign, CJK, emoji", "\xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x98\x80!",
       "? ? ?!"},
      {"a smiley is a control byte on the page: never given as one", "\xE2\x98\xBA", "?"},
      {"ASCII only: the same bytes", "plain |RC text", "plain |RC text"},
      {"code page 437 box drawings stay", box437, box437},
      {"\xC3\xA9 in code page 437 (a box piece and a symbol) but not UTF-8 after it",
       "\xC3\xA9\xC9", "\xC3\xA9\xC9"},
      {"a multi-byte character cut at the line end", "ok \xC3", "ok \xC3"},
      {"overlong form of a slash", "\xC0\xAF \xE0\x80\xAF", "\xC0\xAF \xE0\x80\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"a stray continuation byte", "\xC3\xA9\xA9", "\xC3\xA9\xA9"},
      {"control bytes of a UTF-8 line stay", "\x1B[1m\xC3\xA9\t", "\x1B[1m\x82\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReadLines(c.Bytes + "\r\nnext\r\n", 2, 255, true), (LineList{c.Expected, "next"}));
    // The drop file's reader keeps every byte.
    EXPECT_EQ(ReadLines(c.Bytes + "\r\n", 1, 255, false), (LineList{c.Bytes}));
  }
}

// The cut counts the characters the line gives; bytes past the cut still decide the reading.
TEST_F(TextFileTest, Utf8LinesAreCutByCharacters) {
  std::string accents;
  for (int i = 0; i < 100; ++i) {
    accents += "\xC3\xA9";
  }
  EXPECT_EQ(ReadLines(accents + "\r", 1, 80, true), (LineList{std::string(80, '\x82')}));
  EXPECT_EQ(ReadLines("ab\xC3\xA9\xC3\xA9\r", 1, 3, true), (LineList{"ab\x82"}));
  // An invalid byte beyond the kept part: the line keeps its first bytes as they are.
  EXPECT_EQ(ReadLines(accents + "\xFF\r", 1, 4, true), (LineList{accents.substr(0, 4)}));
  // A multi-byte character only beyond the kept part still makes the line UTF-8.
  EXPECT_EQ(ReadLines("abcd\xC3\xA9\r", 1, 2, true), (LineList{"ab"}));
  // Across the reader's buffer, and the lines after it read on.
  const std::string head(TextFile{}.Buffer.size() - 1, 'x');
  EXPECT_EQ(ReadLines(head + "\xC3\xA9\r\xC3\xA9\rz\r", 3, 255, true),
            (LineList{head.substr(0, 255), "\x82", "z"}));
  EXPECT_EQ(ReadLines("\xC3\xA9\x1A\xA9\r", 2, 255, true), (LineList{"\x82", ""}));
}

TEST_F(TextFileTest, ShortStringReadAndSkip) {
  TextFile file;
  ASSERT_TRUE(TextOpen(file, Write("first line here\rsecond\rthird\r")));
  ShortString<5> line;
  TextReadLine(file, line);
  EXPECT_EQ(line.Str(), "first");
  TextSkipLine(file);
  TextReadLine(file, line);
  EXPECT_EQ(line.Str(), "third");
  EXPECT_TRUE(TextEof(file));
  TextClose(file);
  EXPECT_FALSE(TextIsOpen(file));
  TextReadLine(file, line);  // a closed file reads as empty lines
  EXPECT_TRUE(line.Empty());
}

TEST_F(TextFileTest, OpensOnlyRegularFilesThatExist) {
  TextFile file;
  EXPECT_FALSE(TextOpen(file, dir_.Path() + "/missing"));
  EXPECT_FALSE(TextIsOpen(file));
  EXPECT_FALSE(TextOpen(file, dir_.Path()));  // a directory

  std::string fifo = dir_.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(TextOpen(file, fifo));  // and the open does not hang on it

  ASSERT_TRUE(TextOpen(file, Write("")));
  EXPECT_TRUE(TextIsOpen(file));
  EXPECT_TRUE(TextEof(file));
  TextClose(file);
}

TEST_F(TextFileTest, FailedReadOfAnOpenFileIsARuntimeError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A directory's descriptor opens but cannot be read.
        int fd = open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY);
        TextFile file;
        TextAttach(file, fd, false);
        ShortString<10> line;
        TextReadLine(file, line);
      },
      testing::ExitedWithCode(100), "Runtime error 100");
}

}  // namespace
}  // namespace tavlin
