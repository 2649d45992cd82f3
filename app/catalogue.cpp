#include "app/catalogue.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/host/dir_search.h"
#include "platform/local/console.h"
#include "support/share.h"
#include "support/text.h"
#include "support/text_file.h"

namespace tavlin {

std::string HomeDir;
BulletinCatalogue Catalogue;

namespace {

constexpr std::int64_t KeyBase = 2147000000;
constexpr std::string_view TitleName = "tavlin.ttl";
constexpr std::string_view BulletinPattern = "*.bul";
// What a description is made from: the first line's first 80 characters (cut before its
// leading blanks go). The rest of the line is never read, however long it runs.
constexpr std::size_t DescriptionSource = 80;
constexpr std::int16_t LastRow = 24;

std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') {
    path += '/';
  }
  path += name;
  return path;
}

// A bulletin file the search found, not yet opened.
struct Candidate {
  std::string Name;
  pc::PackedStamp Stamp = pc::EarliestStamp;
};

// The order in which bulletins are kept when there are more than the catalogue holds: newer
// first, and among equal stamps the smaller name (byte order), so the choice is the same on
// every run whatever order the directory gives its entries in.
bool KeptBefore(pc::PackedStamp stampA, std::string_view nameA, pc::PackedStamp stampB,
                std::string_view nameB) {
  if (stampA != stampB) {
    return stampA > stampB;
  }
  return nameA < nameB;
}

// The best MaxBulletins candidates seen so far, in KeptBefore order. Memory stays the same
// however many bulletins the directory holds.
struct Selection {
  std::array<Candidate, MaxBulletins> Items{};
  int Count = 0;
};

void Offer(Selection& selection, const pc::FoundFile& found) {
  int place = selection.Count;
  while (place > 0 && KeptBefore(found.Stamp, found.Name, selection.Items[place - 1].Stamp,
                                 selection.Items[place - 1].Name)) {
    --place;
  }
  if (place >= MaxBulletins) {
    return;  // older than every one kept
  }
  if (selection.Count < MaxBulletins) {
    ++selection.Count;
  }
  for (int i = selection.Count - 1; i > place; --i) {
    selection.Items[i] = std::move(selection.Items[i - 1]);
  }
  selection.Items[place].Name = found.Name;
  selection.Items[place].Stamp = found.Stamp;
}

// Gathers the best candidates that come after `after` in KeptBefore order (all of them when
// hasAfter is false). With titleName given, the same pass also finds the title file: its name
// is matched without regard to case and, of several, the first in byte order is taken.
void SelectCandidates(Selection& selection, bool hasAfter, const Candidate& after,
                      std::string* titleName) {
  selection.Count = 0;
  pc::FileSearch search;
  pc::FoundFile found;
  bool more = titleName != nullptr
                  ? pc::FindFirst(search, HomeDir, {BulletinPattern, TitleName}, found)
                  : pc::FindFirst(search, HomeDir, BulletinPattern, found);
  for (; more; more = pc::FindNext(search, found)) {
    if (found.Pattern == 1) {
      if (titleName->empty() || found.Name < *titleName) {
        *titleName = found.Name;
      }
    } else if (!hasAfter || KeptBefore(after.Stamp, after.Name, found.Stamp, found.Name)) {
      Offer(selection, found);
    }
  }
}

ShortString<10> DateText(pc::PackedStamp stamp) {
  const pc::LocalTime date = pc::UnpackStamp(stamp);
  ShortString<10> text;
  if (date.Month < 10) {
    text.Append('0');
  }
  text.Append(IntToText(date.Month).View());
  text.Append('/');
  if (date.Day < 10) {
    text.Append('0');
  }
  text.Append(IntToText(date.Day).View());
  text.Append('/');
  text.Append(IntToText(date.Year).View());
  return text;
}

// Opens a candidate and fills a row from it. False: the file did not open.
bool DescribeBulletin(const Candidate& candidate, BulletinEntry& entry) {
  static TextFile file;  // one reader for every bulletin; nothing allocated per file
  file.Utf8Lines = true;
  std::string path = JoinPath(HomeDir, candidate.Name);
  if (!OpenShared(path, file)) {
    return false;
  }
  char line[DescriptionSource];
  std::size_t length = 0;
  TextReadLineStart(file, line, DescriptionSource, length);
  TextClose(file);
  entry.Description = TrimLeft(std::string_view(line, length));
  entry.Path = std::move(path);
  entry.DateText = DateText(candidate.Stamp);
  entry.SortKey = KeyBase - candidate.Stamp;
  return true;
}

// The spellings tried by name when the directory listing found no title file (a home that
// may be searched but not listed still gives its title).
constexpr std::array<std::string_view, 3> TitleSpellings{"Tavlin.TTL", "TAVLIN.TTL", "tavlin.ttl"};

void LoadTitle(const std::string& name) {
  Catalogue.Title.Clear();
  static TextFile file;
  file.Utf8Lines = true;
  bool opened = !name.empty() && OpenShared(JoinPath(HomeDir, name), file);
  for (std::size_t i = 0; name.empty() && !opened && i < TitleSpellings.size(); ++i) {
    opened = OpenShared(JoinPath(HomeDir, TitleSpellings[i]), file);
  }
  if (opened) {
    TextReadLineStart(file, Catalogue.Title);
    TextClose(file);
    return;
  }
  // The local screen only: the caller never sees this.
  pc::ConsoleWrite("Title not Found");
  pc::ConsoleWriteLine();
}

// Fills the rows from the first batch of candidates. The newest bulletins that open are
// kept: a candidate that does not open is left out and the next one in line takes its place,
// so the search runs again past the last candidate looked at.
void LoadBulletins(Selection& selection) {
  Catalogue.Count = 0;
  Catalogue.Entries = {};
  Candidate lastTried;
  std::array<BulletinEntry, MaxBulletins> rows{};
  int kept = 0;
  for (;;) {
    for (int i = 0; i < selection.Count && kept < MaxBulletins; ++i) {
      if (DescribeBulletin(selection.Items[i], rows[kept])) {
        ++kept;
      }
      lastTried = selection.Items[i];
    }
    if (kept == MaxBulletins || selection.Count < MaxBulletins) {
      break;  // full, or every candidate has been looked at
    }
    SelectCandidates(selection, true, lastTried, nullptr);
  }
  // Rows go in in byte order of their file names, then the sort puts them newest first.
  std::sort(rows.begin(), rows.begin() + kept,
            [](const BulletinEntry& a, const BulletinEntry& b) { return a.Path < b.Path; });
  for (int i = 0; i < kept; ++i) {
    Catalogue.Entries[i + 1] = std::move(rows[i]);
  }
  Catalogue.Count = static_cast<std::int16_t>(kept);
  if (Catalogue.Count > 0) {
    SortCatalogue(1, Catalogue.Count);
  }
}

}  // namespace

void BuildCatalogue() {
  // One pass over the directory finds the title file and the first bulletins to keep.
  static Selection selection;
  std::string titleName;
  SelectCandidates(selection, false, Candidate{}, &titleName);
  LoadTitle(titleName);
  LoadBulletins(selection);
}

void SortCatalogue(std::int16_t first, std::int16_t last) {
  first = std::max<std::int16_t>(first, 1);
  last = std::min(last, LastRow);
  if (first >= last) {
    return;
  }
  auto& rows = Catalogue.Entries;
  std::int16_t i = first;
  std::int16_t j = last;
  const std::int64_t x = rows[(first + last) / 2].SortKey;
  do {
    while (rows[i].SortKey < x) {
      ++i;
    }
    while (x < rows[j].SortKey) {
      --j;
    }
    if (i <= j) {
      std::swap(rows[i], rows[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  if (first < j) {
    SortCatalogue(first, j);
  }
  if (i < last) {
    SortCatalogue(i, last);
  }
}

}  // namespace tavlin
