// The PC's four COM ports at their addresses and IRQs (COM1 and COM3 on IRQ4, COM2 and COM4 on
// IRQ3), for the tests that run on each of them:
//
//   class SerialTest : public ::testing::TestWithParam<ComPortCase> { ... };
//   INSTANTIATE_TEST_SUITE_P(Com, SerialTest, ::testing::ValuesIn(ComPorts), ComPortName);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/machine/pic8259.h"

namespace tavlin {

struct ComPortCase {
  int Number;
  std::uint16_t Base;
  int Irq;

  // Its interrupt vector, and its bit in the 8259's mask.
  std::uint8_t Vector() const { return static_cast<std::uint8_t>(pc::PicFirstVector + Irq); }
  std::uint8_t MaskBit() const { return static_cast<std::uint8_t>(1U << Irq); }
};

inline constexpr ComPortCase ComPorts[] = {
    {1, 0x3F8, 4}, {2, 0x2F8, 3}, {3, 0x3E8, 4}, {4, 0x2E8, 3}};

inline void PrintTo(const ComPortCase& port, std::ostream* out) {
  *out << "COM" << port.Number;
}

// The test's name suffix: COM1..COM4.
inline std::string ComPortName(const ::testing::TestParamInfo<ComPortCase>& port) {
  return "COM" + std::to_string(port.param.Number);
}

}  // namespace tavlin
