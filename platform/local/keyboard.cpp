#include "platform/local/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include "platform/host/descriptors.h"
#include "platform/host/events.h"
#include "platform/host/exit.h"
#include "platform/local/key_buffer.h"
#include "platform/local/key_decoder.h"

namespace tavlin::pc {
namespace {

// A lone ESC is the Escape key when nothing follows it within this time.
constexpr int EscapeWaitMs = 50;
// The reader stops taking bytes while this many keys wait unread (a scripted input is
// read as the door consumes it, not all at once).
constexpr std::size_t KeyBufferLimit = 256;

struct KeyboardReader {
  std::thread Thread;
  int KickFd = -1;  // eventfd: stop, or a new wake-up time
  std::atomic<bool> Stop{false};
  std::atomic<std::int64_t> WakeDueMs{0};  // steady ms; 0 when no wake-up is owed
};

KeyboardReader reader;

void Kick() {
  PostWake(reader.KickFd);
}

void Deliver(DecodedKeys& keys) {
  PushKeys(keys.Keys);
  keys.Keys.clear();
  if (keys.BreakRequested) {
    keys.BreakRequested = false;
    RequestBreak();
  }
}

void ReadKeyboard(int fd) {
  KeyDecoder decoder;
  DecodedKeys keys;
  std::int64_t escapeDeadline = 0;
  std::array<char, 256> buffer{};
  while (!reader.Stop.load()) {
    const std::int64_t now = SteadyNowMs();
    const std::int64_t due = reader.WakeDueMs.load();
    const std::int64_t untilDue = due == 0 ? -1 : (due > now ? due - now : 0);
    // While the door leaves its keys unread, the input waits where it is.
    const bool room = fd < 0 || WaitForKeyRoom(KeyBufferLimit, reader.Stop, untilDue);
    if (reader.Stop.load()) {
      break;
    }
    std::int64_t timeout = untilDue;
    if (room && KeyDecoderPending(decoder)) {
      const std::int64_t untilEscape = escapeDeadline > now ? escapeDeadline - now : 0;
      timeout = timeout < 0 ? untilEscape : std::min(timeout, untilEscape);
    }
    std::array<pollfd, 2> watch{pollfd{reader.KickFd, POLLIN, 0}, pollfd{fd, POLLIN, 0}};
    const int ready = poll(watch.data(), room ? 2 : 1, room ? static_cast<int>(timeout) : 0);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if ((watch[0].revents & POLLIN) != 0) {
      TakeWake(reader.KickFd);
    }
    if (reader.Stop.load()) {
      break;
    }
    const std::int64_t after = SteadyNowMs();
    std::int64_t owed = reader.WakeDueMs.load();
    if (owed != 0 && owed <= after && reader.WakeDueMs.compare_exchange_strong(owed, 0)) {
      SignalEvent();  // the main line presents the frame it held back at its next wait
    }
    if (room && fd >= 0 && (watch[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got > 0) {
        DecodeKeyBytes(decoder, std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                       keys);
        if (KeyDecoderPending(decoder)) {
          escapeDeadline = after + EscapeWaitMs;
        }
        Deliver(keys);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The input has ended: no key can come from it again, and it is not watched again.
        FlushKeyDecoder(decoder, keys);
        Deliver(keys);
        EndKeyboard();
        fd = -1;
      }
      continue;
    }
    if (room && KeyDecoderPending(decoder) && after >= escapeDeadline) {
      FlushKeyDecoder(decoder, keys);
      Deliver(keys);
    }
  }
}

}  // namespace

std::int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void StartKeyboardReader(int fd) {
  reader.Stop.store(false);
  reader.WakeDueMs.store(0);
  if (reader.KickFd < 0) {
    reader.KickFd = OpenWakeFd();
  }
  reader.Thread = std::thread(ReadKeyboard, fd);
}

void StopKeyboardReader() {
  if (!reader.Thread.joinable()) {
    return;
  }
  reader.Stop.store(true);
  Kick();
  WakeKeyRoomWaiters();
  reader.Thread.join();
  reader.WakeDueMs.store(0);
}

void WakeDoorAt(std::int64_t dueMs) {
  reader.WakeDueMs.store(dueMs);
  Kick();
  WakeKeyRoomWaiters();
}

}  // namespace tavlin::pc
