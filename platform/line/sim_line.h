// A simulated caller's line for tests: it stands behind a COM port's UART in place of a
// descriptor. Time on it moves only when the test says so, so every test is deterministic.
//
// By default a simulated line is instant: a byte written to the transmit holding register is
// on the wire at once, and injected bytes enter the receiver one after another as fast as the
// handler reads them. With manual stepping, each SimStep finishes the byte being transmitted
// (if any) and moves one injected byte into the receiver (if it is free).
#pragma once

#include <string>
#include <string_view>

namespace tavlin::pc {

// Back to power-on: every UART and the 8259 reset, the vectors as the BIOS leaves them,
// interrupts enabled, no line attached (descriptor lines disconnected, simulated ones
// detached).
void ResetMachineForTests();
// Detaches every simulated line.
void SimDetachAll();

// Wires a simulated line to the UART of COMn (1..4). Carrier and CTS start present.
void SimAttach(int comNumber);
void SimSetManualStep(int comNumber, bool manual);
void SimStep(int comNumber);
// A buffered wire, as a modem's transmit buffer: sent bytes wait in the UART (up to 4 KB, then
// the transmitter waits) until SimTakeSent takes them. Unbuffered is the default.
void SimSetBufferedWire(int comNumber, bool buffered);
// Bytes from the caller.
void SimInject(int comNumber, std::string_view bytes);
// Bytes that reached the wire since the last call.
std::string SimTakeSent(int comNumber);
void SimSetCarrier(int comNumber, bool present);
void SimSetCts(int comNumber, bool asserted);
// The UART's modem control outputs, as the wire sees them.
bool SimDtr(int comNumber);
bool SimRts(int comNumber);

}  // namespace tavlin::pc
