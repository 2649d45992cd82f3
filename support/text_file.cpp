#include "support/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/exit.h"

namespace tavlin {
namespace {

constexpr char CtrlZ = 26;
constexpr char Cr = 13;
constexpr char Lf = 10;
// The runtime error of a failed read of a file that did open.
constexpr int DiskReadError = 100;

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

void ReadLineInto(TextFile& file, char* out, std::size_t keep, std::size_t& length) {
  length = 0;
  char c = 0;
  while (Peek(file, c)) {
    ++file.Position;
    if (c == Lf) {
      return;
    }
    if (c == Cr) {
      if (Peek(file, c) && c == Lf) {
        ++file.Position;
      }
      return;
    }
    if (out != nullptr && length < keep) {
      out[length++] = c;
    }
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
