// What the telnet escapes and the UTF-8 encoding cost the caller's line, on 1 MB of
// bulletin-like bytes (coloured text with box pieces and shades, CR LF line ends, an
// occasional 0xFF), handed over in the wire's 4 KB batches as the line takes them.
//
//   CopyReference        appending the same bytes to a string: the floor
//   TelnetSend           the door's bytes as telnet, outside binary (the CR rule applies)
//   TelnetSendBinary     the same with binary on in the door's direction
//   EncodeUtf8           every byte to the caller's UTF-8
//   EncodeUtf8ThenTelnet the two in the order the line runs them
//   DecodeUtf8           the caller's direction: that UTF-8 back to code page 437
// Each reports bytes per second of the door's bytes (of the UTF-8 bytes for DecodeUtf8).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/line/caller_charset.h"
#include "platform/line/telnet.h"

namespace {

constexpr std::size_t BulletinBytes = 1 << 20;
constexpr std::size_t Batch = 4096;

std::string MakeBulletin() {
  const std::string lines[] = {
      "\x1b[1;33m\xC9" + std::string(20, '\xCD') + "\xBB\x1b[0m\r\n",
      "\x1b[1;33m\xBA\x1b[0;36m  New files this week  \x1b[1;33m\xBA\x1b[0m\r\n",
      "\xB3 UTILS.ZIP    42,113  A small set of tools for the sysop's daily work.      \xB3\r\n",
      "\xB3 GAMES.ARJ   310,554  Door games, updated; see the caf\x82 menu for more.  \xB3\r\n",
      "\x1b[0;37mThe board is open every night from 22:00 to 06:00. Callers who upload\r\n",
      "\x1b[1;32m\xDB\xDB\xDB\xB2\xB2\xB1\xB1\xB0\xB0\x1b[0m  rate the files you fetch.\r\n",
      "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9 \xFF\r\n",
  };
  std::string text;
  std::size_t next = 0;
  while (text.size() < BulletinBytes) {
    text += lines[next];
    next = (next + 1) % (sizeof lines / sizeof lines[0]);
  }
  text.resize(BulletinBytes);
  return text;
}

const std::string& Bulletin() {
  static const std::string text = MakeBulletin();
  return text;
}

template <typename Step>
void RunInBatches(benchmark::State& state, Step step) {
  const std::string& text = Bulletin();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::string out;
  out.reserve(4 * Batch);
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += Batch) {
      out.clear();
      std::size_t size = text.size() - at < Batch ? text.size() - at : Batch;
      step(bytes + at, size, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void CopyReference(benchmark::State& state) {
  RunInBatches(state, [](const std::uint8_t* bytes, std::size_t size, std::string& out) {
    out.append(reinterpret_cast<const char*>(bytes), size);
  });
}
BENCHMARK(CopyReference);

void TelnetSend(benchmark::State& state) {
  tavlin::pc::TelnetSession session;
  tavlin::pc::TelnetOpen(session);
  RunInBatches(state, [&](const std::uint8_t* bytes, std::size_t size, std::string& out) {
    tavlin::pc::TelnetSend(session, bytes, size, out);
  });
  tavlin::pc::TelnetClose(session);
}
BENCHMARK(TelnetSend);

void TelnetSendBinary(benchmark::State& state) {
  tavlin::pc::TelnetSession session;
  tavlin::pc::TelnetOpen(session);
  session.DoorBinary.store(true);
  RunInBatches(state, [&](const std::uint8_t* bytes, std::size_t size, std::string& out) {
    tavlin::pc::TelnetSend(session, bytes, size, out);
  });
  tavlin::pc::TelnetClose(session);
}
BENCHMARK(TelnetSendBinary);

void EncodeUtf8(benchmark::State& state) {
  tavlin::pc::CallerEncoder encoder{tavlin::pc::CallerCharset::Utf8};
  RunInBatches(state, [&](const std::uint8_t* bytes, std::size_t size, std::string& out) {
    tavlin::pc::EncodeForCaller(encoder, bytes, size, out);
  });
}
BENCHMARK(EncodeUtf8);

void EncodeUtf8ThenTelnet(benchmark::State& state) {
  tavlin::pc::CallerEncoder encoder{tavlin::pc::CallerCharset::Utf8};
  tavlin::pc::TelnetSession session;
  tavlin::pc::TelnetOpen(session);
  std::string encoded;
  encoded.reserve(4 * Batch);
  RunInBatches(state, [&](const std::uint8_t* bytes, std::size_t size, std::string& out) {
    encoded.clear();
    tavlin::pc::EncodeForCaller(encoder, bytes, size, encoded);
    tavlin::pc::TelnetSend(session, reinterpret_cast<const std::uint8_t*>(encoded.data()),
                           encoded.size(), out);
  });
  tavlin::pc::TelnetClose(session);
}
BENCHMARK(EncodeUtf8ThenTelnet);

void DecodeUtf8(benchmark::State& state) {
  std::string utf8;
  tavlin::pc::EncodeForCaller(tavlin::pc::CallerEncoder{tavlin::pc::CallerCharset::Utf8},
                              reinterpret_cast<const std::uint8_t*>(Bulletin().data()),
                              Bulletin().size(), utf8);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  tavlin::pc::CallerDecoder decoder{tavlin::pc::CallerCharset::Utf8};
  std::string out;
  out.reserve(Batch);
  for (auto _ : state) {
    for (std::size_t at = 0; at < utf8.size(); at += Batch) {
      out.clear();
      tavlin::pc::DecodeFromCaller(decoder, bytes + at, std::min(Batch, utf8.size() - at), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(utf8.size()));
}
BENCHMARK(DecodeUtf8);

}  // namespace

BENCHMARK_MAIN();
