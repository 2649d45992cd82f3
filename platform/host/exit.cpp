#include "platform/host/exit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/host/descriptors.h"
#include "platform/host/events.h"

namespace tavlin::pc {
namespace {

std::mutex hooksMutex;
std::vector<RestoreHook>& Hooks() {
  static std::vector<RestoreHook> hooks;
  return hooks;
}
std::atomic<bool> breakRequested{false};
std::atomic<bool> hangupReceived{false};
// HangupFd, as the signal handler may read it (-1 until made).
constinit std::atomic<int> hangupFd{-1};
std::atomic<bool> exiting{false};
constinit std::atomic<LocalMessageHook> localMessage{nullptr};

void ShowLocally(std::string_view line) {
  if (LocalMessageHook hook = localMessage.load(std::memory_order_acquire)) {
    hook(line);
  }
}

// How long the way out waits at most for standard error to take its last line.
constexpr std::int64_t ErrorLineWaitMs = 250;

std::int64_t SteadyMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Writes a line on standard error, waiting a moment at most for it to be taken: a sysop's
// terminal that has stopped reading must not hold the way out. A file takes it at once. A
// terminal or a pipe is opened anew without blocking (a description of its own, so the flags
// of standard error, shared with the BBS, stay as they are); a socket is sent to without
// waiting. What cannot be opened anew is written once poll() finds room.
void WriteErrorLine(std::string_view text) {
  struct stat identity {};
  if (fstat(STDERR_FILENO, &identity) != 0) {
    return;
  }
  if (S_ISREG(identity.st_mode)) {
    while (!text.empty()) {
      const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
      if (n <= 0 && errno != EINTR) {
        return;
      }
      text.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return;
  }
  const bool socket = S_ISSOCK(identity.st_mode);
  int fd = socket ? -1 : open("/proc/self/fd/2", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const bool own = fd >= 0;
  if (!own) {
    fd = STDERR_FILENO;
  }
  const std::int64_t deadline = SteadyMs() + ErrorLineWaitMs;
  while (!text.empty()) {
    const std::int64_t left = deadline - SteadyMs();
    if (left <= 0) {
      break;
    }
    pollfd room{fd, POLLOUT, 0};
    const int ready = poll(&room, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0 || (room.revents & POLLOUT) == 0) {
      break;  // no room in time, or the other end is gone
    }
    const ssize_t n = socket ? send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                             : write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      break;
    }
  }
  if (own) {
    close(fd);
  }
}

void OnBreakSignal(int /*signal*/) {
  RequestBreak();
}

void OnHangupSignal(int /*signal*/) {
  hangupReceived.store(true);
  if (const int fd = hangupFd.load(); fd >= 0) {
    PostWake(fd);
  }
  SignalEvent();
}

}  // namespace

void RegisterExitRestore(RestoreHook hook) {
  std::lock_guard<std::mutex> lock(hooksMutex);
  for (RestoreHook known : Hooks()) {
    if (known == hook) {
      return;
    }
  }
  Hooks().push_back(hook);
}

void UnregisterExitRestore(RestoreHook hook) {
  std::lock_guard<std::mutex> lock(hooksMutex);
  std::erase(Hooks(), hook);
}

void RunExitRestores() {
  for (;;) {
    RestoreHook hook = nullptr;
    {
      std::lock_guard<std::mutex> lock(hooksMutex);
      if (Hooks().empty()) {
        return;
      }
      hook = Hooks().back();
      Hooks().pop_back();
    }
    hook();
  }
}

void ExitProcess(int status) {
  exiting.store(true);
  RunExitRestores();
  std::fflush(nullptr);
  _exit(status & 0xFF);
}

void RuntimeError(int code) {
  if (code < 1 || code > 255) {
    code = 255;
  }
  char text[40];
  const int length = std::snprintf(text, sizeof text, "Runtime error %d\n", code);
  const std::string_view line(text, static_cast<std::size_t>(length));
  if (!exiting.load()) {
    ShowLocally(line.substr(0, line.size() - 1));
  }
  exiting.store(true);
  RunExitRestores();
  WriteErrorLine(line);
  std::fflush(nullptr);
  _exit(code);
}

void SetLocalMessageHook(LocalMessageHook hook) {
  localMessage.store(hook, std::memory_order_release);
}

int HangupFd() {
  static const int fd = [] {
    const int made = OpenWakeFd();
    hangupFd.store(made);
    if (hangupReceived.load()) {
      PostWake(made);  // the signal came before the descriptor
    }
    return made;
  }();
  return fd;
}

void InstallBreakHandlers() {
  HangupFd();
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnBreakSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = OnHangupSignal;
  sigaction(SIGHUP, &action, nullptr);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}

void RequestBreak() {
  breakRequested.store(true);
  SignalEvent();
}

bool BreakRequested() {
  return breakRequested.load();
}

void CheckBreak() {
  if (!breakRequested.load() || exiting.exchange(true)) {
    return;
  }
  ShowLocally("^C");
  RunExitRestores();
  std::fflush(nullptr);
  _exit(255);
}

bool Exiting() {
  return exiting.load();
}

bool HangupReceived() {
  return hangupReceived.load();
}

}  // namespace tavlin::pc
