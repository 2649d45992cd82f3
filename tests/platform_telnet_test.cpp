// The telnet session checked against the protocol's own bytes, written out by hand: what the
// caller's bytes give the door and the caller, and what the door's bytes become.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/telnet.h"
#include "tests/hex_bytes.h"

namespace tavlin::pc {
namespace {

using Bytes = std::string;

// Bytes written as hex pairs ("FF FD 03"), for the protocol's commands.
Bytes Hex(const char* pairs) {
  Bytes out;
  unsigned value = 0;
  int digits = 0;
  for (const char* p = pairs; *p != '\0'; ++p) {
    char c = *p;
    if (c == ' ') {
      continue;
    }
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

struct Received {
  Bytes Data;
  Bytes ToPeer;
};

Received Receive(TelnetSession& session, const std::vector<Bytes>& reads) {
  Received out;
  for (const Bytes& read : reads) {
    TelnetReceive(session, reinterpret_cast<const std::uint8_t*>(read.data()), read.size(),
                  out.Data, out.ToPeer);
  }
  return out;
}

Bytes Send(TelnetSession& session, const std::vector<Bytes>& writes) {
  Bytes out;
  for (const Bytes& write : writes) {
    TelnetSend(session, reinterpret_cast<const std::uint8_t*>(write.data()), write.size(), out);
  }
  return out;
}

// A session after the door's opening, as a line has it.
struct Started {
  TelnetSession Session;
  Bytes Opening;
  Started() {
    EXPECT_TRUE(TelnetOpen(Session));
    TelnetStart(Session, Opening);
  }
  ~Started() { TelnetClose(Session); }
};

TEST(Telnet, OpeningOffersEchoAndSgaAndAsksForBinaryBothWays) {
  Started s;
  EXPECT_EQ(Show(s.Opening), Show(Hex("FF FB 01 FF FB 03 FF FD 00 FF FB 00")));
  EXPECT_FALSE(s.Session.DoorBinary.load());
  EXPECT_FALSE(s.Session.PeerBinary);
}

TEST(Telnet, CallersBytesGiveOnlyDataAndEveryAnswer) {
  struct Case {
    const char* Name;
    std::vector<Bytes> Reads;
    Bytes Data;
    Bytes ToPeer;
  };
  const Case cases[] = {
      {"plain", {"menu 1"}, "menu 1", ""},
      {"IAC IAC is one 0xFF", {"a" + Hex("FF FF") + "b"}, "a" + Hex("FF") + "b", ""},
      {"IAC IAC split", {"a" + Hex("FF"), Hex("FF") + "b"}, "a" + Hex("FF") + "b", ""},
      {"CR NUL", {Hex("61 0D 00 62")}, "a\rb", ""},
      {"CR LF", {"a\r\nb"}, "a\rb", ""},
      {"CR | NUL", {"a\r", Hex("00") + "b"}, "a\rb", ""},
      {"CR | LF", {"a\r", "\nb"}, "a\rb", ""},
      {"CR CR LF", {"\r\r\n"}, "\r\r", ""},
      {"CR then a letter", {"\rx"}, "\rx", ""},
      {"CR at the end", {"1\r"}, "1\r", ""},
      {"LF alone", {"\n"}, "\n", ""},
      {"NUL alone", {Hex("00")}, Hex("00"), ""},
      // The caller's answers to the opening need no answer back; Ctrl-C is never seen.
      {"DO SGA answers WILL SGA", {Hex("FF FD 03")}, "", ""},
      {"netkit's opening",
       {Hex("FF FD 03 FF FB 18 FF FB 1F FF FB 20 FF FB 21 FF FB 22 FF FB 27 FF FD 05")},
       "",
       Hex("FF FE 18 FF FE 1F FF FE 20 FF FE 21 FF FE 22 FF FE 27 FF FC 05")},
      {"WILL SGA accepted", {Hex("FF FB 03")}, "", Hex("FF FD 03")},
      {"WILL ECHO refused", {Hex("FF FB 01")}, "", Hex("FF FE 01")},
      {"DO TTYPE refused", {Hex("FF FD 18")}, "", Hex("FF FC 18")},
      {"WILL TSPEED split over three reads",
       {Hex("FF"), Hex("FB"), Hex("20")},
       "",
       Hex("FF FE 20")},
      {"window size swallowed", {"a" + Hex("FF FA 1F 00 50 00 18 FF F0") + "b"}, "ab", ""},
      {"window size split",
       {"a" + Hex("FF FA 1F 00"), Hex("50 00 18 FF"), Hex("F0") + "b"},
       "ab",
       ""},
      {"IAC IAC inside a subnegotiation", {Hex("FF FA 18 00 FF FF 41 0D 00 FF F0") + "z"}, "z", ""},
      {"refused option mid-data", {"ab" + Hex("FF FB 22") + "cd"}, "abcd", Hex("FF FE 22")},
      {"IP is Ctrl-C", {"q" + Hex("FF F4")}, "q\x03", ""},
      {"AO is Ctrl-K", {Hex("FF F5")}, "\x0b", ""},
      {"EC is Backspace", {Hex("FF F7")}, "\x08", ""},
      {"commands without a key",
       {"a" + Hex("FF F1 FF F2 FF F9 FF F8 FF F6 FF EF") + "b"},
       "ab",
       ""},
      {"CR then IP then LF", {"\r" + Hex("FF F4") + "\n"}, "\r\x03\n", ""},
      {"CR then a negotiation then NUL", {"\r" + Hex("FF FD 03 00")}, "\r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Started s;
    Received got = Receive(s.Session, c.Reads);
    EXPECT_EQ(Show(got.Data), Show(c.Data));
    EXPECT_EQ(Show(got.ToPeer), Show(c.ToPeer));
  }
}

TEST(Telnet, OptionsFollowTheNegotiationWithoutLoops) {
  Started s;
  // The caller agrees to everything the door offered: nothing more is said.
  Received got = Receive(s.Session, {Hex("FF FD 01 FF FD 03 FF FD 00 FF FB 00")});
  EXPECT_EQ(Show(got.ToPeer), "");
  EXPECT_TRUE(s.Session.DoorEchoes);
  EXPECT_TRUE(s.Session.DoorSuppressesGoAhead);
  EXPECT_TRUE(s.Session.DoorBinary.load());
  EXPECT_TRUE(s.Session.PeerBinary);
  // Asked again: already so, no answer.
  EXPECT_EQ(Show(Receive(s.Session, {Hex("FF FD 01 FF FB 00")}).ToPeer), "");
  // The caller turns binary off both ways: acknowledged once each.
  got = Receive(s.Session, {Hex("FF FE 00 FF FC 00")});
  EXPECT_EQ(Show(got.ToPeer), Show(Hex("FF FC 00 FF FE 00")));
  EXPECT_FALSE(s.Session.DoorBinary.load());
  EXPECT_FALSE(s.Session.PeerBinary);
  // And on again when asked.
  EXPECT_EQ(Show(Receive(s.Session, {Hex("FF FD 00")}).ToPeer), Show(Hex("FF FB 00")));
  EXPECT_TRUE(s.Session.DoorBinary.load());
}

TEST(Telnet, RefusalOfTheOpeningIsAcceptedSilently) {
  Started s;
  // A client that will not have the door echo nor go binary: no answer to a refusal.
  Received got = Receive(s.Session, {Hex("FF FE 01 FF FC 00 FF FE 00")});
  EXPECT_EQ(Show(got.ToPeer), "");
  EXPECT_FALSE(s.Session.DoorEchoes);
  EXPECT_FALSE(s.Session.DoorBinary.load());
  EXPECT_FALSE(s.Session.PeerBinary);
}

TEST(Telnet, WithoutTheOpeningRequestsAreAnswered) {
  TelnetSession session;
  ASSERT_TRUE(TelnetOpen(session));
  Received got = Receive(session, {Hex("FF FD 03 FF FB 20 FF FD 01 FF FD 18")});
  EXPECT_EQ(Show(got.ToPeer), Show(Hex("FF FB 03 FF FE 20 FF FB 01 FF FC 18")));
  EXPECT_EQ(got.Data, "");
  TelnetClose(session);
  TelnetClose(session);  // twice is harmless
}

TEST(Telnet, BreakAndInterruptAreCounted) {
  Started s;
  Received got = Receive(s.Session, {Hex("FF F3"), "x" + Hex("FF F4 FF F3")});
  EXPECT_EQ(got.Data, "x\x03");
  EXPECT_EQ(s.Session.BreaksReceived, 2U);
  EXPECT_EQ(s.Session.InterruptsReceived, 1U);
  // A new connection starts from nothing.
  ASSERT_TRUE(TelnetOpen(s.Session));
  EXPECT_EQ(s.Session.BreaksReceived, 0U);
}

TEST(Telnet, CompressionIsNeverStartedByTheCaller) {
  // IAC SB COMPRESS2 IAC SE is swallowed as a refused subnegotiation and no compressed stream
  // starts, however the marker is split or hidden behind other commands; what follows is data.
  // (A compressed stream that started another inside itself made the library write through a
  // null pointer: the fuzz corpus keeps that stream.)
  const Bytes marker = Hex("FF FA 56 FF F0");
  struct Case {
    const char* Name;
    std::vector<Bytes> Reads;
    Bytes Data;
  };
  const Case cases[] = {
      {"whole", {"a" + marker + "hi"}, "ahi"},
      {"split after IAC", {"a\xFF", "\xFA\x56\xFF\xF0hi"}, "ahi"},
      {"split after SB", {"a\xFF\xFA", "\x56\xFF\xF0hi"}, "ahi"},
      {"after an option byte that is IAC", {Hex("FF FB FF") + marker + "hi"}, "hi"},
      {"twice", {marker + "x" + marker + "y"}, "xy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Started s;
    Received got = Receive(s.Session, c.Reads);
    EXPECT_EQ(got.Data, c.Data);
    EXPECT_GE(s.Session.ProtocolErrors, 1U);
  }
  // An escaped 0xFF before FA 56 is data, not a subnegotiation.
  Started s;
  Received got = Receive(s.Session, {Hex("FF FF FA 56")});
  EXPECT_EQ(got.Data, Hex("FF FA 56"));
  EXPECT_EQ(s.Session.ProtocolErrors, 0U);
}

TEST(Telnet, DoorsBytesAreEscaped) {
  struct Case {
    const char* Name;
    bool Binary;
    std::vector<Bytes> Writes;
    Bytes Sent;
  };
  const Case cases[] = {
      {"plain", false, {"Bulletins"}, "Bulletins"},
      {"0xFF doubled", false, {"a" + Hex("FF") + "b"}, "a" + Hex("FF FF") + "b"},
      {"two 0xFF", false, {Hex("FF FF")}, Hex("FF FF FF FF")},
      {"CR LF stays", false, {"a\r\nb"}, "a\r\nb"},
      {"CR alone gets NUL", false, {"a\rb"}, Hex("61 0D 00 62")},
      {"CR at the end then LF", false, {"a\r", "\nb"}, "a\r\nb"},
      {"CR at the end then other", false, {"a\r", "b"}, Hex("61 0D 00 62")},
      {"CR CR LF", false, {"\r\r\n"}, Hex("0D 00 0D 0A")},
      {"CR then 0xFF", false, {"\r" + Hex("FF")}, Hex("0D 00 FF FF")},
      {"binary: CR alone", true, {"a\rb", "\r", "c"}, "a\rb\rc"},
      {"binary: 0xFF doubled", true, {Hex("FF")}, Hex("FF FF")},
      {"empty write keeps the CR rule", false, {"\r", "", "x"}, Hex("0D 00 78")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Started s;
    if (c.Binary) {
      Receive(s.Session, {Hex("FF FD 00")});
      ASSERT_TRUE(s.Session.DoorBinary.load());
    }
    EXPECT_EQ(Show(Send(s.Session, c.Writes)), Show(c.Sent));
  }
}

TEST(Telnet, EscapingFindsEveryByteInALongRun) {
  // The long-run test looks at eight bytes at a time: a special byte at every position of a
  // run, and at every split of the call, is found.
  for (char special : {static_cast<char>(0xFF), '\r'}) {
    for (std::size_t at = 0; at < 40; ++at) {
      Bytes text(41, 'x');  // never the last byte: a CR there waits for the next call
      text[at] = special;
      Bytes expected =
          text.substr(0, at + 1) + (special == '\r' ? Hex("00") : Hex("FF")) + text.substr(at + 1);
      for (std::size_t split : {std::size_t{0}, std::size_t{7}, at, at + 1}) {
        SCOPED_TRACE(testing::Message() << "at " << at << " split " << split);
        Started s;
        EXPECT_EQ(Show(Send(s.Session, {text.substr(0, split), text.substr(split)})),
                  Show(expected));
      }
    }
  }
}

TEST(Telnet, SendAndReceiveMayRunOnTwoThreads) {
  // The line's reader turns binary on and off while its writer sends: each write follows one
  // of the two rules whole, and the reader sees nothing of it. Under TSan this is the check
  // that the two sides share no unguarded state.
  Started s;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      Received got = Receive(s.Session, {Hex("FF FD 00"), Hex("FF FE 00")});
      // The first DO answers the opening's WILL; after that each DO and DONT is answered.
      EXPECT_EQ(Show(got.ToPeer), Show(Hex(i == 0 ? "FF FC 00" : "FF FB 00 FF FC 00")));
    }
    done.store(true);
  });
  std::size_t writes = 0;
  while (!done.load() || writes < 10) {
    Bytes sent = Send(s.Session, {"a\rb" + Hex("FF")});
    EXPECT_TRUE(sent == "a\rb" + Hex("FF FF") || sent == Hex("61 0D 00 62 FF FF")) << Show(sent);
    ++writes;
  }
  reader.join();
}

}  // namespace
}  // namespace tavlin::pc
