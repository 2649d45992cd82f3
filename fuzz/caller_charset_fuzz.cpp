// The caller's character set on any bytes, split at any point. The door's side: the encoding
// does not depend on the split, and decoding it gives every byte back. The caller's side: the
// decoding does not depend on the split, is never longer than what came, and its ASCII and
// control bytes are exactly those that came, in order (none lost, none made up).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/line/caller_charset.h"

namespace {

using tavlin::pc::CallerCharset;

std::string Encode(std::string_view first, std::string_view second) {
  tavlin::pc::CallerEncoder encoder{CallerCharset::Utf8};
  std::string out;
  for (std::string_view part : {first, second}) {
    tavlin::pc::EncodeForCaller(encoder, reinterpret_cast<const std::uint8_t*>(part.data()),
                                part.size(), out);
  }
  return out;
}

std::string Decode(std::string_view first, std::string_view second) {
  tavlin::pc::CallerDecoder decoder;
  decoder.Charset = CallerCharset::Utf8;
  std::string out;
  for (std::string_view part : {first, second}) {
    tavlin::pc::DecodeFromCaller(decoder, reinterpret_cast<const std::uint8_t*>(part.data()),
                                 part.size(), out);
  }
  return out;
}

std::string Ascii(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = data[0] % size;
  split = split > bytes.size() ? bytes.size() : split;

  std::string sent = Encode(bytes, {});
  if (Encode(bytes.substr(0, split), bytes.substr(split)) != sent ||
      sent.size() > 3 * bytes.size()) {
    std::abort();
  }
  if (Decode(sent, {}) != bytes) {
    std::abort();
  }

  std::string typed = Decode(bytes, {});
  if (Decode(bytes.substr(0, split), bytes.substr(split)) != typed || typed.size() > bytes.size() ||
      Ascii(typed) != Ascii(bytes)) {
    std::abort();
  }
  return 0;
}
