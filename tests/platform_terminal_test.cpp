/*
 * Runs the local terminal and keyboard against real descriptors placed under standard input and
 * output: a pipe or a write-only descriptor where nothing is drawn, a pseudo-terminal where the
 * screen is. Bytes written to the far end come back through ReadKey, and text given to
 * ConsoleWrite comes back, once presented, as bytes read from the pseudo-terminal's master. The
 * descriptors and environment have to be in place before StartLocalTerminal, since that call
 * settles whether the terminal is drawn. StandardDescriptors stops the terminal and restores the
 * real descriptors when a test ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/exit.h"
#include "platform/line/com_lines.h"
#include "platform/local/console.h"
#include "platform/local/key_buffer.h"
#include "platform/local/terminal.h"
#include "platform/machine/pc.h"

namespace tavlin::pc {
namespace {

using namespace std::chrono_literals;

// Puts a descriptor in place of standard input (and output) for one test, and back.
class StandardDescriptors {
 public:
  StandardDescriptors() : savedInput_(dup(STDIN_FILENO)), savedOutput_(dup(STDOUT_FILENO)) {}
  ~StandardDescriptors() {
    // Stopped while the test's descriptors are still in place, so nothing the terminal does on its
    // way out lands on the real input or output.
    StopLocalTerminal();
    dup2(savedInput_, STDIN_FILENO);
    dup2(savedOutput_, STDOUT_FILENO);
    close(savedInput_);
    close(savedOutput_);
  }
  // A copy would close the same two saved descriptors a second time.
  StandardDescriptors(const StandardDescriptors&) = delete;
  StandardDescriptors& operator=(const StandardDescriptors&) = delete;

 private:
  int savedInput_;
  int savedOutput_;
};

// Counts ReadKey calls, not keystrokes: an extended key takes two, a zero and then its code. If
// the input ends early the missing keys come back as zeros, so the comparison fails instead of
// hanging.
std::string ReadKeys(std::size_t count) {
  std::string keys;
  for (std::size_t i = 0; i < count; ++i) {
    keys.push_back(static_cast<char>(ReadKey()));
  }
  return keys;
}

bool EndsWithin(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!KeyboardEnded() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  return KeyboardEnded();
}

class HeadlessKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConsole();
    ASSERT_EQ(pipe(pipe_), 0);
    dup2(pipe_[0], STDIN_FILENO);
    // Standard input is now the only read end.
    close(pipe_[0]);
  }
  void TearDown() override {
    if (pipe_[1] >= 0) {
      close(pipe_[1]);
    }
  }
  void Type(std::string_view bytes) const {
    ASSERT_EQ(write(pipe_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closing the only write end makes the reader see end of input after the bytes still in the
  // pipe. The -1 keeps TearDown from closing a number that may since belong to another descriptor.
  void EndInput() {
    close(pipe_[1]);
    pipe_[1] = -1;
  }

  StandardDescriptors descriptors_;
  int pipe_[2] = {-1, -1};
};

TEST_F(HeadlessKeyboardTest, ScriptedInputBecomesKeysUntilItEnds) {
  Type("ab\x1bh\x1b[A\r\n");
  EndInput();
  StartLocalTerminal();
  EXPECT_FALSE(LocalTerminalDrawn());
  // Two letters, then 0 and 0x23 for escape-h, 0 and 0x48 for the arrow sequence, and one \r for
  // the \r\n pair: 2 + 2 + 2 + 1 = 7. The explicit length is needed because the string holds
  // zeros.
  EXPECT_EQ(ReadKeys(7), std::string("ab\0\x23\0\x48\r", 7));
  ASSERT_TRUE(EndsWithin(2s));
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 0);  // an ended keyboard never makes ReadKey wait
}

TEST_F(HeadlessKeyboardTest, LoneEscapeIsAKeyAfterAPause) {
  StartLocalTerminal();
  Type("\x1b");
  EXPECT_EQ(ReadKey(), 27);
  // Typed only after the escape has been read as a key; sent together, the two could be taken for
  // one escape sequence, as escape-h is above.
  Type("x");
  EXPECT_EQ(ReadKey(), 'x');
  EXPECT_FALSE(KeyboardEnded());
  EndInput();
  EXPECT_TRUE(EndsWithin(2s));
}

TEST_F(HeadlessKeyboardTest, LongInputArrivesWholeAndInOrder) {
  std::string script;
  for (int i = 0; i < 5000; ++i) {
    script.push_back(static_cast<char>('a' + i % 26));
  }
  StartLocalTerminal();
  // Writes from its own thread, so a full pipe blocks only the writer while this thread goes on
  // reading. The join also has to come before TearDown looks at pipe_[1], which EndInput changes.
  std::thread writer([&] {
    Type(script);
    EndInput();
  });
  EXPECT_EQ(ReadKeys(script.size()), script);
  writer.join();
  EXPECT_TRUE(EndsWithin(2s));
}

TEST(HeadlessKeyboard, NoReadableInputMeansNoKeyCanCome) {
  StandardDescriptors descriptors;
  const int writeOnly = open("/dev/null", O_WRONLY);
  ASSERT_GE(writeOnly, 0);
  dup2(writeOnly, STDIN_FILENO);
  close(writeOnly);
  StartLocalTerminal();
  EXPECT_TRUE(KeyboardEnded());
  EXPECT_EQ(ReadKey(), 0);
}

// The expected status 255 is distinct from the child's own exits: 1 when the pipe could not be set
// up, 2 when ReadKey returned instead of ending the program.
TEST(HeadlessKeyboardDeathTest, CtrlBackslashIsCtrlBreak) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], "\x1c", 1) != 1) {
          std::_Exit(1);
        }
        dup2(fds[0], STDIN_FILENO);
        StartLocalTerminal();
        ReadKey();
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(255), "");
}

// The drawn screen on a pseudo-terminal: what curses sends is collected from the master.
class DrawnTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConsole();
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    // Taken before the terminal starts, as the mode that must be found again after it stops.
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    drain_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        pollfd wait{master_, POLLIN, 0};
        // While paused, poll is skipped and the master's output piles up unread. Otherwise the 20
        // ms timeout bounds how long an idle thread takes to notice stop_, which is looked at only
        // when nothing is readable, so waiting bytes are collected first.
        if (paused_.load() || poll(&wait, 1, 20) <= 0) {
          if (paused_.load()) {
            std::this_thread::sleep_for(5ms);
          }
          if (stop_.load()) {
            return;
          }
          continue;
        }
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) {
          return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.append(buffer, static_cast<std::size_t>(got));
      }
    });
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
  }
  void TearDown() override {
    stop_.store(true);
    // Joined before the master is closed, since the thread polls and reads that descriptor.
    drain_.join();
    close(master_);
    close(slave_);
  }
  std::string Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Searches everything collected so far, so text split across reads is still found, but only if
  // no control sequence came between its characters.
  bool SentWithin(std::string_view text, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (Sent().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  StandardDescriptors descriptors_;
  int master_ = -1;
  int slave_ = -1;
  termios before_{};
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};  // the terminal stops reading
  std::mutex mutex_;
  std::string sent_;
};

TEST_F(DrawnTerminalTest, DrawsGlyphsReadsKeysAndGivesTheTerminalBack) {
  StartLocalTerminal();
  ASSERT_TRUE(LocalTerminalDrawn());
  termios during{};
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  // With ISIG off, the 0x03 written below arrives as a key instead of raising a signal.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0U);

  // A bulletin's escape byte is a glyph; it never reaches the terminal as a control.
  ConsoleWrite("Hello \x1b[2J\xc9\xcd\xbb");
  std::this_thread::sleep_for(30ms);  // past the frame interval
  PresentConsole();
  EXPECT_TRUE(SentWithin("Hello \xe2\x86\x90[2J\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97", 2s));

  ASSERT_EQ(write(master_, "\x1b[A\x03", 4), 4);
  EXPECT_EQ(ReadKeys(3), std::string("\0\x48\x03", 3));

  StopLocalTerminal();
  EXPECT_FALSE(LocalTerminalDrawn());
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
}

// Screens full of changing text, each presented as the waits would, until the terminal has
// had far more than it holds; true when no present took long.
bool PresentManyScreens(int screens) {
  for (int screen = 0; screen < screens; ++screen) {
    for (int row = 1; row <= ScreenRows; ++row) {
      std::string text(79, ' ');
      for (std::size_t column = 0; column < text.size(); ++column) {
        // Each screen shifts every letter by 7 places, so no cell keeps its character from one
        // screen to the next: row 1, column 0 is D on screen 0 and K on screen 1.
        text[column] = static_cast<char>('A' + (screen * 7 + row * 3 + column) % 26);
      }
      GotoXY(1, row);
      ConsoleWrite(text);
    }
    const auto before = std::chrono::steady_clock::now();
    PresentConsole();
    if (std::chrono::steady_clock::now() - before > 500ms) {
      return false;
    }
    std::this_thread::sleep_for(21ms);  // past the frame interval
  }
  return true;
}

TEST_F(DrawnTerminalTest, ATerminalThatStopsReadingNeverHoldsTheDoor) {
  StartLocalTerminal();
  ASSERT_TRUE(LocalTerminalDrawn());
  paused_.store(true);
  EXPECT_TRUE(PresentManyScreens(60));  // about 120 KB of frames
  GotoXY(1, 12);
  // The filler holds only capitals, so finding this text proves that the latest screen arrived.
  ConsoleWrite("the screen as it is now");
  PresentConsole();
  // The terminal reads again: what it missed comes whole with the next frames.
  paused_.store(false);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (Sent().find("the screen as it is now") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    PresentConsole();
  }
  EXPECT_NE(Sent().find("the screen as it is now"), std::string::npos);
}

TEST_F(DrawnTerminalTest, TheWayOutDoesNotWaitForATerminalThatStoppedReading) {
  StartLocalTerminal();
  ASSERT_TRUE(LocalTerminalDrawn());
  paused_.store(true);
  ASSERT_TRUE(PresentManyScreens(60));
  const auto before = std::chrono::steady_clock::now();
  StopLocalTerminal();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  termios after{};
  // The modes must be back even though the output was never read.
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  paused_.store(false);
}

TEST_F(DrawnTerminalTest, ATerminalThatCannotBeDrawnOnIsReadAsHeadless) {
  setenv("TERM", "dumb", 1);
  StartLocalTerminal();
  EXPECT_FALSE(LocalTerminalDrawn());
  termios during{};
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag, before_.c_lflag);  // read in the mode it has: a line at a time
  // In line mode the newline is what releases the q to the reader; it is then read as \r.
  ASSERT_EQ(write(master_, "q\n", 2), 2);
  EXPECT_EQ(ReadKeys(2), "q\r");
  // The terminal's own echo may put the typed q in Sent, so the check is for escape bytes, not for
  // silence.
  EXPECT_EQ(Sent().find('\x1b'), std::string::npos);  // nothing was drawn
}

TEST_F(DrawnTerminalTest, HeadlessUnlessInputIsATerminalToo) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Standard output is still the pseudo-terminal; only the input differs.
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  StartLocalTerminal();
  EXPECT_FALSE(LocalTerminalDrawn());
  close(fds[1]);
  EXPECT_TRUE(EndsWithin(2s));
}

TEST_F(DrawnTerminalTest, TheCallersLineIsNeverTheSysopsTerminal) {
  // The BBS hands the door its caller as fd:0, standard output on the same terminal.
  setenv("TAVLIN_COM1", "fd:0", 1);
  std::string message;
  // Connected before the terminal starts, so descriptor 0 is already the caller's line by then.
  ASSERT_TRUE(ConnectComLine(1, message)) << message;
  StartLocalTerminal();
  EXPECT_FALSE(LocalTerminalDrawn());
  EXPECT_TRUE(KeyboardEnded());  // the caller's bytes are never taken for local keys
  StopLocalTerminal();
  DisconnectComLines();
  // The environment belongs to the whole process and would carry over into later tests.
  unsetenv("TAVLIN_COM1");
}

}  // namespace
}  // namespace tavlin::pc
