// The serial driver on real descriptors: a pseudo-terminal and a socket pair stand in for
// the caller's line, as TAVLIN_COMn names them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "door/door_state.h"
#include "door/serial.h"
#include "platform/host/clock.h"
#include "platform/host/events.h"
#include "platform/host/exit.h"
#include "platform/line/com_lines.h"
#include "platform/line/descriptor_line.h"
#include "platform/line/sim_line.h"
#include "platform/machine/pc.h"

namespace tavlin {
namespace {

// Reads from fd until `size` bytes came, the other end closed, or waitMs passed.
std::string ReadFor(int fd, std::size_t size, std::int64_t waitMs = 5000) {
  std::string got;
  const std::int64_t deadline = pc::MonotonicMs() + waitMs;
  while (got.size() < size && pc::MonotonicMs() < deadline) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// True once reading fd gives end of file or an error (the other side is gone).
bool SeesHangUp(int fd) {
  const std::int64_t deadline = pc::MonotonicMs() + 5000;
  while (pc::MonotonicMs() < deadline) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) {
      continue;
    }
    char buffer[256];
    if (read(fd, buffer, sizeof buffer) <= 0) {
      return true;
    }
  }
  return false;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

class DescriptorLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseRealClock();
    pc::ResetMachineForTests();
    PortResetForTests();
    Door = DoorState{};
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slavePath_ = ptsname(master_);
    // A cooked terminal, as a login would leave it.
    const int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST | ONLCR;
    cfsetspeed(&cooked, B2400);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
    ASSERT_EQ(tcgetattr(slave, &before_), 0);
    close(slave);
  }
  void TearDown() override {
    PortResetForTests();
    pc::ResetMachineForTests();
    unsetenv("TAVLIN_COM1");
    unsetenv("TAVLIN_CHARSET");
    if (master_ >= 0) {
      close(master_);
    }
  }
  void Connect(const std::string& backing) {
    setenv("TAVLIN_COM1", backing.c_str(), 1);
    std::string message;
    ASSERT_TRUE(pc::ConnectComLine(1, message)) << message;
    PortOpen(1);
    ASSERT_TRUE(PortCarrierPresent());
  }
  termios SlaveSettings() const {
    termios now{};
    const int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    EXPECT_EQ(tcgetattr(slave, &now), 0);
    close(slave);
    return now;
  }

  int master_ = -1;
  std::string slavePath_;
  termios before_{};
};

TEST_F(DescriptorLineTest, BytesPassUnchangedBothWaysInRawModeAndSettingsComeBack) {
  Connect(slavePath_);
  const termios raw = SlaveSettings();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0U);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0U);
  EXPECT_EQ(raw.c_oflag & OPOST, 0U);
  EXPECT_EQ(cfgetospeed(&raw), cfgetospeed(&before_));  // speed and framing kept
  EXPECT_EQ(raw.c_cflag & CSIZE, before_.c_cflag & CSIZE);

  WriteAll(master_, std::string("ab\rc\n\xC4\x03", 7));
  std::string read;
  while (read.size() < 7) {
    read.push_back(static_cast<char>(PortReadByte()));
  }
  EXPECT_EQ(read, std::string("ab\rc\n\xC4\x03", 7));
  EXPECT_EQ(ReadFor(master_, 1, 200), "");  // no echo

  // More than the rings and one read() hold, in order and exactly once.
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text.push_back(static_cast<char>(i % 251 == 0x13 || i % 251 == 0x0B ? 'x' : i % 251));
  }
  std::string got;
  std::thread reader([this, &got, &text] { got = ReadFor(master_, text.size()); });
  for (std::size_t at = 0; at < text.size(); at += 255) {
    PortSendText(std::string_view(text).substr(at, 255));
  }
  PortDrainSend();
  reader.join();
  EXPECT_EQ(got, text);

  PortClose();
  pc::DisconnectComLines();
  const termios after = SlaveSettings();
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
  EXPECT_EQ(after.c_cflag, before_.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), B2400);
}

// The caller's bytes are read by the line's thread, or by the door itself while it sleeps in
// PortReadByte; either way they arrive once each and in order. Each burst stays within the
// driver's 300-byte receive ring, which drops what overflows it.
TEST_F(DescriptorLineTest, BytesFromTheCallerKeepTheirOrderWhicheverThreadReadsThem) {
  Connect(slavePath_);
  std::string sent;
  std::string got;
  for (int burst = 0; burst < 60; ++burst) {
    std::string bytes;
    for (int i = 0; i < 200; ++i) {
      const int value = (burst * 200 + i) % 251;
      const bool special = value == 0x13 || value == 0x0B || value == CarrierLostByte;
      bytes.push_back(static_cast<char>(special ? 'x' : value));
    }
    sent += bytes;
    // Split in two writes so that the two halves may be read by different threads.
    WriteAll(master_, std::string_view(bytes).substr(0, 73));
    WriteAll(master_, std::string_view(bytes).substr(73));
    // The door's own wait, as PortReadByte's time slice: it reads the line itself.
    const std::int64_t deadline = pc::MonotonicMs() + 5000;
    while (got.size() < sent.size() && pc::MonotonicMs() < deadline) {
      if (PortHasInput()) {
        got.push_back(static_cast<char>(PortReadByte()));
      } else {
        pc::WaitForEvent(pc::MonotonicMs() + 100);
      }
    }
    ASSERT_EQ(got.size(), sent.size()) << "burst " << burst;
  }
  EXPECT_EQ(got, sent);
}

TEST_F(DescriptorLineTest, CarrierIsLostWhenTheOtherEndCloses) {
  Connect(slavePath_);
  PortSendText("before");
  EXPECT_EQ(ReadFor(master_, 6), "before");
  close(master_);
  master_ = -1;
  EXPECT_EQ(PortReadByte(), CarrierLostByte);
  EXPECT_FALSE(PortCarrierPresent());
  PortSendText("into the void");
  PortDrainSend();
  PortClose();
}

TEST_F(DescriptorLineTest, DroppingDtrClosesTheDoorsSideOfThePty) {
  Connect(slavePath_);
  PortDropDtr();
  EXPECT_TRUE(SeesHangUp(master_));
  EXPECT_EQ(PortReadByte(), CarrierLostByte);
  PortClose();
}

TEST_F(DescriptorLineTest, InheritedSocketCarriesBytesAndSurvivesAPeerThatLeft) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Connect("fd:" + std::to_string(pair[0]));
  EXPECT_TRUE(pc::DescriptorIsLine(pair[0]));
  EXPECT_FALSE(pc::DescriptorIsLine(pair[1]));
  WriteAll(pair[1], "hi");
  EXPECT_EQ(PortReadByte(), 'h');
  EXPECT_EQ(PortReadByte(), 'i');
  PortSendText("there");
  EXPECT_EQ(ReadFor(pair[1], 5), "there");

  close(pair[1]);  // the caller's side goes; writing to it must not kill the door
  for (int i = 0; i < 50 && PortCarrierPresent(); ++i) {
    PortSendText("anyone?");
    PortHasInput();
    usleep(10000);
  }
  EXPECT_FALSE(PortCarrierPresent());
  EXPECT_EQ(PortReadByte(), CarrierLostByte);
  PortClose();
  pc::DisconnectComLines();
  close(pair[0]);
}

// What a telnet peer makes of the door's bytes: the data (IAC IAC one 0xFF, CR NUL one CR)
// and every command, each whole (a negotiation is three bytes, a subnegotiation runs to IAC SE).
struct TelnetView {
  std::string Data;
  std::vector<std::string> Commands;
};

TelnetView ReadAsTelnet(std::string_view bytes) {
  TelnetView view;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\0') {
      view.Data.push_back('\r');
      ++i;
    } else if (byte != 0xFF) {
      view.Data.push_back(static_cast<char>(byte));
    } else if (i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) == 0xFF) {
      view.Data.push_back('\xFF');
      ++i;
    } else if (i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) == 0xFA) {
      const std::size_t end = bytes.find("\xFF\xF0", i);
      const std::size_t last = end == std::string_view::npos ? bytes.size() : end + 2;
      view.Commands.emplace_back(bytes.substr(i, last - i));
      i = last - 1;
    } else {
      const auto command = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
      const std::size_t length = command >= 0xFB && command <= 0xFE ? 3 : 2;
      view.Commands.emplace_back(bytes.substr(i, length));
      i += length - 1;
    }
  }
  return view;
}

// Keys the door reads within waitMs, until none comes.
std::string KeysRead(std::int64_t waitMs = 300) {
  std::string keys;
  const std::int64_t deadline = pc::MonotonicMs() + waitMs;
  while (pc::MonotonicMs() < deadline) {
    if (PortHasInput()) {
      keys.push_back(static_cast<char>(PortReadByte()));
    } else {
      pc::WaitForEvent(pc::MonotonicMs() + 20);
    }
  }
  return keys;
}

// A telnet:fd:N line: the door opens with its offers, answers the caller's requests, gives the
// door only the caller's data (a negotiation byte is never a key, CR NUL and CR LF are one CR
// each, IAC IAC one 0xFF), doubles the 0xFF it sends and follows the CR rule until binary is
// agreed; a peer that leaves is a lost carrier.
TEST_F(DescriptorLineTest, TelnetSocketSpeaksTelnetBothWays) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Connect("telnet:fd:" + std::to_string(pair[0]));
  EXPECT_EQ(ReadFor(pair[1], 12),
            std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x00\xFF\xFB\x00", 12));

  // DO TTYPE and WILL NAWS are refused; DO SGA accepts the door's offer and needs no answer.
  WriteAll(pair[1], std::string("\xFF\xFD\x18"
                                "a\xFF\xFB\x1F"
                                "\xFF\xFD\x03\r\0\r\n\xFF\xFF"
                                "b",
                                17));
  EXPECT_EQ(KeysRead(), std::string("a\r\r\xFF"
                                    "b"));
  const TelnetView answers = ReadAsTelnet(ReadFor(pair[1], 6, 1000));
  EXPECT_EQ(answers.Data, "");
  EXPECT_EQ(answers.Commands, (std::vector<std::string>{"\xFF\xFC\x18", "\xFF\xFE\x1F"}));

  PortSendText("x\xFFy\rz\r\n");
  PortDrainSend();
  EXPECT_EQ(ReadFor(pair[1], 9, 1000), std::string("x\xFF\xFFy\r\0z\r\n", 9));

  WriteAll(pair[1], "\xFF\xFD");  // DO BINARY, split across two writes
  WriteAll(pair[1], std::string("\0k", 2));
  EXPECT_EQ(KeysRead(), "k");
  PortSendText("\rq");
  PortDrainSend();
  EXPECT_EQ(ReadFor(pair[1], 2, 1000), "\rq");

  close(pair[1]);
  EXPECT_EQ(PortReadByte(), CarrierLostByte);
  EXPECT_FALSE(PortCarrierPresent());
  PortClose();
  pc::DisconnectComLines();
  close(pair[0]);
}

// TAVLIN_CHARSET=utf-8: the door's code page 437 bytes reach the caller as their glyphs' UTF-8
// (escape sequences unchanged) and the caller's UTF-8 comes back as code page 437, on a plain
// socket as on telnet; a character set the door does not know is refused in one line.
TEST_F(DescriptorLineTest, Utf8CallerGetsGlyphsAndTypesThemBack) {
  for (const std::string prefix : {"fd:", "telnet:fd:"}) {
    SCOPED_TRACE(prefix);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    setenv("TAVLIN_CHARSET", "utf-8", 1);
    Connect(prefix + std::to_string(pair[0]));
    if (prefix == "telnet:fd:") {
      ASSERT_EQ(ReadFor(pair[1], 12).size(), 12U);  // the opening
    }
    PortSendText("\xC4\x1B[1m\xDB\r\n");
    PortDrainSend();
    EXPECT_EQ(ReadFor(pair[1], 12, 1000), "\xE2\x94\x80\x1B[1m\xE2\x96\x88\r\n");
    WriteAll(pair[1], "\xC3\xA9");  // U+00E9, code page 437's 130
    WriteAll(pair[1], "\xE2\x94");  // U+2500 split across two reads: 196
    WriteAll(pair[1], "\x80z");
    EXPECT_EQ(KeysRead(), "\x82\xC4z");
    PortClose();
    pc::DisconnectComLines();
    PortResetForTests();
    close(pair[0]);
    close(pair[1]);
  }
  setenv("TAVLIN_CHARSET", "latin-1", 1);
  setenv("TAVLIN_COM1", slavePath_.c_str(), 1);
  std::string message;
  EXPECT_FALSE(pc::ConnectComLine(1, message));
  EXPECT_NE(message.find("latin-1"), std::string::npos) << message;
}

// A BBS that hands the door its own terminal hangs it up with SIGHUP: a lost carrier, not a
// death.
TEST_F(DescriptorLineTest, SighupOnAnInheritedTerminalIsALostCarrier) {
  const int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  Connect("fd:" + std::to_string(slave));
  pc::InstallBreakHandlers();
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_EQ(PortReadByte(), CarrierLostByte);
  EXPECT_FALSE(PortCarrierPresent());
  PortClose();
  pc::DisconnectComLines();
  EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);  // descriptor flags given back
  close(slave);
}

TEST_F(DescriptorLineTest, DescriptorBacksLineKnowsTheTerminal) {
  Connect(slavePath_);
  const int other = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  EXPECT_TRUE(pc::DescriptorIsLine(other));
  EXPECT_FALSE(pc::DescriptorIsLine(master_));
  close(other);
}

TEST_F(DescriptorLineTest, ABackingThatCannotBeOpenedIsReportedInOneLine) {
  struct Case {
    std::string Backing;
    std::string Reason;
  };
  const Case cases[] = {
      {"/nonexistent/ttyS9", "No such file or directory"},
      {"fd:987", "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Backing);
    setenv("TAVLIN_COM1", c.Backing.c_str(), 1);
    std::string message;
    EXPECT_FALSE(pc::ConnectComLine(1, message));
    EXPECT_NE(message.find("COM1"), std::string::npos) << message;
    EXPECT_NE(message.find(c.Backing), std::string::npos) << message;
    EXPECT_NE(message.find(c.Reason), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace tavlin
