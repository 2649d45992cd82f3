#include "door/door_state.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/dir_search.h"
#include "platform/local/console.h"
#include "support/text.h"
#include "support/text_file.h"
#include "support/timing.h"

namespace tavlin {

DoorState Door;

namespace {

constexpr char Esc = 27;
constexpr std::string_view DropFileName = "DORINFO1.DEF";
constexpr int DropFileLines = 12;
// The local screen after start-up: green on black.
constexpr int StartTextColour = 2;
constexpr int StartBackground = 0;

std::string DirectoryPrefix() {
  std::string dir = Door.DropFileDir;
  if (!dir.empty() && dir.back() != '/') {
    dir += '/';
  }
  return dir;
}

// The paths the drop file may have, best first: every regular file whose name is the drop
// file's name in any case, the upper-case name first, then in byte order. When the directory
// cannot be listed (search permission without read permission), the usual spellings.
std::vector<std::string> DropFileCandidates() {
  const std::string prefix = DirectoryPrefix();
  std::vector<std::string> names;
  pc::FileSearch search;
  pc::FoundFile found;
  for (bool more = pc::FindFirst(search, prefix, DropFileName, found); more;
       more = pc::FindNext(search, found)) {
    names.push_back(found.Name);
  }
  pc::FindClose(search);
  if (!search.Listed) {
    names = {std::string(DropFileName), "dorinfo1.def", "Dorinfo1.def"};
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const bool aExact = a == DropFileName;
    const bool bExact = b == DropFileName;
    if (aExact != bExact) {
      return aExact;
    }
    return a < b;
  });
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) {
    paths.push_back(prefix + name);
  }
  return paths;
}

bool OpenDropFile(TextFile& file) {
  for (const std::string& path : DropFileCandidates()) {
    if (TextOpen(file, path)) {
      return true;
    }
  }
  return false;
}

// A number from a line's first word, held at the field's limits instead of wrapping.
std::int32_t LineNumber(std::string_view line, std::int32_t lowest, std::int32_t highest) {
  return std::clamp(TextToInt(FirstWord(line)), lowest, highest);
}

// The fourth character of the port line's first word as a digit; 0 when it is no digit or
// the word is shorter.
std::uint8_t PortNumber(std::string_view line) {
  ShortString<100> word = FirstWord(line);
  if (word.Length() < 4 || word[3] < '0' || word[3] > '9') {
    return 0;
  }
  return static_cast<std::uint8_t>(word[3] - '0');
}

void FillAnsiColourTable() {
  struct Entry {
    int Colour;
    std::string_view Sequence;
  };
  static constexpr Entry entries[] = {
      {4, "[1;31m"}, {2, "[1;32m"}, {14, "[1;33m"}, {1, "[1;34m"},
      {5, "[1;35m"}, {3, "[1;36m"}, {15, "[1;37m"}, {0, "[1;30m"},
  };
  for (auto& entry : Door.AnsiColourTable) {
    entry.Clear();
  }
  for (const Entry& entry : entries) {
    ShortString<20>& slot = Door.AnsiColourTable[static_cast<std::size_t>(entry.Colour)];
    slot.Append(Esc);
    slot.Append(entry.Sequence);
  }
}

}  // namespace

void DoorInit() {
  Door = DoorState{};
  Door.DropFileDir.clear();
  Door.DropFileStatus = NoDropFile;
  pc::TextColour(StartTextColour);
  pc::TextBackground(StartBackground);
  pc::ClearWindow();
  Door.CurrentColour = 15;
  Door.MinutesAllowed = 15;
  Door.MinutesLeft = 15;
  StartVisitClock();
  Door.VisitEnded = false;
  Door.AnsiEnabled = false;
  Door.ScreenLines = 24;
  FillAnsiColourTable();
  Door.PendingKeys.Clear();
  Door.RedColour = 4;
  Door.GreenColour = 2;
  Door.YellowColour = 14;
  Door.BlueColour = 1;
  Door.MagentaColour = 5;
  Door.CyanColour = 3;
  Door.WhiteColour = 15;
  Door.ClearColour = 0;
}

void ReadDropFile() {
  Door.LocalMode = false;
  TextFile file;
  if (!OpenDropFile(file)) {
    Door.DropFileStatus = NoDropFile;
    SetLocalDefaults();
    return;
  }
  Door.DropFileStatus = DropFileRead;

  ShortString<20> firstName;
  ShortString<30> lastName;
  for (int number = 1; number <= DropFileLines; ++number) {
    ShortString<40> line;
    TextReadLine(file, line);
    switch (number) {
      case 1:  // the BBS's name
        Door.LocalColour = true;
        break;
      case 4:  // the COM port
        Door.ComPort = PortNumber(line);
        if (Door.ComPort == 0) {
          Door.LocalMode = true;
        }
        break;
      case 5:  // the line speed
        Door.BaudRate = static_cast<std::uint32_t>(LineNumber(line, 0, INT32_MAX));
        break;
      case 7:
        firstName = TrimRight(line);
        break;
      case 8:
        lastName = TrimRight(line);
        break;
      case 9:
        Door.UserLocation = TrimRight(line);
        break;
      case 10:  // graphics mode: 1 is ANSI, and so is 2 (the RBBS writers' ANSI colour)
        Door.AnsiEnabled = !line.Empty() && (line[0] == '1' || line[0] == '2');
        break;
      case 11:
        Door.SecurityLevel = static_cast<std::uint16_t>(LineNumber(line, 0, UINT16_MAX));
        break;
      case 12: {
        auto minutes = static_cast<std::int16_t>(LineNumber(line, INT16_MIN, INT16_MAX));
        Door.MinutesAllowed = minutes;
        Door.MinutesLeft = minutes;
        break;
      }
      default:  // the sysop's names and line 6 are not used
        break;
    }
  }
  TextClose(file);

  Door.UserName = firstName;
  Door.UserName.Append(' ');
  Door.UserName.Append(lastName);
}

void SetLocalDefaults() {
  Door.LocalMode = true;
  Door.UserName = "Sysop";
  Door.SecurityLevel = 32000;
  Door.MinutesAllowed = 150;
  Door.MinutesLeft = 150;
  Door.UserLocation = "Local";
  Door.BaudRate = 0;
  Door.LocalColour = true;
}

std::uint16_t MinuteOfDay() {
  pc::LocalTime now = pc::GetLocalTime();
  return static_cast<std::uint16_t>(now.Hour * 60 + now.Minute);
}

void StartVisitClock() {
  StartMinuteClock();
  Door.StartMinute = MinuteOfDay();
  Door.StartClockMinute = ClockMinute();
}

}  // namespace tavlin
