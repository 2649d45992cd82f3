// The telnet session on any bytes from the caller, split at any point, and on any bytes from
// the door. The caller's side: the data and the answers do not depend on where the reads
// split, the data is never longer than what came, every 0xFF in it came as IAC IAC (where
// libtelnet found no fault in the stream), bytes without an IAC are the data with the CR rule
// alone, and every answer is one option reply. The door's side: undoing the escapes gives the
// door's bytes back, whatever the split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/line/telnet.h"

namespace {

using tavlin::pc::TelnetSession;

constexpr char Iac = static_cast<char>(0xFF);

struct Outcome {
  std::string Data;
  std::string ToPeer;
  std::uint32_t Breaks = 0;
  std::uint32_t Interrupts = 0;
  std::uint32_t Errors = 0;
};

void Feed(TelnetSession& session, std::string_view bytes, Outcome& out) {
  tavlin::pc::TelnetReceive(session, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            bytes.size(), out.Data, out.ToPeer);
}

Outcome Receive(std::string_view first, std::string_view second) {
  TelnetSession session;
  if (!tavlin::pc::TelnetOpen(session)) {
    std::abort();
  }
  std::string opening;
  tavlin::pc::TelnetStart(session, opening);
  Outcome out;
  Feed(session, first, out);
  Feed(session, second, out);
  out.Breaks = session.BreaksReceived;
  out.Interrupts = session.InterruptsReceived;
  out.Errors = session.ProtocolErrors;
  tavlin::pc::TelnetClose(session);
  return out;
}

// The CR rule alone: CR NUL and CR LF are one CR.
std::string CrRule(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == '\r' && i + 1 < bytes.size() &&
        (bytes[i + 1] == '\0' || bytes[i + 1] == '\n')) {
      ++i;
    }
  }
  return out;
}

std::size_t IacPairs(std::string_view bytes) {
  std::size_t pairs = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == Iac && bytes[i + 1] == Iac) {
      ++pairs;
      ++i;
    }
  }
  return pairs;
}

void CheckReceive(std::string_view bytes, std::size_t split) {
  Outcome whole = Receive(bytes, {});
  Outcome parts = Receive(bytes.substr(0, split), bytes.substr(split));
  // A COMPRESS2 subnegotiation is swallowed and counted as a fault in the stream; libtelnet
  // reads on one byte out of step after some faults, so such bytes are only held to the size
  // and the answers' form.
  if (bytes.find("\xFA\x56") != std::string_view::npos) {
    for (const Outcome* out : {&whole, &parts}) {
      if (out->Data.size() > bytes.size() || out->ToPeer.size() % 3 != 0) {
        std::abort();
      }
    }
    return;
  }
  if (whole.Data != parts.Data || whole.ToPeer != parts.ToPeer || whole.Breaks != parts.Breaks ||
      whole.Interrupts != parts.Interrupts) {
    std::abort();
  }
  for (const Outcome* out : {&whole, &parts}) {
    if (out->Data.size() > bytes.size()) {
      std::abort();
    }
    std::size_t iacs = 0;
    for (char c : out->Data) {
      iacs += c == Iac ? 1 : 0;
    }
    // After a fault libtelnet reported (such as IAC and a stray byte inside a subnegotiation)
    // it may read on one byte out of step; only a well-formed stream is held to this.
    if (out->Errors == 0 && iacs > IacPairs(bytes)) {
      std::abort();
    }
    if (bytes.find(Iac) == std::string_view::npos && out->Data != CrRule(bytes)) {
      std::abort();
    }
    // Every answer is IAC WILL/WONT/DO/DONT option, and there are never more answers than
    // requests could have asked for.
    const std::string& replies = out->ToPeer;
    if (replies.size() % 3 != 0 || replies.size() > bytes.size()) {
      std::abort();
    }
    for (std::size_t i = 0; i < replies.size(); i += 3) {
      auto verb = static_cast<unsigned char>(replies[i + 1]);
      if (replies[i] != Iac || verb < 0xFB) {
        std::abort();
      }
    }
  }
}

// Undoes the door's escapes: IAC IAC is one 0xFF, and outside binary CR NUL is one CR.
bool Unescape(std::string_view sent, bool binary, std::string& out) {
  for (std::size_t i = 0; i < sent.size(); ++i) {
    char c = sent[i];
    if (c == Iac) {
      if (i + 1 == sent.size() || sent[i + 1] != Iac) {
        return false;  // a lone IAC: a command the door never meant
      }
      ++i;
    } else if (c == '\r' && !binary) {
      if (i + 1 == sent.size()) {
        return false;  // checked by the caller: only the last byte of all may be a bare CR
      }
      if (sent[i + 1] == '\0') {
        ++i;
      } else if (sent[i + 1] != '\n') {
        return false;
      }
    }
    out.push_back(c);
  }
  return true;
}

void CheckSend(std::string_view bytes, std::size_t split, bool binary) {
  std::string sent[2];
  bool endsWithCr[2] = {false, false};
  for (int way = 0; way < 2; ++way) {
    TelnetSession session;
    if (!tavlin::pc::TelnetOpen(session)) {
      std::abort();
    }
    if (binary) {
      std::string data;
      std::string toPeer;
      const std::uint8_t doBinary[] = {0xFF, 0xFD, 0x00};
      tavlin::pc::TelnetReceive(session, doBinary, sizeof doBinary, data, toPeer);
    }
    std::size_t cut = way == 0 ? bytes.size() : split;
    tavlin::pc::TelnetSend(session, reinterpret_cast<const std::uint8_t*>(bytes.data()), cut,
                           sent[way]);
    tavlin::pc::TelnetSend(session, reinterpret_cast<const std::uint8_t*>(bytes.data()) + cut,
                           bytes.size() - cut, sent[way]);
    endsWithCr[way] = session.SendAfterCr;
    tavlin::pc::TelnetClose(session);
  }
  if (sent[0] != sent[1] || endsWithCr[0] != endsWithCr[1]) {
    std::abort();
  }
  std::string check = sent[0];
  if (endsWithCr[0]) {
    check.push_back('\0');  // the NUL the next write would have started with
  }
  std::string back;
  if (!Unescape(check, binary, back) || back != bytes) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = data[0] % size;
  split = split > bytes.size() ? bytes.size() : split;
  CheckReceive(bytes, split);
  CheckSend(bytes, split, false);
  CheckSend(bytes, split, true);
  return 0;
}
