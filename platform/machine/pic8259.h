// The master 8259 interrupt controller of the PC: eight request lines, edge triggered.
//
// A rising edge on a line latches its bit in IRR; the request is raised to the processor when
// it is not masked in IMR and no request of the same or a higher priority (lower number) is in
// service (ISR). Acknowledging moves the bit from IRR to ISR; a non-specific end of interrupt
// clears the highest priority ISR bit, after which the next pending request can be raised.
// Every function here runs with the machine lock held.
#pragma once

#include <cstdint>

namespace tavlin::pc {

constexpr std::uint16_t PicCommandPort = 0x20;
constexpr std::uint16_t PicMaskPort = 0x21;
constexpr std::uint8_t PicNonSpecificEoi = 0x20;
constexpr std::uint8_t PicFirstVector = 0x08;  // IRQ n is vector 8 + n

struct Pic8259 {
  std::uint8_t Irr = 0;
  std::uint8_t Imr = 0xB8;  // as the BIOS leaves it: timer, keyboard, cascade, floppy open
  std::uint8_t Isr = 0;
  std::uint8_t Lines = 0;  // the request lines' present levels
  bool ReadIsr = false;    // OCW3: the command port reads ISR instead of IRR
  int InitStep = 0;        // ICW2..ICW4 still expected after an ICW1
  bool ExpectIcw3 = false;
  bool ExpectIcw4 = false;
};

void PicReset(Pic8259& pic);
// Drives request line irq (0..7) to level; a rising edge latches the request.
[[gnu::always_inline]] inline void PicSetLine(Pic8259& pic, int irq, bool level) {
  const auto bit = static_cast<std::uint8_t>(1U << irq);
  if (level) {
    pic.Irr |= static_cast<std::uint8_t>(bit & ~pic.Lines);
    pic.Lines |= bit;
  } else {
    pic.Lines &= static_cast<std::uint8_t>(~bit);
  }
}
// A non-specific end of interrupt: the highest priority request in service ends.
[[gnu::always_inline]] inline void PicEndOfInterrupt(Pic8259& pic) {
  pic.Isr &= static_cast<std::uint8_t>(pic.Isr - 1);
}
// The request the controller raises now, or -1.
int PicPendingRequest(const Pic8259& pic);
// The processor takes request irq: IRR bit to ISR.
void PicAcknowledge(Pic8259& pic, int irq);

std::uint8_t PicRead(Pic8259& pic, std::uint16_t port);
void PicWrite(Pic8259& pic, std::uint16_t port, std::uint8_t value);

}  // namespace tavlin::pc
