// The master 8259 interrupt controller of the PC: eight request lines, edge triggered.
//
// A rising edge on a line latches its bit in IRR; the request is raised to the processor when
// it is not masked in IMR and no request of the same or a higher priority (lower number) is in
// service (ISR). Acknowledging moves the bit from IRR to ISR; a non-specific end of interrupt
// clears the highest priority ISR bit, after which the next pending request can be raised.
// Every function here runs with the machine lock held.
#pragma once

#include <array>
#include <cstdint>

namespace tavlin::pc {

constexpr std::uint16_t PicCommandPort = 0x20;
constexpr std::uint16_t PicMaskPort = 0x21;
constexpr std::uint8_t PicNonSpecificEoi = 0x20;
constexpr std::uint8_t PicFirstVector = 0x08;  // IRQ n is vector 8 + n
// OCW3 on the command port: the next reads of it give IRR, or ISR.
constexpr std::uint8_t PicReadIrr = 0x0A;
constexpr std::uint8_t PicReadIsr = 0x0B;
// The mask as the BIOS leaves it: only the timer, keyboard, cascade and floppy lines open.
constexpr std::uint8_t PicBiosMask = 0xB8;

struct Pic8259 {
  // Who drives each request line, one bit per device on it: a line is high while any of its
  // devices drives it (they share it, wired OR); the controller hears only its edges.
  std::array<std::uint8_t, 8> Drivers{};
  std::uint8_t Irr = 0;
  std::uint8_t Imr = PicBiosMask;
  std::uint8_t Isr = 0;
  bool ReadIsr = false;  // OCW3: the command port reads ISR instead of IRR
  int InitStep = 0;      // ICW2..ICW4 still expected after an ICW1
  bool ExpectIcw3 = false;
  bool ExpectIcw4 = false;
};

void PicReset(Pic8259& pic);
// Device source (its bit among the devices on request line irq, 0..7) drives the line to
// level. The line rises when its first device drives it, and the rising edge latches the
// request; it falls when the last one lets go.
[[gnu::always_inline]] inline void PicDriveLine(Pic8259& pic, int irq, std::uint8_t source,
                                                bool level) {
  std::uint8_t& drivers = pic.Drivers[irq];
  if (level) {
    if (drivers == 0) {
      pic.Irr |= static_cast<std::uint8_t>(1U << irq);
    }
    drivers |= source;
  } else {
    drivers &= static_cast<std::uint8_t>(~source);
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
