// Output to both screens: the caller's line (unless in local mode) and the local console.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavlin {

// Every text argument is at most 255 bytes; what reaches the caller is cut to 255 bytes
// including the colour sequence in front of it.
void DoorWrite(std::uint8_t colour, std::string_view text);
void DoorNewLine();
void DoorWriteLine(std::uint8_t colour, std::string_view text);
void DoorWriteLineCurrent(std::string_view text);
void DoorWriteChar(std::uint8_t byte);
void DoorClearScreen();
void CheckCarrier();

void DoorWriteRedLine(std::string_view text);
void DoorWriteGreenLine(std::string_view text);
void DoorWriteYellowLine(std::string_view text);
void DoorWriteBlueLine(std::string_view text);
void DoorWriteMagentaLine(std::string_view text);
void DoorWriteCyanLine(std::string_view text);
void DoorWriteWhiteLine(std::string_view text);
void DoorWriteGreen(std::string_view text);
void DoorWriteYellow(std::string_view text);
void DoorWriteBlue(std::string_view text);
void DoorWriteMagenta(std::string_view text);
void DoorWriteCyan(std::string_view text);
void DoorWriteWhite(std::string_view text);

}  // namespace tavlin
