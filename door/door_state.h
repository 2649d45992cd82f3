// The door kit's state record, the drop files that fill it (DORINFO1.DEF, DOOR32.SYS,
// DOOR.SYS), and the door's clock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/short_string.h"

namespace tavlin {

// The end marker: what the driver returns when the carrier is gone, and the whole result of
// every input once the visit has ended. A received E3h never reaches the door as caller data.
constexpr std::uint8_t CarrierLostByte = 0xE3;
// CurrentColour after the status lines were drawn: no colour is known on the caller's side.
constexpr std::uint8_t NoColourKnown = 99;

enum DropFileState : std::uint8_t {
  NoDropFile = 2,
  DropFileRead = 3,
};

// The layouts a BBS writes: DORINFO (DORINFO1.DEF and every other name), DOOR32.SYS (Door32
// revision 1) and DOOR.SYS (the 52-line GAP layout, of which the door reads the first 20).
enum class DropFileFormat : std::uint8_t {
  DorInfo,
  Door32,
  DoorSys,
};

// DOOR32.SYS's line 1: how the BBS hands the caller's line over.
enum Door32CommType : std::int32_t {
  Door32Local = 0,
  Door32Serial = 1,
  Door32Telnet = 2,
};

struct DoorState {
  bool VisitEnded = false;
  ShortString<255> UserName;
  ShortString<255> UserLocation;
  ShortString<255> PendingKeys;  // changed by the main line only with interrupts disabled
  std::uint16_t SecurityLevel = 0;
  // The line speed as the drop file states it, held wide enough for every real speed.
  std::uint32_t BaudRate = 0;
  std::int16_t ScreenLines = 24;
  std::uint16_t StartMinute = 0;
  std::int16_t MinutesLeft = 15;
  std::uint8_t ComPort = 0;
  std::uint8_t CurrentColour = 15;
  std::int16_t MinutesAllowed = 15;
  bool LocalMode = false;
  bool LocalColour = false;
  bool AnsiEnabled = false;
  std::uint8_t RedColour = 4;
  std::uint8_t GreenColour = 2;
  std::uint8_t YellowColour = 14;
  std::uint8_t BlueColour = 1;
  std::uint8_t MagentaColour = 5;
  std::uint8_t CyanColour = 3;
  std::uint8_t WhiteColour = 15;
  std::uint8_t ClearColour = 0;
  std::uint16_t LastKeyMinute = 0;
  // StartMinute and LastKeyMinute on the door's minute clock (support/timing.h), which the
  // time limits count in: a step of the wall clock or daylight saving time changes neither.
  std::int64_t StartClockMinute = 0;
  std::int64_t LastKeyClockMinute = 0;
  bool FirstIdleWarningSent = false;
  bool SecondIdleWarningSent = false;
  std::array<ShortString<20>, 16> AnsiColourTable{};
  std::uint8_t DropFileStatus = NoDropFile;
  // The directory the drop file is looked for in, ending in "/". Kept whole: a cut path would
  // open the wrong place.
  std::string DropFileDir;
  // A drop file the command line named: read as it is, its name telling the format. Empty: the
  // search of DropFileDir.
  std::string DropFileNamed;
  // After ReadDropFile: the file read and its layout.
  std::string DropFilePath;
  DropFileFormat DropFormat = DropFileFormat::DorInfo;
  // DOOR32.SYS only: the comm type (Door32CommType) and the comm or socket handle it gives.
  std::int32_t CommType = Door32Local;
  std::int32_t CommHandle = -1;
  // One line for the sysop about each drop file that was found but could not be read; the
  // search went on past it. Empty when there was none.
  std::string DropFileProblem;
};

// The one DoorState of the process.
extern DoorState Door;

// Gives every field its first value and clears the local screen (green on black).
void DoorInit();
// Reads the drop file into Door, or falls back to SetLocalDefaults. It reads DropFileNamed
// when that is set; else the first of DORINFO1.DEF, DOOR32.SYS and DOOR.SYS (each in any case)
// in DropFileDir that opens.
void ReadDropFile();
// Sets DropFileDir and DropFileNamed from the command line's drop-file argument: empty for
// the current directory (currentDirectory), a directory to search, or a file to read. False
// when the argument names nothing that exists; message then says so in one line.
bool SetDropFileLocation(const std::string& argument, const std::string& currentDirectory,
                         std::string& message);
// The layout a drop file's name tells: DOOR32.SYS and DOOR.SYS in any case, else DORINFO.
DropFileFormat DropFileFormatOf(std::string_view path);
// What the search looks for and where, for a message: "DORINFO1.DEF, DOOR32.SYS or DOOR.SYS
// in /bbs/node2/" (or the file named).
std::string DropFileSearchText();
// The stand-in caller of a local visit.
void SetLocalDefaults();
// The local time of day as hours * 60 + minutes, 0..1439.
std::uint16_t MinuteOfDay();
// The visit starts now: StartMinute and StartClockMinute, on a minute clock started afresh.
void StartVisitClock();

}  // namespace tavlin
