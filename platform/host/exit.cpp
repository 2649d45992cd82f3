#include "platform/host/exit.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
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
  std::snprintf(text, sizeof text, "Runtime error %d", code);
  if (!exiting.load()) {
    ShowLocally(text);
  }
  exiting.store(true);
  RunExitRestores();
  std::fprintf(stderr, "%s\n", text);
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
