#include "door/door_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
constexpr std::string_view DorInfoName = "DORINFO1.DEF";
constexpr std::string_view Door32Name = "DOOR32.SYS";
constexpr std::string_view DoorSysName = "DOOR.SYS";
constexpr int DorInfoLines = 12;
constexpr int Door32Lines = 11;
// DOOR.SYS has 52 lines (many writers stop after 31 or so); what the door uses is in the first 20.
constexpr int DoorSysLines = 20;
constexpr int DoorSysPasswordLine = 14;
// The widest line the DOOR32.SYS and DOOR.SYS readers keep: a full name holds a first name of
// 20 and a last name of 30 characters.
constexpr std::size_t WideLine = 80;
constexpr std::size_t FirstNameWidth = 20;
constexpr std::size_t LastNameWidth = 30;
constexpr std::size_t LocationWidth = 40;
// The local screen after start-up: green on black.
constexpr int StartTextColour = 2;
constexpr int StartBackground = 0;

struct Candidate {
  std::string Path;
  DropFileFormat Format = DropFileFormat::DorInfo;
};

std::string DirectoryPrefix() {
  std::string dir = Door.DropFileDir;
  if (!dir.empty() && dir.back() != '/') {
    dir += '/';
  }
  return dir;
}

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperCase(x) == UpperCase(y);
         });
}

// The upper-case name first, then byte order.
void SortSpellings(std::vector<std::string>& names, std::string_view upper) {
  std::sort(names.begin(), names.end(), [upper](const std::string& a, const std::string& b) {
    const bool aExact = a == upper;
    const bool bExact = b == upper;
    if (aExact != bExact) {
      return aExact;
    }
    return a < b;
  });
}

// "DORINFO1.DEF" as "dorinfo1.def" and "Dorinfo1.def".
std::vector<std::string> UsualSpellings(std::string_view upper) {
  std::string lower(upper);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::string capitalised = lower;
  capitalised[0] = upper[0];
  return {std::string(upper), lower, capitalised};
}

// The files the drop file may be, best first. A named file alone. Else, in DropFileDir, every
// regular file named DORINFO1.DEF in any case, then DOOR32.SYS, then DOOR.SYS; for each name
// the upper-case spelling first, then byte order. When the directory cannot be listed (search
// permission without read permission), the usual spellings.
std::vector<Candidate> DropFileCandidates() {
  if (!Door.DropFileNamed.empty()) {
    return {Candidate{Door.DropFileNamed, DropFileFormatOf(Door.DropFileNamed)}};
  }
  constexpr std::string_view names[] = {DorInfoName, Door32Name, DoorSysName};
  constexpr DropFileFormat formats[] = {DropFileFormat::DorInfo, DropFileFormat::Door32,
                                        DropFileFormat::DoorSys};
  const std::string prefix = DirectoryPrefix();
  std::vector<std::string> found[3];
  pc::FileSearch search;
  pc::FoundFile file;
  for (bool more = pc::FindFirst(search, prefix, {DorInfoName, Door32Name, DoorSysName}, file);
       more; more = pc::FindNext(search, file)) {
    if (file.Pattern >= 0 && file.Pattern < 3) {
      found[file.Pattern].push_back(file.Name);
    }
  }
  pc::FindClose(search);
  std::vector<Candidate> candidates;
  for (int i = 0; i < 3; ++i) {
    if (!search.Listed) {
      found[i] = UsualSpellings(names[i]);
    }
    SortSpellings(found[i], names[i]);
    for (const std::string& name : found[i]) {
      candidates.push_back(Candidate{prefix + name, formats[i]});
    }
  }
  return candidates;
}

// Why a drop file that is there cannot be read; empty when there is no such file at all
// (nothing by that name, a link to nothing) or, in a search, when it is no regular file.
std::string UnreadableReason(const std::string& path, bool named) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return error == ENOENT || error == ENOTDIR ? std::string() : std::strerror(error);
  }
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  return regular || !named ? std::string() : "not a regular file";
}

// Opens the first candidate that opens. Each that is there but does not open gives the sysop
// a line (the first one only), and the search goes on.
bool OpenDropFile(TextFile& file) {
  for (const Candidate& candidate : DropFileCandidates()) {
    if (TextOpen(file, candidate.Path)) {
      Door.DropFilePath = candidate.Path;
      Door.DropFormat = candidate.Format;
      return true;
    }
    const std::string reason = UnreadableReason(candidate.Path, !Door.DropFileNamed.empty());
    if (!reason.empty() && Door.DropFileProblem.empty()) {
      Door.DropFileProblem = "cannot read the drop file " + candidate.Path + ": " + reason;
    }
  }
  return false;
}

// A number from a line's first word, held at the field's limits instead of wrapping.
std::int32_t LineNumber(std::string_view line, std::int32_t lowest, std::int32_t highest) {
  return std::clamp(TextToInt(FirstWord(line)), lowest, highest);
}

std::int16_t MinutesNumber(std::string_view line) {
  return static_cast<std::int16_t>(LineNumber(line, INT16_MIN, INT16_MAX));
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

// The caller's name as the DORINFO lines 7 and 8 hold it: the first name (cut to 20), one
// blank, the last name (cut to 30); the blank stands there even when a name is empty.
// The drop file's minutes are both the visit's allowance and what is left of it.
void SetMinutesAllowed(std::int16_t minutes) {
  Door.MinutesAllowed = minutes;
  Door.MinutesLeft = minutes;
}

void SetUserName(std::string_view first, std::string_view last) {
  Door.UserName = first.substr(0, FirstNameWidth);
  Door.UserName.Append(' ');
  Door.UserName.Append(last.substr(0, LastNameWidth));
}

// A full name on one line ("Alice van Dyke"), cut as a BBS cuts it into the DORINFO lines: the
// first word is the first name, the rest the last name.
void SetUserNameFromFullName(std::string_view full) {
  const std::size_t start = full.find_first_not_of(' ');
  full = start == std::string_view::npos ? std::string_view() : full.substr(start);
  full = full.substr(0, full.find_last_not_of(' ') + 1);
  const std::size_t blank = full.find(' ');
  std::string_view first = full.substr(0, blank);
  std::string_view last;
  if (blank != std::string_view::npos) {
    last = full.substr(full.find_first_not_of(' ', blank));
  }
  SetUserName(first, last);
}

void ReadDorInfo(TextFile& file) {
  ShortString<20> firstName;
  ShortString<30> lastName;
  for (int number = 1; number <= DorInfoLines; ++number) {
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
      case 12:
        SetMinutesAllowed(MinutesNumber(line));
        break;
      default:  // the sysop's names and line 6 are not used
        break;
    }
  }
  SetUserName(firstName.View(), lastName.View());
}

// DOOR32.SYS: the caller's line is COM1 unless the comm type is 0 (a local visit); what backs
// it is the start-up's choice (CommType, CommHandle).
void ReadDoor32(TextFile& file) {
  Door.LocalColour = true;
  ShortString<WideLine> realName;
  ShortString<WideLine> alias;
  for (int number = 1; number <= Door32Lines; ++number) {
    ShortString<WideLine> line;
    TextReadLine(file, line);
    switch (number) {
      case 1:
        Door.CommType = LineNumber(line, INT32_MIN, INT32_MAX);
        break;
      case 2:
        Door.CommHandle = LineNumber(line, INT32_MIN, INT32_MAX);
        break;
      case 3:
        Door.BaudRate = static_cast<std::uint32_t>(LineNumber(line, 0, INT32_MAX));
        break;
      case 6:
        realName = TrimRight(line);
        break;
      case 7:
        alias = TrimRight(line);
        break;
      case 8:
        Door.SecurityLevel = static_cast<std::uint16_t>(LineNumber(line, 0, UINT16_MAX));
        break;
      case 9:
        SetMinutesAllowed(MinutesNumber(line));
        break;
      case 10: {  // emulation: 0 ASCII; ANSI, AVATAR, RIP and MaxGfx terminals all take ANSI
        const std::int32_t emulation = LineNumber(line, INT32_MIN, INT32_MAX);
        Door.AnsiEnabled = emulation >= 1 && emulation <= 4;
        break;
      }
      default:  // the BBS's name, the user record and the node are not used
        break;
    }
  }
  const bool realNameEmpty = realName.View().find_first_not_of(' ') == std::string_view::npos;
  SetUserNameFromFullName(realNameEmpty ? alias.View() : realName.View());
  Door.ComPort = Door.CommType == Door32Local ? 0 : 1;
  Door.LocalMode = Door.ComPort == 0;
}

// DOOR.SYS: the caller's password (line 14) is skipped unread into any field.
void ReadDoorSys(TextFile& file) {
  Door.LocalColour = true;
  for (int number = 1; number <= DoorSysLines; ++number) {
    if (number == DoorSysPasswordLine) {
      TextSkipLine(file);
      continue;
    }
    ShortString<WideLine> line;
    TextReadLine(file, line);
    switch (number) {
      case 1:  // COM0: (local) to COM4:, with or without the colon
        Door.ComPort = PortNumber(line);
        Door.LocalMode = Door.ComPort == 0;
        break;
      case 2:
        Door.BaudRate = static_cast<std::uint32_t>(LineNumber(line, 0, INT32_MAX));
        break;
      case 10:
        SetUserNameFromFullName(TrimRight(line).View());
        break;
      case 11:
        Door.UserLocation = TrimRight(line.View().substr(0, LocationWidth));
        break;
      case 15:
        Door.SecurityLevel = static_cast<std::uint16_t>(LineNumber(line, 0, UINT16_MAX));
        break;
      case 19:
        SetMinutesAllowed(MinutesNumber(line));
        break;
      case 20: {  // GR: ANSI; NG (plain) and 7E (7-bit) are not
        const ShortString<100> word = FirstWord(line);
        Door.AnsiEnabled = SameLetters(word.View(), "GR");
        break;
      }
      default:
        break;
    }
  }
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

// A fresh DoorState holds every default (colours, 15 minutes, 24 lines, no drop file).
void DoorInit() {
  Door = DoorState{};
  pc::TextColour(StartTextColour);
  pc::TextBackground(StartBackground);
  pc::ClearWindow();
  StartVisitClock();
  FillAnsiColourTable();
}

void ReadDropFile() {
  Door.LocalMode = false;
  Door.DropFilePath.clear();
  Door.DropFormat = DropFileFormat::DorInfo;
  Door.DropFileProblem.clear();
  TextFile file;
  if (!OpenDropFile(file)) {
    Door.DropFileStatus = NoDropFile;
    SetLocalDefaults();
    return;
  }
  Door.DropFileStatus = DropFileRead;
  switch (Door.DropFormat) {
    case DropFileFormat::DorInfo:
      ReadDorInfo(file);
      break;
    case DropFileFormat::Door32:
      ReadDoor32(file);
      break;
    case DropFileFormat::DoorSys:
      ReadDoorSys(file);
      break;
  }
  // The file's bytes (a DOOR.SYS holds the caller's password) leave no copy behind.
  explicit_bzero(file.Buffer.data(), file.Buffer.size());
  TextClose(file);
}

bool SetDropFileLocation(const std::string& argument, const std::string& currentDirectory,
                         std::string& message) {
  Door.DropFileNamed.clear();
  Door.DropFileDir = currentDirectory + "/";
  if (argument.empty()) {
    return true;
  }
  struct stat info {};
  if (stat(argument.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      message = "no drop file " + argument + ": " + std::strerror(error);
      return false;
    }
    Door.DropFileNamed = argument;  // there, perhaps, but not to be looked at: the read says so
    return true;
  }
  if (S_ISDIR(info.st_mode)) {
    Door.DropFileDir = argument;
  } else {
    Door.DropFileNamed = argument;
  }
  return true;
}

DropFileFormat DropFileFormatOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (SameLetters(name, Door32Name)) {
    return DropFileFormat::Door32;
  }
  if (SameLetters(name, DoorSysName)) {
    return DropFileFormat::DoorSys;
  }
  return DropFileFormat::DorInfo;
}

std::string DropFileSearchText() {
  if (!Door.DropFileNamed.empty()) {
    return Door.DropFileNamed;
  }
  std::string text(DorInfoName);
  text += ", ";
  text += Door32Name;
  text += " or ";
  text += DoorSysName;
  text += " in ";
  text += DirectoryPrefix();
  return text;
}

void SetLocalDefaults() {
  Door.LocalMode = true;
  Door.UserName = "Sysop";
  Door.SecurityLevel = 32000;
  SetMinutesAllowed(150);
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
