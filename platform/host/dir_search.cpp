#include "platform/host/dir_search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace tavlin::pc {
namespace {

char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Fills found from the next matching regular file of the open search.
bool NextMatch(FileSearch& search, FoundFile& found) {
  if (search.Handle == nullptr) {
    return false;
  }
  const int dirFd = dirfd(search.Handle);
  for (;;) {
    const dirent* entry = readdir(search.Handle);
    if (entry == nullptr) {
      break;
    }
    const std::string_view name(entry->d_name);
    if (name.empty() || name.front() == '.') {
      continue;
    }
    int matched = 0;
    while (matched < static_cast<int>(search.Patterns.size()) &&
           !NameMatches(search.Patterns[matched], name)) {
      ++matched;
    }
    if (matched == static_cast<int>(search.Patterns.size())) {
      continue;
    }
    // The entry type says nothing about a link's target, so every match is looked at.
    if (entry->d_type == DT_DIR || entry->d_type == DT_FIFO || entry->d_type == DT_SOCK ||
        entry->d_type == DT_CHR || entry->d_type == DT_BLK) {
      continue;
    }
    struct stat info {};
    if (fstatat(dirFd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) {
      continue;  // a broken link, a file gone since, or not a regular file
    }
    found.Name.assign(name);
    found.Stamp = StampOfTime(info.st_mtim.tv_sec);
    found.Pattern = matched;
    return true;
  }
  FindClose(search);
  return false;
}

}  // namespace

PackedStamp PackStamp(const LocalTime& time) {
  if (time.Year < 1980) {
    return EarliestStamp;
  }
  const auto wide = [](int value) { return static_cast<PackedStamp>(value); };
  const PackedStamp date = wide(time.Year - 1980) * 512 + wide(time.Month) * 32 + time.Day;
  const PackedStamp clock = wide(time.Hour) * 2048 + wide(time.Minute) * 32 + time.Second / 2;
  return date * 65536 + clock;
}

LocalTime UnpackStamp(PackedStamp stamp) {
  LocalTime time;
  const PackedStamp date = stamp / 65536;
  const PackedStamp clock = stamp % 65536;
  time.Year = static_cast<int>(1980 + date / 512);
  time.Month = static_cast<int>(date / 32 % 16);
  time.Day = static_cast<int>(date % 32);
  time.Hour = static_cast<int>(clock / 2048);
  time.Minute = static_cast<int>(clock / 32 % 64);
  time.Second = static_cast<int>(clock % 32 * 2);
  return time;
}

PackedStamp StampOfTime(std::time_t seconds) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    // Beyond what the calendar can show: the far past counts as the earliest stamp, the far
    // future as the latest one there is.
    return seconds < 0 ? EarliestStamp : INT64_MAX;
  }
  return PackStamp(LocalTimeFromTm(local, 0));
}

bool NameMatches(std::string_view pattern, std::string_view name) {
  // Greedy matching with one point to go back to: the last "*" seen.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starAt = std::string_view::npos;
  std::size_t resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool FindFirst(FileSearch& search, const std::string& dir, std::string_view pattern,
               FoundFile& found) {
  return FindFirst(search, dir, {pattern}, found);
}

bool FindFirst(FileSearch& search, const std::string& dir,
               std::initializer_list<std::string_view> patterns, FoundFile& found) {
  FindClose(search);
  search.Patterns.assign(patterns.begin(), patterns.end());
  search.Handle = opendir(dir.empty() ? "." : dir.c_str());
  search.Listed = search.Handle != nullptr;
  return NextMatch(search, found);
}

bool FindNext(FileSearch& search, FoundFile& found) {
  return NextMatch(search, found);
}

void FindClose(FileSearch& search) {
  if (search.Handle != nullptr) {
    closedir(search.Handle);
    search.Handle = nullptr;
  }
}

}  // namespace tavlin::pc
