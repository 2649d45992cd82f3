// The PC beneath the door kit: port I/O, the interrupt flag and the interrupt vector table.
//
// The serial driver is written as on the PC: it reads and writes UART registers at the base
// address plus an offset, the 8259's mask (21h) and command (20h) ports, hooks its own handler
// on the port's interrupt vector, and clears and sets the interrupt flag around its masked
// stretches. These functions are the only way it reaches the hardware; the platform decides
// what each access does (an emulated 8250 and 8259 here, wired to a line backend).
//
// The interrupt model: an interrupt that a device raises is taken when the processor's flag
// allows it, the 8259 has the line unmasked and not in service, and the device's cause is
// enabled. The handler runs with interrupts disabled and never overlaps a masked stretch of
// the main line. It may be taken on the main line (when a masked stretch ends, or at a port
// access with the flag set) or on a platform thread that serves a line.
#pragma once

#include <cstdint>

namespace tavlin::pc {

// Byte I/O on the port bus. A port that no device answers reads as FFh; writes to it vanish.
// Inside a masked stretch the driver's per-byte registers are reached inline (port_bus.h).
inline std::uint8_t InPort(std::uint16_t port);
inline void OutPort(std::uint16_t port, std::uint8_t value);

// Interrupt vectors 0..255. A null handler is the 0:0 vector.
using InterruptHandler = void (*)();
InterruptHandler GetVector(std::uint8_t vector);
void SetVector(std::uint8_t vector, InterruptHandler handler);

// The processor's interrupt flag, for the calling thread's context (CLI, STI, PUSHF/CLI,
// POPF). Nested masked stretches are allowed: SaveFlagsAndDisable returns whether interrupts
// were enabled, and RestoreFlags puts that state back, enabling only at the outermost level.
inline void DisableInterrupts();
inline void EnableInterrupts();
[[nodiscard]] inline bool SaveFlagsAndDisable();
inline void RestoreFlags(bool wereEnabled);
[[nodiscard]] inline bool InterruptsEnabled();

// Back to power-on: every UART and the 8259 reset, the vectors as the BIOS leaves them,
// interrupts enabled. Whatever a line attached to a UART is forgotten by the UART; the line
// rooms detach their own first (see ResetMachineForTests).
void ResetMachine();

}  // namespace tavlin::pc

#include "platform/machine/port_bus.h"  // IWYU pragma: export
