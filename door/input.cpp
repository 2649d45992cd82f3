// Input from three sources (keys typed ahead, the local keyboard, the caller's line), with the
// visit's time limit, the five-minute inactivity limit and the sysop's hang-up key.
#include "door/input.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>

#include "door/door_state.h"
#include "door/output.h"
#include "door/serial.h"
#include "platform/host/clock.h"
#include "platform/local/console.h"
#include "platform/local/key_buffer.h"
#include "platform/machine/pc.h"
#include "support/timing.h"

namespace tavlin {

namespace {

constexpr std::uint8_t CtrlB = 2;
constexpr std::uint8_t CtrlC = 3;
constexpr std::uint8_t Bell = 7;
constexpr std::uint8_t Backspace = 8;
constexpr std::uint8_t Enter = 13;
constexpr std::uint8_t Delete = 127;
constexpr std::uint8_t AltHScanCode = 35;
constexpr int IdleLimitMinutes = 5;
constexpr int NoiseBytes = 166;
constexpr std::uint16_t HangUpPauseMs = 100;
constexpr std::int64_t HangUpDrainMs = 1500;

// Takes the first typed-ahead key, as one step the serial interrupt cannot split (its Ctrl-K
// rewrites PendingKeys). 0: none waiting, or a NUL taken (took tells them apart).
std::uint8_t TakePendingKey(bool& took) {
  const bool wereEnabled = pc::SaveFlagsAndDisable();
  std::uint8_t key = 0;
  if (!Door.PendingKeys.Empty()) {
    key = Door.PendingKeys.Byte(0);
    Door.PendingKeys.RemoveFirst();
    took = true;
  }
  pc::RestoreFlags(wereEnabled);
  return key;
}

// Reads one key from the local keyboard when one waits. An extended key is read whole: Alt-H
// hangs up, every other one is ignored. 0: no key to handle (took: a key was read all the
// same).
std::uint8_t TakeLocalKey(bool& took) {
  if (!pc::KeyPressed()) {
    // A local keyboard that has ended can never answer a local visit: end it as Ctrl-C does.
    // A caller's visit goes on waiting for the caller.
    return Door.LocalMode && pc::KeyboardEnded() ? CtrlC : 0;
  }
  took = true;
  std::uint8_t key = pc::ReadKey();
  if (key == 0) {
    if (pc::ReadKey() == AltHScanCode) {
      SysopHangUp();
    }
  }
  Door.LastKeyMinute = MinuteOfDay();
  Door.LastKeyClockMinute = ClockMinute();
  return key;
}

// The decimal digits of an unsigned number.
ShortString<20> Decimal(std::uint64_t number) {
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  ShortString<20> text;
  while (count > 0) {
    text.Append(digits[--count]);
  }
  return text;
}

// The stack left to the door's thread below the given frame, in bytes; 0 when the system does
// not say where the thread's stack lies.
std::size_t StackSpaceLeft(const void* frame) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) {
    return 0;
  }
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  const auto lowAddress = reinterpret_cast<std::uintptr_t>(low);
  const auto frameAddress = reinterpret_cast<std::uintptr_t>(frame);
  if (!known || frameAddress < lowAddress || frameAddress - lowAddress > size) {
    return 0;
  }
  return frameAddress - lowAddress;
}

// "<stack left>/<free heap>": the stack below the input routine and the memory the allocator
// holds free, both in bytes.
void ShowMemoryLine(const void* frame) {
  ShortString<41> line(Decimal(StackSpaceLeft(frame)));
  line.Append('/');
  line.Append(Decimal(mallinfo2().fordblks).View());
  DoorWriteLineCurrent(line.View());
}

}  // namespace

void DoorReadInput(std::string_view validKeys, bool acceptEmpty, ShortString<255>& result,
                   std::int16_t maxLength) {
  const void* const frame = __builtin_frame_address(0);
  result.Clear();
  if (Door.VisitEnded) {
    result.AppendByte(CarrierLostByte);
    return;
  }
  const bool hotKey = maxLength <= 0;
  const std::size_t lineLimit = hotKey ? 0 : std::min<std::size_t>(maxLength, result.Capacity);
  Door.FirstIdleWarningSent = false;
  Door.SecondIdleWarningSent = false;
  Door.LastKeyMinute = MinuteOfDay();
  Door.LastKeyClockMinute = ClockMinute();

  for (;;) {
    std::uint8_t key = 0;
    while (key == 0 && !Door.VisitEnded) {
      CheckTimeLimit();
      CheckIdleLimit();
      // A byte taken that is no key (a NUL typed ahead or from the line, an extended key)
      // may have more behind it: the wait then looks again before it sleeps.
      bool took = false;
      key = TakePendingKey(took);
      if (key == 0) {
        key = TakeLocalKey(took);
      }
      if (!Door.LocalMode) {
        CheckCarrier();
        if (key == 0 && PortHasInput()) {
          key = PortReadByte();
          took = true;
        }
      }
      // Once the visit has ended, or a key is there to handle (the Ctrl-C of an ended local
      // keyboard is taken from nowhere), the wait is over: no slice is given away first.
      if (key == 0 && !took && !Door.VisitEnded) {
        GiveTimeSlice();
      }
    }
    if (Door.VisitEnded) {
      result.Clear();
      result.AppendByte(CarrierLostByte);
      return;
    }

    bool accepted = false;
    if (key >= 32 && key <= 126) {
      const char c = static_cast<char>(key);
      if (hotKey) {
        if (validKeys.empty() || validKeys.find(c) != std::string_view::npos) {
          result.Append(c);
          DoorWriteChar(key);
          accepted = true;
        }
      } else if (result.Length() < lineLimit) {
        if (pc::WhereX() > 78) {
          DoorNewLine();
        }
        result.Append(c);
        DoorWriteChar(key);
      }
    } else if (key == Backspace || key == Delete) {
      if (!result.Empty()) {
        result.RemoveLast();
        DoorWriteChar(Backspace);
        DoorWriteChar(' ');
        DoorWriteChar(Backspace);
      }
    } else if (key == Enter) {
      accepted = !hotKey || acceptEmpty || !result.Empty();
    } else if (key == CtrlB) {
      ShowMemoryLine(frame);
    } else if (key == CtrlC) {
      Door.VisitEnded = true;
    }
    if (accepted || Door.VisitEnded) {
      return;
    }
  }
}

void DoorReadValid(std::string_view validKeys, ShortString<255>& result, std::int16_t maxLength) {
  DoorReadInput(validKeys, false, result, maxLength);
}

void DoorReadAny(ShortString<255>& result, std::int16_t maxLength) {
  DoorReadInput(std::string_view(), true, result, maxLength);
}

std::int64_t ElapsedMinutes(std::int64_t startClockMinute) {
  return ClockMinute() - startClockMinute;
}

namespace {

void UpdateMinutesLeft() {
  // Held within the field's range: a huge negative allowance must not wrap round to time left.
  std::int64_t left = Door.MinutesAllowed - ElapsedMinutes(Door.StartClockMinute);
  left = std::clamp<std::int64_t>(left, std::numeric_limits<std::int16_t>::min(),
                                  std::numeric_limits<std::int16_t>::max());
  Door.MinutesLeft = static_cast<std::int16_t>(left);
}

}  // namespace

void CheckTimeLimit() {
  UpdateMinutesLeft();
  if (!Door.LocalMode && Door.MinutesLeft <= 0) {
    DoorNewLine();
    DoorWriteRedLine("Time limit exceeded!");
    Door.VisitEnded = true;
  }
}

void CheckIdleLimit() {
  const std::int64_t left = IdleLimitMinutes - ElapsedMinutes(Door.LastKeyClockMinute);
  if (left <= 2 && !Door.FirstIdleWarningSent) {
    for (int i = 0; i < 10; ++i) {
      DoorWriteChar(Bell);
    }
    Door.FirstIdleWarningSent = true;
  }
  if (left <= 1 && !Door.SecondIdleWarningSent) {
    for (int i = 0; i < 10; ++i) {
      DoorWriteChar(Bell);
    }
    Door.SecondIdleWarningSent = true;
  }
  if (!Door.LocalMode && left <= 0) {
    DoorNewLine();
    DoorWriteRedLine("Input Time limit exceeded!");
    Door.VisitEnded = true;
  }
}

bool CheckLimitsWhileHeld(std::int64_t heldSinceClockMinute) {
  if (Door.LocalMode || Door.VisitEnded) {
    return false;
  }
  UpdateMinutesLeft();
  const bool timeUp = Door.MinutesLeft <= 0;
  if (!timeUp && IdleLimitMinutes - ElapsedMinutes(heldSinceClockMinute) > 0) {
    return false;
  }
  // Nothing more reaches the caller; the sysop reads why on the local screen.
  PortDropOutput();
  Door.VisitEnded = true;
  DoorNewLine();
  DoorWriteRedLine(timeUp ? "Time limit exceeded!" : "Input Time limit exceeded!");
  return true;
}

bool CallerGone() {
  return Door.VisitEnded && !Door.LocalMode && PortOutputLost();
}

void SysopHangUp() {
  // A caller who holds the output back (XOFF) cannot keep the line: the noise and the drain
  // get HangUpDrainMs, then what waits is dropped.
  if (!Door.LocalMode) {
    PortBoundSendWaits(pc::MonotonicMs() + HangUpDrainMs);
  }
  const pc::LocalTime now = pc::GetLocalTime();
  const auto seed = static_cast<std::uint32_t>(
      ((now.Hour * 60 + now.Minute) * 60 + now.Second) * 100 + now.Hundredths);
  std::minstd_rand noise(seed);
  for (int i = 0; i < NoiseBytes; ++i) {
    DoorWriteChar(static_cast<std::uint8_t>(1 + noise() % 249));
  }
  if (!Door.LocalMode) {
    PortDrainSend();
  }
  DelayMs(HangUpPauseMs);
  if (!Door.LocalMode) {
    PortDropDtr();
    PortDropOutput();  // the line is hung up: nothing more goes out on it
  }
  DelayMs(HangUpPauseMs);
  Door.VisitEnded = true;
}

}  // namespace tavlin
