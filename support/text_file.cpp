#include "support/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/host/exit.h"
#include "platform/machine/cp437.h"
#include "platform/machine/utf8.h"

namespace tavlin {
namespace {

constexpr char CtrlZ = 26;
constexpr char Cr = 13;
constexpr char Lf = 10;
// The runtime error of a failed read of a file that did open.
constexpr int DiskReadError = 100;
// How many bytes of a line are read between two skip checks.
constexpr std::size_t SkipCheckBytes = std::size_t{1} << 20;

// Makes at least one byte available; false at the end of the file.
bool Fill(TextFile& file) {
  if (file.Position < file.Filled) {
    return true;
  }
  if (file.AtEnd || file.Fd < 0) {
    return false;
  }
  for (;;) {
    ssize_t got = read(file.Fd, file.Buffer.data(), file.Buffer.size());
    if (got > 0) {
      file.Position = 0;
      file.Filled = static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      file.AtEnd = true;
      return false;
    }
    if (errno != EINTR) {
      pc::RuntimeError(DiskReadError);
    }
  }
}

// The next byte without taking it; false at the end of the readable content.
bool Peek(TextFile& file, char& c) {
  if (!Fill(file)) {
    return false;
  }
  c = file.Buffer[file.Position];
  if (c == CtrlZ) {
    file.AtEnd = true;
    file.Position = file.Filled;
    return false;
  }
  return true;
}

// A line read as UTF-8 beside its plain bytes. Decoding starts at the first byte above 0x7F
// (every byte before it is ASCII, the same in both readings) and stops for good at the first
// byte that is not valid UTF-8: overlong forms, surrogates and code points above U+10FFFF are
// not. The line holds a multi-byte character exactly when decoding started and stayed valid.
struct Utf8Line {
  bool Started = false;
  bool Valid = true;
  pc::Utf8Reader Reader;
  std::size_t Length = 0;
  std::array<char, 255> Text;  // filled up to Length only
};

void KeepUtf8(Utf8Line& line, std::size_t keep, char c) {
  if (line.Length < keep && line.Length < line.Text.size()) {
    line.Text[line.Length++] = c;
  }
}

void DecodeUtf8(Utf8Line& line, std::uint8_t byte, std::size_t keep) {
  switch (pc::ReadUtf8(line.Reader, byte)) {
    case pc::Utf8Step::Ascii:
      KeepUtf8(line, keep, static_cast<char>(byte));
      break;
    case pc::Utf8Step::Character: {
      const int page = pc::UnicodeToCp437(line.Reader.CodePoint);
      KeepUtf8(line, keep, page < 0 ? '?' : static_cast<char>(page));
      break;
    }
    case pc::Utf8Step::Invalid:
      line.Valid = false;
      break;
    case pc::Utf8Step::More:
      break;
  }
}

// How many of the first `limit` bytes of text come before a line end or a Ctrl-Z. Eight
// bytes are looked at together while none of them is below 27 (CR, LF and Ctrl-Z all are).
std::size_t LineRun(const char* text, std::size_t limit) {
  std::size_t run = pc::SkipWordsNotBelow(text, 0, limit, 27);
  while (run < limit && text[run] != Cr && text[run] != Lf && text[run] != CtrlZ) {
    ++run;
  }
  return run;
}

// A stretch of one line's bytes for the UTF-8 reading; `before` bytes of the line came
// before it. Out holds the line's plain bytes so far, this stretch's included, up to keep.
void DecodeStretch(Utf8Line& utf8, const char* bytes, std::size_t count, std::size_t before,
                   char* out, std::size_t keep) {
  std::size_t from = 0;
  if (!utf8.Started) {
    from = pc::FirstHighByte(reinterpret_cast<const std::uint8_t*>(bytes), 0, count);
    if (from == count) {
      return;  // ASCII so far: both readings agree
    }
    utf8.Started = true;
    utf8.Length = std::min(before + from, keep);
    std::copy(out, out + utf8.Length, utf8.Text.begin());
  }
  for (std::size_t i = from; i < count && utf8.Valid; ++i) {
    DecodeUtf8(utf8, static_cast<std::uint8_t>(bytes[i]), keep);
  }
}

// All that a line keeps has been read: the plain bytes, and the characters of a line read
// as UTF-8 so far.
bool LineStartFull(const Utf8Line& utf8, std::size_t length, std::size_t keep) {
  if (length < keep) {
    return false;
  }
  return !utf8.Started || !utf8.Valid || (utf8.Reader.Left == 0 && utf8.Length >= keep);
}

// Reads a line into out (null: skips it). startOnly: stops once the line's first `keep`
// characters are in, leaving the rest of the line unread. A line that runs on asks the
// file's skip check once per SkipCheckBytes, which may stop the reading for good.
void ReadLineInto(TextFile& file, char* out, std::size_t keep, std::size_t& length,
                  bool startOnly = false) {
  length = 0;
  const bool decode = file.Utf8Lines && out != nullptr;
  Utf8Line utf8;
  std::size_t seen = 0;  // bytes of the line so far
  std::size_t nextCheck = SkipCheckBytes;
  while (Fill(file)) {
    if (seen >= nextCheck) {
      nextCheck = seen + SkipCheckBytes;
      if (file.SkipCheck != nullptr && !file.SkipCheck()) {
        file.AtEnd = true;  // the reader has stopped: nothing more is read
        file.Position = file.Filled;
        break;
      }
    }
    const char* bytes = file.Buffer.data() + file.Position;
    const std::size_t run = LineRun(bytes, file.Filled - file.Position);
    if (out != nullptr && length < keep) {
      const std::size_t kept = std::min(run, keep - length);
      std::memcpy(out + length, bytes, kept);
      length += kept;
    }
    if (decode && utf8.Valid) {
      DecodeStretch(utf8, bytes, run, seen, out, keep);
    }
    seen += run;
    file.Position += run;
    if (file.Position == file.Filled) {
      if (startOnly && LineStartFull(utf8, length, keep)) {
        break;  // what is kept is in: the rest of the line stays unread
      }
      continue;  // the line goes on in the next buffer
    }
    const char c = bytes[run];
    if (c == CtrlZ) {
      file.AtEnd = true;
      file.Position = file.Filled;
      break;
    }
    ++file.Position;
    char next = 0;
    if (c == Cr && Peek(file, next) && next == Lf) {
      ++file.Position;
    }
    break;
  }
  if (decode && utf8.Started && utf8.Valid && utf8.Reader.Left == 0) {
    std::copy(utf8.Text.begin(), utf8.Text.begin() + static_cast<std::ptrdiff_t>(utf8.Length), out);
    length = utf8.Length;
  }
}

}  // namespace

bool TextOpen(TextFile& file, const std::string& path) {
  TextClose(file);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  // Back to blocking reads: O_NONBLOCK only kept the open from hanging on a FIFO.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  TextAttach(file, fd, false);
  return true;
}

void TextAttach(TextFile& file, int fd, bool locked) {
  file.Fd = fd;
  file.Locked = locked;
  file.AtEnd = false;
  file.Position = 0;
  file.Filled = 0;
}

bool TextIsOpen(const TextFile& file) {
  return file.Fd >= 0;
}

bool TextEof(TextFile& file) {
  char c = 0;
  return !Peek(file, c);
}

void TextReadLine(TextFile& file, char* out, std::size_t keep, std::size_t& length) {
  ReadLineInto(file, out, keep, length);
}

void TextReadLineStart(TextFile& file, char* out, std::size_t keep, std::size_t& length) {
  ReadLineInto(file, out, keep, length, true);
}

void TextSkipLine(TextFile& file) {
  std::size_t length = 0;
  ReadLineInto(file, nullptr, 0, length);
}

void TextClose(TextFile& file) {
  if (file.Fd >= 0) {
    if (file.Locked) {
      flock(file.Fd, LOCK_UN);
    }
    close(file.Fd);
  }
  file.Fd = -1;
  file.Locked = false;
  file.AtEnd = true;
  file.Position = 0;
  file.Filled = 0;
}

}  // namespace tavlin
