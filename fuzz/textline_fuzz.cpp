// The text reader of bulletins and titles against an independent reading of the same rules:
// lines split at CR, CR LF or LF up to a Ctrl-Z; a line that is valid UTF-8 with a multi-byte
// character becomes its code page 437 characters ("?" for none), any other keeps its bytes;
// either is cut to the kept length. The first input byte chooses that length.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/machine/cp437.h"
#include "support/text_file.h"

namespace {

// The code points of a line, or false when it is not valid UTF-8.
bool DecodeAll(const std::string& line, std::vector<char32_t>& points) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto lead = static_cast<std::uint8_t>(line[i]);
    std::size_t count = 0;
    char32_t point = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      count = 1;
      point = lead;
    } else if ((lead & 0xE0U) == 0xC0) {
      count = 2;
      point = lead & 0x1FU;
      least = 0x80;
    } else if ((lead & 0xF0U) == 0xE0) {
      count = 3;
      point = lead & 0x0FU;
      least = 0x800;
    } else if ((lead & 0xF8U) == 0xF0) {
      count = 4;
      point = lead & 0x07U;
      least = 0x10000;
    } else {
      return false;
    }
    if (i + count > line.size()) {
      return false;
    }
    for (std::size_t k = 1; k < count; ++k) {
      const auto next = static_cast<std::uint8_t>(line[i + k]);
      if ((next & 0xC0U) != 0x80) {
        return false;
      }
      point = (point << 6U) | (next & 0x3FU);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    points.push_back(point);
    i += count;
  }
  return true;
}

// The byte whose glyph is the code point, found by a search of the page's upper half.
char PageByte(char32_t point) {
  for (int byte = 128; byte < 256; ++byte) {
    if (tavlin::pc::Cp437Glyph(static_cast<std::uint8_t>(byte)) == point) {
      return static_cast<char>(byte);
    }
  }
  return '?';
}

std::string Expected(const std::string& line, std::size_t keep) {
  std::vector<char32_t> points;
  bool multiByte = false;
  for (char c : line) {
    multiByte = multiByte || static_cast<std::uint8_t>(c) >= 0x80;
  }
  if (!multiByte || !DecodeAll(line, points)) {
    return line.substr(0, keep);
  }
  std::string text;
  for (char32_t point : points) {
    if (point < 0x80) {
      text += static_cast<char>(point);
    } else {
      text += PageByte(point);
    }
  }
  return text.substr(0, keep);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t keep = 1 + data[0] % 255;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const std::string path = [] {
    char pattern[] = "/tmp/tavlin-textline-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      std::abort();
    }
    return std::string(made) + "/LINES.BUL";
  }();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  close(fd);

  // The lines by the rules.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1A'; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
        ++i;
      }
      lines.emplace_back();
    } else {
      lines.back() += bytes[i];
    }
  }

  tavlin::TextFile file;
  file.Utf8Lines = true;
  if (!tavlin::TextOpen(file, path)) {
    std::abort();
  }
  char out[255];
  for (const std::string& line : lines) {
    std::size_t length = 0;
    tavlin::TextReadLine(file, out, keep, length);
    if (std::string(out, length) != Expected(line, keep)) {
      std::abort();
    }
  }
  // The start of the first line alone reads the same (a line within one buffer of the
  // reader is looked at whole either way).
  if (lines[0].size() < 4096) {
    if (!tavlin::TextOpen(file, path)) {
      std::abort();
    }
    std::size_t length = 0;
    tavlin::TextReadLineStart(file, out, keep, length);
    if (std::string(out, length) != Expected(lines[0], keep)) {
      std::abort();
    }
  }
  tavlin::TextClose(file);
  return 0;
}
