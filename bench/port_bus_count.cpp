// Sends COUNT texts of 81 bytes through PortSendText to a simulated line with a buffered wire,
// emptying the wire every 16 texts, and nothing else: run under callgrind twice with different
// counts (bench/instructions_per_byte.sh), the difference is the driver's per-byte path.
#include <cstdlib>
#include <string>

#include "door/door_state.h"
#include "door/serial.h"
#include "platform/line/sim_line.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int com = argc > 2 ? std::atoi(argv[2]) : 1;
  tavlin::pc::ResetMachineForTests();
  tavlin::PortResetForTests();
  tavlin::Door = tavlin::DoorState{};
  tavlin::pc::SimAttach(com);
  tavlin::pc::SimSetBufferedWire(com, true);
  tavlin::PortOpen(static_cast<std::uint16_t>(com));
  const std::string line =
      "The quick brown fox jumps over the lazy dog, and the sysop reads the bulletins.\r\n";
  std::size_t sent = 0;
  for (int i = 0; i < count; ++i) {
    tavlin::PortSendText(line);
    if (i % 16 == 15) {
      sent += tavlin::pc::SimTakeSent(com).size();
    }
  }
  sent += tavlin::pc::SimTakeSent(com).size();
  tavlin::PortClose();
  return sent == static_cast<std::size_t>(count) * line.size() ? 0 : 1;
}
