// A caller on COM1 behind the simulated UART, the in-memory console and the virtual clock:
// what the door's output and input tests start from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "door/door_state.h"
#include "door/serial.h"
#include "platform/host/clock.h"
#include "platform/host/events.h"
#include "platform/line/sim_line.h"
#include "platform/local/console.h"
#include "platform/local/key_buffer.h"

namespace tavlin {

class DoorIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock(pc::LocalTime{1995, 6, 1, 10, 0, 0, 0});
    pc::SetIdleHook({});
    pc::ResetMachineForTests();
    pc::ResetConsole();
    pc::RestartKeyboard();
    PortResetForTests();
    DoorInit();
    Door.DropFileStatus = DropFileRead;
    Door.ComPort = 1;
    Door.LocalColour = true;
    Door.MinutesAllowed = 60;
    Door.MinutesLeft = 60;
    pc::SimAttach(1);
    PortOpen(1);
    pc::SimTakeSent(1);
    // A wake-up left over from the set-up would hold the virtual clock once.
    pc::WaitForEvent(pc::MonotonicMs());
  }

  void TearDown() override {
    pc::SetIdleHook({});
    PortClose();
    pc::RestartKeyboard();
    pc::UseRealClock();
  }

  // Sets the clock and starts the visit there.
  static void StartVisitAt(int hour, int minute) {
    pc::UseVirtualClock(pc::LocalTime{1995, 6, 1, hour, minute, 0, 0});
    pc::WaitForEvent(pc::MonotonicMs());
    StartVisitClock();
  }

  // Moves the clock to the next minute boundary.
  static void NextMinute() { pc::AdvanceVirtualClock(pc::MsUntilNextMinute()); }

  static std::string Sent() { return pc::SimTakeSent(1); }

  // Columns from..to (1-based, inclusive) of a screen row.
  static std::string Row(int row, int from = 1, int to = pc::ScreenColumns) {
    return pc::ConsoleRowText(row).substr(static_cast<std::size_t>(from - 1),
                                          static_cast<std::size_t>(to - from + 1));
  }

  // Every screen row, one after another, for searching.
  static std::string Screen() {
    std::string all;
    for (int row = 1; row <= pc::ScreenRows; ++row) {
      all += pc::ConsoleRowText(row);
      all += '\n';
    }
    return all;
  }

  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
      ++count;
    }
    return count;
  }
};

inline std::string Esc(const std::string& sequence) {
  return "\x1b" + sequence;
}

}  // namespace tavlin
