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

namespace tavlin {
namespace {

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavlin-textfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& bytes, const std::string& name = "file.txt") {
    std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The first `count` lines of the file, each keeping at most `keep` characters.
  std::vector<std::string> ReadLines(const std::string& bytes, int count, std::size_t keep = 255) {
    TextFile file;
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

  std::string dir_;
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
  EXPECT_FALSE(TextOpen(file, dir_ + "/missing"));
  EXPECT_FALSE(TextIsOpen(file));
  EXPECT_FALSE(TextOpen(file, dir_));  // a directory

  std::string fifo = dir_ + "/fifo";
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
        int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        TextFile file;
        TextAttach(file, fd, false);
        ShortString<10> line;
        TextReadLine(file, line);
      },
      testing::ExitedWithCode(100), "Runtime error 100");
}

}  // namespace
}  // namespace tavlin
