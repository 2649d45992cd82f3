// Output to both screens. Every text goes to the caller as one queued ShortString (colour
// sequence included, cut at 255 bytes) unless the door runs locally, and in full to the local
// console. The carrier is tested after every transmission.
#include "door/output.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "door/door_state.h"
#include "door/serial.h"
#include "platform/local/console.h"
#include "platform/local/key_buffer.h"
#include "platform/machine/pc.h"
#include "support/short_string.h"

namespace tavlin {

namespace {

constexpr std::uint8_t CtrlK = 11;
constexpr std::size_t MaxText = 255;

bool IsColourNumber(std::uint8_t colour) {
  return colour < Door.AnsiColourTable.size();
}

// One key byte from the local keyboard, read at a line end so that the sysop's keys are not
// lost during a long text. Ctrl-K throws the queued output away; everything else but the end
// marker is typed ahead. A key that finds PendingKeys full is dropped.
void PollLocalKeyboard() {
  if (!pc::KeyPressed()) {
    return;
  }
  const std::uint8_t key = pc::ReadKey();
  if (key == CarrierLostByte) {
    return;
  }
  const bool wereEnabled = pc::SaveFlagsAndDisable();
  if (key == CtrlK) {
    AbortOutput();
  } else {
    Door.PendingKeys.AppendByte(key);
  }
  pc::RestoreFlags(wereEnabled);
}

}  // namespace

void DoorWrite(std::uint8_t colour, std::string_view text) {
  text = text.substr(0, MaxText);
  std::string_view prefix;
  if (Door.AnsiEnabled && colour != Door.CurrentColour && IsColourNumber(colour)) {
    prefix = Door.AnsiColourTable[colour].View();
    Door.CurrentColour = colour;
  }
  if (!Door.LocalMode) {
    if (prefix.empty()) {
      PortSendText(text);
    } else {
      // The prefix and the text as one text of at most 255 bytes; only what is written of
      // the buffer is sent, so it is not cleared first.
      std::array<char, MaxText> joined;  // NOLINT(cppcoreguidelines-pro-type-member-init)
      const std::size_t kept = std::min(text.size(), MaxText - prefix.size());
      std::memcpy(joined.data(), prefix.data(), prefix.size());
      std::memcpy(joined.data() + prefix.size(), text.data(), kept);
      PortSendText(std::string_view(joined.data(), prefix.size() + kept));
    }
    CheckCarrier();
  }
  // A colour that is no colour number (NoColourKnown) leaves the local colour as it is.
  if (Door.LocalColour && IsColourNumber(colour)) {
    pc::TextColour(colour);
  }
  pc::ConsoleWrite(text);
}

void DoorNewLine() {
  PortWaitSendRoom();
  if (!Door.LocalMode) {
    PortSendText("\r\n");
    CheckCarrier();
  }
  pc::ConsoleWriteLine();
  PollLocalKeyboard();
}

void DoorWriteLine(std::uint8_t colour, std::string_view text) {
  DoorWrite(colour, text);
  DoorNewLine();
}

void DoorWriteLineCurrent(std::string_view text) {
  DoorWriteLine(Door.CurrentColour, text);
}

void DoorWriteChar(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  const std::string_view one(&c, 1);
  if (!Door.LocalMode) {
    PortSendText(one);
    CheckCarrier();
  }
  pc::ConsoleWrite(one);
}

void DoorClearScreen() {
  std::string_view prefix;
  if (Door.AnsiEnabled && Door.CurrentColour != Door.ClearColour &&
      IsColourNumber(Door.ClearColour)) {
    prefix = Door.AnsiColourTable[Door.ClearColour].View();
    Door.CurrentColour = Door.ClearColour;
  }
  if (!Door.LocalMode) {
    ShortString<MaxText> line(prefix);
    // Erase, then home: xterm-class terminals leave the cursor where it was on an erase.
    line.Append("\x1b[2J\x1b[H");
    PortSendText(line.View());
    CheckCarrier();
  }
  if (Door.LocalColour) {
    pc::TextColour(Door.ClearColour);
  }
  pc::ClearWindow();
}

void CheckCarrier() {
  if (Door.LocalMode || Door.VisitEnded || PortCarrierPresent()) {
    return;
  }
  // Set before the message, so the tests made while writing it stay quiet.
  Door.VisitEnded = true;
  DoorNewLine();
  DoorWriteLineCurrent("Carrier lost!");
}

void DoorWriteRedLine(std::string_view text) {
  DoorWriteLine(Door.RedColour, text);
}
void DoorWriteGreenLine(std::string_view text) {
  DoorWriteLine(Door.GreenColour, text);
}
void DoorWriteYellowLine(std::string_view text) {
  DoorWriteLine(Door.YellowColour, text);
}
void DoorWriteBlueLine(std::string_view text) {
  DoorWriteLine(Door.BlueColour, text);
}
void DoorWriteMagentaLine(std::string_view text) {
  DoorWriteLine(Door.MagentaColour, text);
}
void DoorWriteCyanLine(std::string_view text) {
  DoorWriteLine(Door.CyanColour, text);
}
void DoorWriteWhiteLine(std::string_view text) {
  DoorWriteLine(Door.WhiteColour, text);
}
void DoorWriteGreen(std::string_view text) {
  DoorWrite(Door.GreenColour, text);
}
void DoorWriteYellow(std::string_view text) {
  DoorWrite(Door.YellowColour, text);
}
void DoorWriteBlue(std::string_view text) {
  DoorWrite(Door.BlueColour, text);
}
void DoorWriteMagenta(std::string_view text) {
  DoorWrite(Door.MagentaColour, text);
}
void DoorWriteCyan(std::string_view text) {
  DoorWrite(Door.CyanColour, text);
}
void DoorWriteWhite(std::string_view text) {
  DoorWrite(Door.WhiteColour, text);
}

}  // namespace tavlin
