// The bulletin catalogue: the title and the bulletins of the home directory, newest first.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "support/short_string.h"

namespace tavlin {

// At most this many bulletins are listed: row 24 would have the exit row's letter X.
constexpr int MaxBulletins = 23;

struct BulletinEntry {
  ShortString<47> Description;
  std::string Path;  // HomeDir + "/" + the file name; kept whole
  ShortString<10> DateText;
  std::int64_t SortKey = 0;  // wide enough for stamps from 2044 on
};

struct BulletinCatalogue {
  std::array<BulletinEntry, 25> Entries{};  // rows 1..Count; Entries[0] unused
  std::int16_t Count = 0;
  ShortString<50> Title;
};

// The directory of the bulletins and the title file, without a trailing "/".
extern std::string HomeDir;
extern BulletinCatalogue Catalogue;

// Waits at most two seconds in all for bulletins (and the title file) that a writer holds
// locked and leaves out what is still held; it watches the caller's line meanwhile, so start-up
// builds the catalogue once the line is open.
void BuildCatalogue();
void SortCatalogue(std::int16_t first, std::int16_t last);

}  // namespace tavlin
