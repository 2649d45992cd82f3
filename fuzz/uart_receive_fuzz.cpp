// The receive path from the wire through the emulated UART, the interrupt handler and the
// receive ring to PortReadByte, on any bytes: what the door reads is exactly what the
// receive rules let through (XOFF pauses and the next byte resumes and is dropped, Ctrl-K
// aborts output, E3h never arrives, a full ring drops), in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "door/serial.h"
#include "platform/host/clock.h"
#include "platform/line/sim_line.h"

namespace {

struct Model {
  bool Paused = false;
  std::string Ring;
  bool Aborted = false;

  void Receive(std::uint8_t byte) {
    if (Paused) {
      Paused = false;
    } else if (byte == 0x13) {
      Paused = true;
    } else if (byte == 0x0B) {
      Aborted = true;
    } else if (byte != 0xE3 && Ring.size() < 300) {
      Ring.push_back(static_cast<char>(byte));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavlin;
  pc::UseVirtualClock(pc::LocalTime{1995, 6, 1, 12, 0, 0, 0});
  pc::ResetMachineForTests();
  PortResetForTests();
  Door = DoorState{};
  pc::SimAttach(1);
  PortOpen(1);

  // The input is a series of chunks: a length byte, then that many bytes from the caller;
  // after each chunk the door reads everything waiting.
  Model model;
  std::size_t i = 0;
  while (i < size) {
    std::size_t length = data[i++] % 64 * 8;
    std::string_view chunk(reinterpret_cast<const char*>(data + i),
                           length < size - i ? length : size - i);
    i += chunk.size();
    pc::SimInject(1, chunk);
    for (char c : chunk) {
      model.Receive(static_cast<std::uint8_t>(c));
    }
    if (Port.ReceiveRing.Waiting.load() > 300) {
      std::abort();
    }
    std::string got;
    while (PortHasInput()) {
      got.push_back(static_cast<char>(PortReadByte()));
    }
    if (got != model.Ring) {
      std::abort();
    }
    model.Ring.clear();
    if (model.Aborted != (Door.PendingKeys == "\r")) {
      std::abort();
    }
  }
  PortClose();
  PortResetForTests();
  pc::ResetMachineForTests();
  return 0;
}
