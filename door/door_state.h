// The door kit's state record, the drop file DORINFO1.DEF that fills it, and the door's clock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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
};

// The one DoorState of the process.
extern DoorState Door;

// Gives every field its first value and clears the local screen (green on black).
void DoorInit();
// Reads DropFileDir + the drop file into Door, or falls back to SetLocalDefaults.
void ReadDropFile();
// The stand-in caller of a local visit.
void SetLocalDefaults();
// The local time of day as hours * 60 + minutes, 0..1439.
std::uint16_t MinuteOfDay();
// The visit starts now: StartMinute and StartClockMinute, on a minute clock started afresh.
void StartVisitClock();

}  // namespace tavlin
