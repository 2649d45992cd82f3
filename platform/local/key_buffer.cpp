/*
 * Queues key bytes between the keyboard reader's thread and the main line, one mutex guarding both
 * the queue and the end flag. PushKeys and EndKeyboard wake a waiting ReadKey through the host
 * event; removing keys wakes WaitForKeyRoom through keysRoom. PushKeys itself checks no limit.
 */
#include "platform/local/key_buffer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/host/clock.h"
#include "platform/host/events.h"
#include "platform/host/exit.h"

namespace tavlin::pc {
namespace {

// Shared between the main line and the keyboard reader.
std::mutex keysMutex;
std::condition_variable keysRoom;
std::deque<std::uint8_t> keys;
bool keyboardEnded = false;

}  // namespace

bool KeyPressed() {
  std::lock_guard<std::mutex> lock(keysMutex);
  return !keys.empty();
}

std::uint8_t ReadKey() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(keysMutex);
      if (!keys.empty()) {
        const std::uint8_t key = keys.front();
        keys.pop_front();
        keysRoom.notify_all();
        return key;
      }
      // Nothing will ever come: waiting would never end.
      if (keyboardEnded) {
        return 0;
      }
    }
    // The lock is released by now, so PushKeys can get in while this waits.
    WaitForEvent(MonotonicMs() + 60000);
    if (BreakRequested()) {
      return 0;
    }
  }
}

void PushKeys(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(keysMutex);
    // One lock for the whole batch: an extended key's 0 is not seen before its scan code.
    for (char byte : bytes) {
      keys.push_back(static_cast<std::uint8_t>(byte));
    }
  }
  SignalEvent();
}

void ClearKeys() {
  std::lock_guard<std::mutex> lock(keysMutex);
  keys.clear();
  keysRoom.notify_all();
}

bool KeyboardEnded() {
  std::lock_guard<std::mutex> lock(keysMutex);
  return keyboardEnded;
}

void EndKeyboard() {
  {
    std::lock_guard<std::mutex> lock(keysMutex);
    // Keys still queued stay readable, as ReadKey tests this only when the queue is empty.
    keyboardEnded = true;
  }
  SignalEvent();
}

void RestartKeyboard() {
  std::lock_guard<std::mutex> lock(keysMutex);
  keys.clear();
  keyboardEnded = false;
}

bool WaitForKeyRoom(std::size_t limit, const std::atomic<bool>& stop, std::int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(keysMutex);
  const auto ready = [&] { return keys.size() < limit || stop.load(); };
  if (timeoutMs < 0) {
    keysRoom.wait(lock, ready);
  } else {
    keysRoom.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  // Tested anew, since stop or the timeout can end the wait without room: at limit 256, 255 bytes
  // give true, 256 false.
  return keys.size() < limit;
}

void WakeKeyRoomWaiters() {
  // The caller sets stop without this mutex; taking it keeps the notice from falling between a
  // waiter's test and its sleep.
  std::lock_guard<std::mutex> lock(keysMutex);
  keysRoom.notify_all();
}

}  // namespace tavlin::pc
