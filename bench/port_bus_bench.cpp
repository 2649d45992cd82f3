// The cost of the emulated port bus alone: PortSendText through the UART to a simulated line
// that takes every byte at once, with no thread on the other side. The figure is CPU time per
// byte of the driver's per-byte path (one masked stretch to queue it, the handler's IIR, LSR,
// MSR reads and the THR write to send it).
#include <benchmark/benchmark.h>

#include <string>

#include "door/door_state.h"
#include "door/serial.h"
#include "platform/line/sim_line.h"

namespace {

// state.range(0): 1 for a buffered wire (bytes collect in the UART for the line to take in
// batches, as the descriptor line does), 0 for a byte-by-byte wire.
void SendTextThroughBus(benchmark::State& state) {
  tavlin::pc::ResetMachineForTests();
  tavlin::PortResetForTests();
  tavlin::Door = tavlin::DoorState{};
  tavlin::pc::SimAttach(1);
  tavlin::pc::SimSetBufferedWire(1, state.range(0) != 0);
  tavlin::PortOpen(1);
  const std::string line =
      "The quick brown fox jumps over the lazy dog, and the sysop reads the bulletins.\r\n";
  std::size_t sent = 0;
  for (auto _ : state) {
    tavlin::PortSendText(line);
    sent += line.size();
    if (sent > (state.range(0) != 0 ? 2048 : 1 << 20)) {
      benchmark::DoNotOptimize(tavlin::pc::SimTakeSent(1));
      sent = 0;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  tavlin::PortClose();
  tavlin::pc::ResetMachineForTests();
}
BENCHMARK(SendTextThroughBus)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
