#include "platform/line/telnet.h"

#include <libtelnet.h>

#include <cstring>

namespace tavlin::pc {
namespace {

constexpr char Cr = '\r';
constexpr char Lf = '\n';
constexpr char Nul = '\0';
constexpr char CtrlC = 3;
constexpr char CtrlK = 11;
constexpr char Backspace = 8;
constexpr std::uint8_t Iac = TELNET_IAC;
// For finding 0xFF or CR among eight bytes at once.
constexpr std::uint64_t Ones = 0x0101010101010101ULL;
constexpr std::uint64_t Highs = 0x8080808080808080ULL;
constexpr std::uint64_t Crs = Ones * static_cast<std::uint8_t>(Cr);

// What the door agrees to: it will echo, suppress go-aheads and send binary; it asks the
// caller to suppress go-aheads and send binary, and never to echo. libtelnet refuses every
// option missing here.
constexpr telnet_telopt_t Options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// A data byte of the caller's, after the CR rule: a NUL or LF right after a CR is part of it.
void AppendCallerData(TelnetSession& session, const char* bytes, std::size_t size) {
  std::string& data = *session.Data;
  std::size_t start = 0;
  if (session.ReceiveAfterCr && size > 0) {
    session.ReceiveAfterCr = false;
    if (bytes[0] == Nul || bytes[0] == Lf) {
      start = 1;
    }
  }
  while (start < size) {
    const void* found = std::memchr(bytes + start, Cr, size - start);
    if (found == nullptr) {
      data.append(bytes + start, size - start);
      return;
    }
    std::size_t cr = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
    data.append(bytes + start, cr + 1 - start);
    start = cr + 1;
    if (start == size) {
      session.ReceiveAfterCr = true;
      return;
    }
    if (bytes[start] == Nul || bytes[start] == Lf) {
      ++start;
    }
  }
}

// A key the door gets for a telnet command (Ctrl-C for an interrupt, ...).
void AppendCommandKey(TelnetSession& session, char key) {
  session.ReceiveAfterCr = false;
  session.Data->push_back(key);
}

void OnCommand(TelnetSession& session, unsigned char command) {
  switch (command) {
    case TELNET_IP:
      ++session.InterruptsReceived;
      AppendCommandKey(session, CtrlC);
      break;
    case TELNET_AO:
      AppendCommandKey(session, CtrlK);
      break;
    case TELNET_EC:
      AppendCommandKey(session, Backspace);
      break;
    case TELNET_BREAK:
      ++session.BreaksReceived;
      break;
    default:  // NOP, DM, GA, EL, AYT, EOR, ABORT, SUSP, EOF: nothing the door acts on
      break;
  }
}

// An option now in force (on) or no longer (off), as libtelnet reports it: WILL and WONT for
// the caller's side, DO and DONT for the door's.
void OnOption(TelnetSession& session, telnet_event_type_t type, unsigned char option) {
  bool on = type == TELNET_EV_WILL || type == TELNET_EV_DO;
  bool doorSide = type == TELNET_EV_DO || type == TELNET_EV_DONT;
  if (option == TELNET_TELOPT_BINARY) {
    if (doorSide) {
      session.DoorBinary.store(on, std::memory_order_relaxed);
    } else {
      session.PeerBinary = on;
    }
  } else if (doorSide && option == TELNET_TELOPT_ECHO) {
    session.DoorEchoes = on;
  } else if (doorSide && option == TELNET_TELOPT_SGA) {
    session.DoorSuppressesGoAhead = on;
  }
}

void OnEvent(telnet_t* /*telnet*/, telnet_event_t* event, void* userData) {
  auto& session = *static_cast<TelnetSession*>(userData);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (session.Data != nullptr) {
        AppendCallerData(session, event->data.buffer, event->data.size);
      }
      break;
    case TELNET_EV_SEND:
      if (session.ToPeer != nullptr) {
        session.ToPeer->append(event->data.buffer, event->data.size);
      }
      break;
    case TELNET_EV_IAC:
      if (session.Data != nullptr) {
        OnCommand(session, event->iac.cmd);
      }
      break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
      OnOption(session, event->type, event->neg.telopt);
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      ++session.ProtocolErrors;
      break;
    default:  // subnegotiations (window size, terminal type, ...) of options the door refused
      break;
  }
}

// libtelnet starts inflating a compressed stream when the caller sends IAC SB COMPRESS2, although
// the door never agreed to compression, and a compressed stream that starts another inside
// itself makes it write through a null pointer. So the option byte of every such subnegotiation
// is changed to one no telnet defines before libtelnet sees the bytes: libtelnet then swallows
// that subnegotiation as any other of an option the door refused. The scan follows the stream's
// commands as libtelnet reads them (IAC IAC is a data byte in data and in subnegotiations
// alike; after WILL, WONT, DO and DONT comes an option byte, whatever it is), across reads.
enum CommandScan : std::uint8_t { ScanData, ScanAfterIac, ScanOptionByte, ScanSubOption };
constexpr std::uint8_t UndefinedOption = 0xEE;

// Where bytes must be changed, the changed copy goes into spare; returns what libtelnet reads.
const std::uint8_t* NeutraliseCompression(TelnetSession& session, const std::uint8_t* bytes,
                                          std::size_t count, std::string& spare) {
  std::uint8_t state = session.CommandScan;
  if (state == ScanData && std::memchr(bytes, Iac, count) == nullptr) {
    return bytes;
  }
  const std::uint8_t* out = bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    switch (state) {
      case ScanData:
        state = byte == Iac ? ScanAfterIac : ScanData;
        break;
      case ScanAfterIac:
        if (byte == TELNET_SB) {
          state = ScanSubOption;
        } else if (byte >= TELNET_WILL && byte <= TELNET_DONT) {
          state = ScanOptionByte;
        } else {
          state = ScanData;  // IAC IAC, IAC SE, a command
        }
        break;
      case ScanOptionByte:
        state = ScanData;
        break;
      default:  // the option of a subnegotiation
        if (byte == TELNET_TELOPT_COMPRESS2) {
          if (out == bytes) {
            spare.assign(reinterpret_cast<const char*>(bytes), count);
            out = reinterpret_cast<const std::uint8_t*>(spare.data());
          }
          spare[i] = static_cast<char>(UndefinedOption);
          ++session.ProtocolErrors;
        }
        state = ScanData;
        break;
    }
  }
  session.CommandScan = state;
  return out;
}

}  // namespace

bool TelnetOpen(TelnetSession& session) {
  TelnetClose(session);
  session.DoorBinary.store(false, std::memory_order_relaxed);
  session.PeerBinary = false;
  session.DoorEchoes = false;
  session.DoorSuppressesGoAhead = false;
  session.BreaksReceived = 0;
  session.InterruptsReceived = 0;
  session.ProtocolErrors = 0;
  session.ReceiveAfterCr = false;
  session.CommandScan = ScanData;
  session.SendAfterCr = false;
  session.Data = nullptr;
  session.ToPeer = nullptr;
  session.Telnet = telnet_init(Options, OnEvent, 0, &session);
  return session.Telnet != nullptr;
}

void TelnetClose(TelnetSession& session) {
  if (session.Telnet != nullptr) {
    telnet_free(session.Telnet);
    session.Telnet = nullptr;
  }
}

void TelnetStart(TelnetSession& session, std::string& toPeer) {
  if (session.Telnet == nullptr) {
    return;
  }
  session.ToPeer = &toPeer;
  telnet_negotiate(session.Telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(session.Telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(session.Telnet, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(session.Telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  session.ToPeer = nullptr;
}

void TelnetReceive(TelnetSession& session, const std::uint8_t* bytes, std::size_t count,
                   std::string& data, std::string& toPeer) {
  if (session.Telnet == nullptr || count == 0) {
    return;
  }
  std::string spare;
  const std::uint8_t* safe = NeutraliseCompression(session, bytes, count, spare);
  session.Data = &data;
  session.ToPeer = &toPeer;
  telnet_recv(session.Telnet, reinterpret_cast<const char*>(safe), count);
  session.Data = nullptr;
  session.ToPeer = nullptr;
}

void TelnetSend(TelnetSession& session, const std::uint8_t* bytes, std::size_t count,
                std::string& toPeer) {
  if (count == 0) {
    return;
  }
  const bool binary = session.DoorBinary.load(std::memory_order_relaxed);
  std::size_t start = 0;
  if (session.SendAfterCr) {
    session.SendAfterCr = false;
    if (!binary && bytes[0] != static_cast<std::uint8_t>(Lf)) {
      toPeer.push_back(Nul);
    }
  }
  // One pass: a run of bytes is appended whole up to where an escape must go in (after a
  // 0xFF, after a CR not followed by LF). 0xFF and CR are found eight bytes at a time.
  const char* text = reinterpret_cast<const char*>(bytes);
  std::size_t i = 0;
  while (i < count) {
    while (i + 8 <= count) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i, sizeof word);
      std::uint64_t notWord = ~word;   // 0xFF bytes become 0
      std::uint64_t crs = word ^ Crs;  // CR bytes become 0
      std::uint64_t zeroes = ((notWord - Ones) & ~notWord) | ((crs - Ones) & ~crs);
      if ((zeroes & Highs) != 0) {
        break;
      }
      i += 8;
    }
    // Within the eight bytes that hold one (or the last few bytes of the call).
    while (i < count && bytes[i] != Iac && bytes[i] != static_cast<std::uint8_t>(Cr)) {
      ++i;
    }
    if (i == count) {
      break;
    }
    // Only an insertion ends the run: a CR before LF, at the end of the call or in binary
    // stays in it.
    if (bytes[i] == Iac) {
      toPeer.append(text + start, i + 1 - start);
      toPeer.push_back(static_cast<char>(Iac));
      start = i + 1;
    } else if (!binary) {
      if (i + 1 == count) {
        session.SendAfterCr = true;
      } else if (bytes[i + 1] != static_cast<std::uint8_t>(Lf)) {
        toPeer.append(text + start, i + 1 - start);
        toPeer.push_back(Nul);
        start = i + 1;
      }
    }
    ++i;
  }
  toPeer.append(text + start, count - start);
}

}  // namespace tavlin::pc
