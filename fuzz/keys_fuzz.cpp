// The terminal key decoder on any bytes, split at any point: the keys it gives do not depend
// on where the reads split the bytes, and an extended key's 0 is always followed by its scan
// code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/local/key_decoder.h"

namespace {

tavlin::pc::DecodedKeys Decode(std::string_view first, std::string_view second) {
  tavlin::pc::KeyDecoder decoder;
  tavlin::pc::DecodedKeys out;
  tavlin::pc::DecodeKeyBytes(decoder, first, out);
  tavlin::pc::DecodeKeyBytes(decoder, second, out);
  tavlin::pc::FlushKeyDecoder(decoder, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::size_t split = data[0] % size;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  split = split > bytes.size() ? bytes.size() : split;
  tavlin::pc::DecodedKeys whole = Decode(bytes, {});
  tavlin::pc::DecodedKeys parts = Decode(bytes.substr(0, split), bytes.substr(split));
  if (whole.Keys != parts.Keys || whole.BreakRequested != parts.BreakRequested) {
    std::abort();
  }
  for (std::size_t i = 0; i < whole.Keys.size(); ++i) {
    if (whole.Keys[i] == '\0') {
      if (i + 1 == whole.Keys.size()) {
        std::abort();
      }
      ++i;  // the scan code
    }
  }
  return 0;
}
