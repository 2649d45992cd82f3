// The way out's last line on standard error: "Runtime error N" reaches a standard error that
// reads it, and one that has stopped reading (full, never read) holds the process a moment at
// most, whatever kind of descriptor it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "platform/host/exit.h"

namespace tavlin {
namespace {

enum class Kind { Terminal, Pipe, Socket };

struct ErrorLineCase {
  const char* Name;
  Kind Backing;
  bool Reader;  // the other end reads; else it is full and never read
};

std::ostream& operator<<(std::ostream& out, const ErrorLineCase& c) {
  return out << c.Name;
}

// Standard error for the child (writeFd, blocking, as a BBS hands it) and the end the test
// reads (readFd).
struct Backing {
  int WriteFd = -1;
  int ReadFd = -1;
};

Backing Open(Kind kind) {
  Backing backing;
  int fds[2] = {-1, -1};
  switch (kind) {
    case Kind::Terminal: {
      termios raw{};
      cfmakeraw(&raw);
      EXPECT_EQ(openpty(&fds[0], &fds[1], nullptr, &raw, nullptr), 0);
      backing.ReadFd = fds[0];
      backing.WriteFd = fds[1];
      break;
    }
    case Kind::Pipe:
      EXPECT_EQ(pipe(fds), 0);
      backing.ReadFd = fds[0];
      backing.WriteFd = fds[1];
      break;
    case Kind::Socket:
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      backing.ReadFd = fds[0];
      backing.WriteFd = fds[1];
      break;
  }
  return backing;
}

// Fills what the descriptor's other end holds, then leaves it blocking again.
void Fill(const Backing& backing, Kind kind) {
  int fd = backing.WriteFd;
  if (kind == Kind::Terminal) {
    fd = open(ttyname(backing.WriteFd), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  const std::string block(4096, 'x');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n <= 0) {
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  EXPECT_GT(filled, 0U);
  if (kind == Kind::Terminal) {
    close(fd);
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
}

class ErrorLineTest : public testing::TestWithParam<ErrorLineCase> {};

TEST_P(ErrorLineTest, RuntimeErrorWritesItsLineAndNeverWaitsLong) {
  const ErrorLineCase& c = GetParam();
  const Backing backing = Open(c.Backing);
  ASSERT_GE(backing.WriteFd, 0);
  if (!c.Reader) {
    Fill(backing, c.Backing);
  }
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(backing.ReadFd);
    dup2(backing.WriteFd, STDERR_FILENO);
    pc::RuntimeError(7);
  }
  // The reading end: what arrives until the child has ended and nothing more comes.
  std::string received;
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(3)) {
    if (!ended && waitpid(child, &status, WNOHANG) == child) {
      ended = true;
    }
    if (c.Reader) {
      pollfd readable{backing.ReadFd, POLLIN, 0};
      if (poll(&readable, 1, 20) > 0 && (readable.revents & POLLIN) != 0) {
        char chunk[256];
        const ssize_t n = read(backing.ReadFd, chunk, sizeof chunk);
        if (n > 0) {
          received.append(chunk, static_cast<std::size_t>(n));
          continue;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended) {
      break;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(backing.ReadFd);
  close(backing.WriteFd);
  ASSERT_TRUE(ended) << "the way out waited for standard error";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  if (c.Reader) {
    EXPECT_NE(received.find("Runtime error 7\n"), std::string::npos) << received;
  } else {
    EXPECT_LT(seconds, 1.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Backings, ErrorLineTest,
                         testing::Values(ErrorLineCase{"TerminalRead", Kind::Terminal, true},
                                         ErrorLineCase{"TerminalFull", Kind::Terminal, false},
                                         ErrorLineCase{"PipeRead", Kind::Pipe, true},
                                         ErrorLineCase{"PipeFull", Kind::Pipe, false},
                                         ErrorLineCase{"SocketRead", Kind::Socket, true},
                                         ErrorLineCase{"SocketFull", Kind::Socket, false}),
                         [](const testing::TestParamInfo<ErrorLineCase>& row) {
                           return std::string(row.param.Name);
                         });

}  // namespace
}  // namespace tavlin
