#include "app/catalogue.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "door/door_state.h"
#include "door/output.h"
#include "platform/host/clock.h"
#include "platform/host/dir_search.h"
#include "platform/local/console.h"
#include "support/share.h"
#include "support/text.h"
#include "support/text_file.h"
#include "support/timing.h"

namespace tavlin {

std::string HomeDir;
BulletinCatalogue Catalogue;

namespace {

constexpr std::int64_t KeyBase = 2147000000;
constexpr std::string_view TitleName = "tavlin.ttl";
constexpr std::string_view BulletinPattern = "*.bul";
// Start-up waits this long in all for bulletins (and the title file) that a writer holds
// locked, trying them again every HeldRetryMs; what is still held is left out of this visit.
constexpr std::int64_t HeldWaitMs = 2000;
constexpr std::int64_t HeldRetryMs = 500;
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

// Opens a candidate (one attempt) and, when it opens, fills a row from it.
ShareOpen DescribeBulletin(const Candidate& candidate, BulletinEntry& entry) {
  static TextFile file;  // one reader for every bulletin; nothing allocated per file
  file.Utf8Lines = true;
  std::string path = JoinPath(HomeDir, candidate.Name);
  const ShareOpen opened = TryOpenShared(path, file);
  if (opened != ShareOpen::Opened) {
    return opened;
  }
  char line[DescriptionSource];
  std::size_t length = 0;
  TextReadLineStart(file, line, DescriptionSource, length);
  TextClose(file);
  entry.Description = TrimLeft(std::string_view(line, length));
  entry.Path = std::move(path);
  entry.DateText = DateText(candidate.Stamp);
  entry.SortKey = KeyBase - candidate.Stamp;
  return ShareOpen::Opened;
}

// The spellings tried by name when the directory listing found no title file (a home that
// may be searched but not listed still gives its title).
constexpr std::array<std::string_view, 3> TitleSpellings{"Tavlin.TTL", "TAVLIN.TTL", "tavlin.ttl"};

// The catalogue while it is built. Bulletins (and the title) that a writer holds locked are
// put aside, each keeping its place, and tried again for a while.
struct Loading {
  std::array<BulletinEntry, MaxBulletins> Rows{};
  int Kept = 0;
  std::array<Candidate, MaxBulletins> Held{};
  int HeldCount = 0;
  Candidate LastTried;
  bool MoreCandidates = false;  // the search may hold candidates after LastTried
  std::string TitleName;
  bool TitleOpened = false;
  bool TitleHeld = false;
};

void TitleNotFound() {
  // The local screen only: the caller never sees this.
  pc::ConsoleWrite("Title not Found");
  pc::ConsoleWriteLine();
}

// One attempt at the title file: by the name the search found, else by its usual spellings.
void TryTitle(Loading& loading) {
  static TextFile file;
  file.Utf8Lines = true;
  ShareOpen opened = ShareOpen::Failed;
  if (!loading.TitleName.empty()) {
    opened = TryOpenShared(JoinPath(HomeDir, loading.TitleName), file);
  }
  for (std::size_t i = 0; loading.TitleName.empty() && i < TitleSpellings.size(); ++i) {
    const ShareOpen one = TryOpenShared(JoinPath(HomeDir, TitleSpellings[i]), file);
    if (one != ShareOpen::Failed) {
      opened = one;
    }
    if (one == ShareOpen::Opened) {
      break;
    }
  }
  loading.TitleHeld = opened == ShareOpen::Held;
  loading.TitleOpened = opened == ShareOpen::Opened;
  if (loading.TitleOpened) {
    TextReadLineStart(file, Catalogue.Title);
    TextClose(file);
  }
}

// Looks at candidates in KeptBefore order, from the selection on, until the rows are full or
// the search has no more. A candidate that opens fills a row; one that does not open is left
// out and the next in line takes its place (so the search runs again past the last one
// looked at); one held locked is put aside in its place when holdPlaces is set, and left out
// otherwise.
void FillRows(Loading& loading, Selection& selection, bool holdPlaces) {
  for (;;) {
    int i = 0;
    for (; i < selection.Count && loading.Kept + loading.HeldCount < MaxBulletins; ++i) {
      const Candidate& candidate = selection.Items[i];
      const ShareOpen opened = DescribeBulletin(candidate, loading.Rows[loading.Kept]);
      if (opened == ShareOpen::Opened) {
        ++loading.Kept;
      } else if (opened == ShareOpen::Held && holdPlaces) {
        loading.Held[loading.HeldCount++] = candidate;
      }
      loading.LastTried = candidate;
    }
    if (loading.Kept + loading.HeldCount == MaxBulletins) {
      loading.MoreCandidates = i < selection.Count || selection.Count == MaxBulletins;
      return;
    }
    if (selection.Count < MaxBulletins) {
      loading.MoreCandidates = false;
      return;  // every candidate has been looked at
    }
    SelectCandidates(selection, true, loading.LastTried, nullptr);
  }
}

// One more attempt at everything put aside.
void RetryHeld(Loading& loading) {
  int stillHeld = 0;
  for (int i = 0; i < loading.HeldCount; ++i) {
    const ShareOpen opened = DescribeBulletin(loading.Held[i], loading.Rows[loading.Kept]);
    if (opened == ShareOpen::Opened) {
      ++loading.Kept;
    } else if (opened == ShareOpen::Held) {
      loading.Held[stillHeld++] = loading.Held[i];
    }
  }
  loading.HeldCount = stillHeld;
  if (loading.TitleHeld) {
    TryTitle(loading);
  }
}

// Tries what was put aside again every HeldRetryMs until it opens, HeldWaitMs have passed in
// all or the visit has ended; the caller's line is watched meanwhile, so a hang-up ends the
// wait at once. What is still held then is left out of this visit.
void WaitForHeld(Loading& loading) {
  const std::int64_t start = pc::MonotonicMs();
  const std::int64_t deadline = start + HeldWaitMs;
  std::int64_t nextTry = start + HeldRetryMs;
  while (loading.HeldCount > 0 || loading.TitleHeld) {
    CheckCarrier();
    if (Door.VisitEnded) {
      break;
    }
    const std::int64_t now = pc::MonotonicMs();
    if (now >= nextTry) {
      RetryHeld(loading);
      if (now >= deadline) {
        break;
      }
      nextTry = std::min(now + HeldRetryMs, deadline);
      continue;
    }
    GiveTimeSliceUntil(nextTry);
  }
  loading.HeldCount = 0;
  loading.TitleHeld = false;
}

}  // namespace

void BuildCatalogue() {
  // One pass over the directory finds the title file and the first bulletins to keep.
  static Selection selection;
  static Loading loading;
  loading = Loading{};
  Catalogue.Count = 0;
  Catalogue.Entries = {};
  Catalogue.Title.Clear();
  SelectCandidates(selection, false, Candidate{}, &loading.TitleName);
  TryTitle(loading);
  const bool titleHeld = loading.TitleHeld;
  if (!loading.TitleOpened && !titleHeld) {
    TitleNotFound();
  }
  FillRows(loading, selection, true);
  if (loading.HeldCount > 0 || loading.TitleHeld) {
    WaitForHeld(loading);
    if (titleHeld && !loading.TitleOpened) {
      TitleNotFound();
    }
    if (loading.Kept < MaxBulletins && loading.MoreCandidates) {
      SelectCandidates(selection, true, loading.LastTried, nullptr);
      FillRows(loading, selection, false);
    }
  }
  // Rows go in in byte order of their file names, then the sort puts them newest first.
  auto& rows = loading.Rows;
  std::sort(rows.begin(), rows.begin() + loading.Kept,
            [](const BulletinEntry& a, const BulletinEntry& b) { return a.Path < b.Path; });
  for (int i = 0; i < loading.Kept; ++i) {
    Catalogue.Entries[i + 1] = std::move(rows[i]);
  }
  Catalogue.Count = static_cast<std::int16_t>(loading.Kept);
  if (Catalogue.Count > 0) {
    SortCatalogue(1, Catalogue.Count);
  }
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
