// The directory search: find first and find next over the files of one directory whose names
// match a pattern, each with its name and its packed date-time stamp.
//
// The search finds regular files only, following symbolic links; it never returns a
// directory, a device, a FIFO, a broken link or a hidden file (a name beginning with a dot).
// Entries come in the order the directory gives them, which means nothing: callers that need
// an order make their own. Only one entry is held at a time, whatever the size of the folder.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/clock.h"

namespace tavlin::pc {

// The packed date-time stamp of a file's last write, in local time: the high 16 bits hold the
// date, (year - 1980) * 512 + month * 32 + day, the low 16 bits the time, hour * 2048 +
// minute * 32 + second / 2. It is kept in 64 bits: from 2044 on the packed form no longer
// fits a signed 32-bit number, and here it still grows with time.
using PackedStamp = std::int64_t;

// The earliest stamp, 1 January 1980 00:00:00. Earlier times are given this stamp.
constexpr PackedStamp EarliestStamp = (1 * 32 + 1) << 16;

PackedStamp PackStamp(const LocalTime& time);
// Year, month, day, hour, minute and second (even) of a stamp.
LocalTime UnpackStamp(PackedStamp stamp);
// The stamp of a moment given in seconds since 1970 (UTC), taken in local time.
PackedStamp StampOfTime(std::time_t seconds);

// Whether a name matches a pattern: "*" stands for any run of characters, "?" for one;
// letters match without regard to case (A-Z and a-z only, as in code page 437 file names).
bool NameMatches(std::string_view pattern, std::string_view name);

struct FoundFile {
  std::string Name;  // as the directory holds it
  PackedStamp Stamp = EarliestStamp;
  int Pattern = 0;  // which of the search's patterns it matched (the first that did)
};

struct FileSearch {
  DIR* Handle = nullptr;
  bool Listed = false;  // the directory could be opened for listing
  std::vector<std::string> Patterns;
};

// Starts a search of dir ("" is the current directory) and gives the first match. False: the
// directory cannot be read or nothing matches; the search is then closed. Several patterns
// make one pass over the directory serve several searches.
bool FindFirst(FileSearch& search, const std::string& dir, std::string_view pattern,
               FoundFile& found);
bool FindFirst(FileSearch& search, const std::string& dir,
               std::initializer_list<std::string_view> patterns, FoundFile& found);
// The next match. False: no further file; the search is then closed.
bool FindNext(FileSearch& search, FoundFile& found);
// Ends a search early. Harmless on a closed search.
void FindClose(FileSearch& search);

}  // namespace tavlin::pc
