#include "platform/machine/pic8259.h"

#include <bit>

namespace tavlin::pc {
namespace {

// The highest priority (lowest numbered) bit of bits, or -1.
int HighestBit(std::uint8_t bits) {
  return bits == 0 ? -1 : std::countr_zero(bits);
}

}  // namespace

void PicReset(Pic8259& pic) {
  pic = Pic8259{};
}

int PicPendingRequest(const Pic8259& pic) {
  const int request = HighestBit(static_cast<std::uint8_t>(pic.Irr & ~pic.Imr));
  if (request < 0) {
    return -1;
  }
  const int inService = HighestBit(pic.Isr);
  if (inService >= 0 && inService <= request) {
    return -1;
  }
  return request;
}

void PicAcknowledge(Pic8259& pic, int irq) {
  const auto bit = static_cast<std::uint8_t>(1U << irq);
  pic.Irr &= static_cast<std::uint8_t>(~bit);
  pic.Isr |= bit;
}

std::uint8_t PicRead(Pic8259& pic, std::uint16_t port) {
  if (port == PicMaskPort) {
    return pic.Imr;
  }
  return pic.ReadIsr ? pic.Isr : pic.Irr;
}

void PicWrite(Pic8259& pic, std::uint16_t port, std::uint8_t value) {
  if (port == PicCommandPort) {
    if ((value & 0x10) != 0) {  // ICW1: start of initialisation
      pic.Imr = 0;
      pic.Isr = 0;
      pic.Irr = 0;
      pic.ReadIsr = false;
      pic.ExpectIcw3 = (value & 0x02) == 0;  // cascade mode
      pic.ExpectIcw4 = (value & 0x01) != 0;
      pic.InitStep = 2;
      return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3: choose IRR or ISR for reads
      if ((value & 0x02) != 0) {
        pic.ReadIsr = (value & 0x01) != 0;
      }
      return;
    }
    // OCW2.
    const std::uint8_t command = value & 0xE0;
    if (command == PicNonSpecificEoi) {
      PicEndOfInterrupt(pic);
    } else if (command == 0x60) {  // specific end of interrupt
      pic.Isr &= static_cast<std::uint8_t>(~(1U << (value & 0x07)));
    }
    return;
  }
  // Mask port: ICW2..ICW4 during initialisation, else OCW1 (the mask).
  if (pic.InitStep == 2) {
    // ICW2 (the vector base) is fixed at 08h on this machine.
    pic.InitStep = pic.ExpectIcw3 ? 3 : (pic.ExpectIcw4 ? 4 : 0);
    return;
  }
  if (pic.InitStep == 3) {
    pic.InitStep = pic.ExpectIcw4 ? 4 : 0;
    return;
  }
  if (pic.InitStep == 4) {
    pic.InitStep = 0;
    return;
  }
  pic.Imr = value;
}

}  // namespace tavlin::pc
