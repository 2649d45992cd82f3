/*
 * Checks how the bulletin catalogue is built from the files of a home directory: which files
 * become rows, what a row holds, how rows are ordered and how long locked files are waited for. A
 * fixture test writes files with set modification times into a temporary directory that HomeDir
 * points to, calls BuildCatalogue and reads the global Catalogue, whose rows count from 1. A
 * virtual clock lets waits be measured to the millisecond. The two sort tests at the end fill
 * Catalogue by hand and call SortCatalogue directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "door/door_state.h"
#include "platform/host/clock.h"
#include "platform/host/dir_search.h"
#include "platform/host/events.h"
#include "platform/local/console.h"
#include "support/share.h"
#include "tests/temp_dir.h"

namespace tavlin {
namespace {

namespace fs = std::filesystem;

struct Date {
  int Year, Month, Day, Hour = 12, Minute = 0, Second = 0;
};

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HomeDir = dir_.Path();
    pc::ResetConsole();
    // A locked file is refused at once: tests that lock one want it left out, not waited for.
    pc::UseVirtualClock(pc::LocalTime{1995, 12, 9, 12, 0, 0, 0});
    ShareAvailable = false;
    // No caller's line: the wait for locked files watches none.
    Door = DoorState{};
    // No port is open here, and outside local mode that reads as a lost carrier, which would end
    // the wait for locked files at once.
    Door.LocalMode = true;
  }
  // Closing a descriptor gives up its flock. A test that closes its locks itself must also empty
  // Locks, or the same numbers would be closed again here.
  void TearDown() override {
    for (int fd : Locks) {
      close(fd);
    }
    pc::UseRealClock();
  }

 public:
  // Public from here on because the lambdas in MissingTitleIsReportedOnTheLocalScreen reach these
  // helpers through a CatalogueTest reference, which protected access would not allow.
  std::string PathOf(const std::string& name) const { return HomeDir + "/" + name; }

  // The unnamed stream is destroyed at the end of its statement, so the file is flushed and closed
  // before Touch sets the stamp; a later flush would replace the stamp with the current time.
  void Write(const std::string& name, const std::string& content, Date date = {1995, 1, 1}) {
    std::ofstream(PathOf(name), std::ios::binary) << content;
    Touch(name, date);
  }
  // A failed ASSERT leaves this helper but not the test that called it.
  void Touch(const std::string& name, Date date) {
    const std::time_t when = pc::TimeOfLocalTime(
        pc::LocalTime{date.Year, date.Month, date.Day, date.Hour, date.Minute, date.Second, 0});
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, PathOf(name).c_str(), times, 0), 0) << name;
  }
  // An exclusive lock held by a writer, so that the file does not open.
  void Lock(const std::string& name) {
    // flock locks belong to the open file description, so a second open of the same file, even in
    // this process, meets the lock. The descriptor has to stay open in Locks for the lock to last.
    const int fd = open(PathOf(name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    Locks.push_back(fd);
  }

  // The file names of rows 1..Count, in row order.
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int row = 1; row <= Catalogue.Count; ++row) {
      names.push_back(fs::path(Catalogue.Entries[row].Path).filename().string());
    }
    return names;
  }
  // Returns null when the file was not listed. The pointer leads into the global Catalogue, so a
  // new build can change what it shows.
  static const BulletinEntry* Row(const std::string& name) {
    for (int row = 1; row <= Catalogue.Count; ++row) {
      if (fs::path(Catalogue.Entries[row].Path).filename() == name) {
        return &Catalogue.Entries[row];
      }
    }
    return nullptr;
  }

  std::vector<int> Locks;

 protected:
  TempDir dir_{"catalogue"};
};

TEST_F(CatalogueTest, DescriptionIsTheFirstLineCutTrimmedAndCut) {
  // Forty blanks and a hundred letters: the first 80 characters hold 40 blanks and 40 letters, so
  // 40 letters are left. Trimming first would have left 47.
  const std::string blanks40(40, ' ');
  std::string hundred;
  for (int i = 0; i < 100; ++i) {
    hundred += static_cast<char>('A' + i % 26);
  }
  struct Case {
    const char* Name;
    std::string Content;
    std::string Description;
  } cases[] = {
      {"weekly.bul", "   Weekly news\r\nSecond line\r\n", "Weekly news"},
      // The cut to 80 comes before the blanks go, the cut to 47 after.
      {"blanks.bul", blanks40 + hundred + "\r\n", hundred.substr(0, 40)},
      {"long.bul", hundred, hundred.substr(0, 47)},
      {"empty.bul", "", ""},
      {"lf.bul", "Unix line\nnext\n", "Unix line"},
      {"ctrlz.bul",
       std::string("Ends here\x1a"
                   "after"),
       "Ends here"},
  };
  for (const Case& c : cases) {
    Write(c.Name, c.Content);
  }
  BuildCatalogue();
  ASSERT_EQ(Catalogue.Count, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const BulletinEntry* row = Row(c.Name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Description.Str(), c.Description);
    EXPECT_EQ(row->Path, PathOf(c.Name));
  }
}

// The key is 2147000000 less the packed stamp, so a newer file has a smaller key and an ascending
// sort puts it first.
TEST_F(CatalogueTest, NewestFirstWithDatesAndKeys) {
  Write("a.bul", "1993", {1993, 3, 5});
  Write("b.bul", "1995", {1995, 12, 9, 23, 59, 58});
  Write("c.bul", "1994", {1994, 7, 1});
  BuildCatalogue();
  ASSERT_EQ(Names(), (std::vector<std::string>{"b.bul", "c.bul", "a.bul"}));
  EXPECT_EQ(Catalogue.Entries[1].DateText.Str(), "12/09/1995");
  EXPECT_EQ(Catalogue.Entries[3].DateText.Str(), "03/05/1993");
  // 9 Dec 1995 23:59:58 packs as date 15*512+12*32+9 = 8073 in the high 16 bits and time
  // 23*2048+59*32+29 = 49021 in the low: 529121149.
  EXPECT_EQ(Catalogue.Entries[1].SortKey, 2147000000LL - 529121149);
}

// The packed form passes 2^31 in 2044; such files still come first and show their year.
// Times before 1980 count as 1 January 1980.
TEST_F(CatalogueTest, StampsOutsideTheOldRange) {
  Write("old.bul", "old", {1975, 6, 1});
  Write("now.bul", "now", {2020, 2, 29});
  Write("late.bul", "late", {2050, 6, 15});
  BuildCatalogue();
  ASSERT_EQ(Names(), (std::vector<std::string>{"late.bul", "now.bul", "old.bul"}));
  EXPECT_EQ(Catalogue.Entries[1].DateText.Str(), "06/15/2050");
  // By the same packing 15 June 2050 at noon is date 70*512+6*32+15 = 36047 and time 12*2048 =
  // 24576, together 2362400768. The key is then -215400768, which sorts before the positive keys.
  EXPECT_LT(Catalogue.Entries[1].SortKey, 0);
  EXPECT_EQ(Catalogue.Entries[2].DateText.Str(), "02/29/2020");
  EXPECT_EQ(Catalogue.Entries[3].DateText.Str(), "01/01/1980");
  EXPECT_EQ(Catalogue.Entries[3].SortKey, 2147000000LL - pc::EarliestStamp);
}

// The extension counts in either case but must come last. Names with a leading dot, directories,
// pipes and links that lead to no regular file are left out; a link to a regular file is listed
// under its own name.
TEST_F(CatalogueTest, SearchFindsOnlyRegularBulletinFiles) {
  Write("plain.bul", "plain");
  Write("UPPER.BUL", "upper");
  Write("Mixed.Bul", "mixed");
  Write("notes.txt", "not a bulletin");
  Write("x.bul.bak", "not a bulletin");
  Write(".hidden.bul", "hidden");
  fs::create_directory(PathOf("x.bul"));
  // Opening a FIFO for reading waits for a writer by default, so this file has to be ruled out by
  // its type before it is opened.
  ASSERT_EQ(mkfifo(PathOf("pipe.bul").c_str(), 0600), 0);
  Write("target.txt", "through a link");
  fs::create_symlink(PathOf("target.txt"), PathOf("link.bul"));
  fs::create_symlink(PathOf("nowhere"), PathOf("broken.bul"));
  fs::create_directory_symlink(PathOf("x.bul"), PathOf("dirlink.bul"));
  BuildCatalogue();
  std::vector<std::string> names = Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Mixed.Bul", "UPPER.BUL", "link.bul", "plain.bul"}));
  ASSERT_NE(Row("link.bul"), nullptr);
  EXPECT_EQ(Row("link.bul")->Description.Str(), "through a link");
}

TEST_F(CatalogueTest, EmptyOrMissingHomeGivesNoRows) {
  BuildCatalogue();
  EXPECT_EQ(Catalogue.Count, 0);
  HomeDir += "/missing";
  BuildCatalogue();
  EXPECT_EQ(Catalogue.Count, 0);
  HomeDir.resize(HomeDir.size() - 8);
}

// Equal stamps come out in the order the sort's steps give rows taken in byte order of names,
// whatever order the directory lists them in.
TEST_F(CatalogueTest, EqualStampsFollowTheSortFromNameOrder) {
  // Created in neither name order nor the expected order, so that directory order is unlikely to
  // give the right answer by chance.
  for (const char* name : {"b.bul", "c.bul", "a.bul"}) {
    Write(name, name, {1995, 5, 5});
  }
  BuildCatalogue();
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.bul", "b.bul", "a.bul"}));
}

// Makes n00.bul to n99.bul; the fixed two digits make the byte order of names agree with the
// number order. Numbers outside 0 to 99 would not give digits.
std::string Numbered(int i) {
  std::string name = "n00.bul";
  name[1] = static_cast<char>('0' + i / 10);
  name[2] = static_cast<char>('0' + i % 10);
  return name;
}

TEST_F(CatalogueTest, MoreThanTheMenuOffersKeepsTheNewest) {
  for (int i = 0; i < 30; ++i) {
    Write(Numbered(i), "x", {1990 + i, 1, 1});
  }
  BuildCatalogue();
  ASSERT_EQ(Catalogue.Count, MaxBulletins);
  EXPECT_EQ(Names().front(), Numbered(29));
  EXPECT_EQ(Names().back(), Numbered(7));
}

TEST_F(CatalogueTest, MoreThanTheMenuOffersWithEqualStampsKeepsTheSmallestNames) {
  for (int i = 29; i >= 0; --i) {
    Write(Numbered(i), "x", {1995, 5, 5});
  }
  BuildCatalogue();
  ASSERT_EQ(Catalogue.Count, MaxBulletins);
  std::vector<std::string> names = Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.back(), Numbered(22));
}

// A bulletin that does not open is left out and the next newest takes its place, also when a
// whole batch of the newest fails.
TEST_F(CatalogueTest, FilesThatDoNotOpenAreReplacedByTheNextNewest) {
  struct Case {
    int Files;
    int LockedNewest;
  } cases[] = {{24, 1}, {60, 30}, {30, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Files);
    dir_.Clear();
    for (int i = 0; i < c.Files; ++i) {
      // File i is dated 2040 - i, so n00 is the newest; the last of 60 falls in 1981, still after
      // the 1980 floor where stamps would become equal.
      Write(Numbered(i), "x", {2040 - i, 1, 1});
    }
    for (int i = 0; i < c.LockedNewest; ++i) {
      Lock(Numbered(i));
    }
    BuildCatalogue();
    const int expected = std::min(c.Files - c.LockedNewest, MaxBulletins);
    ASSERT_EQ(Catalogue.Count, expected);
    for (int row = 1; row <= expected; ++row) {
      EXPECT_EQ(Names()[row - 1], Numbered(c.LockedNewest + row - 1));
    }
    for (int fd : Locks) {
      close(fd);
    }
    Locks.clear();
  }
}

// Bulletins a writer holds locked at start-up are tried again for two seconds in all (every
// half second) and then left out; a hang-up meanwhile ends the wait at once.
TEST_F(CatalogueTest, LockedBulletinsAreWaitedForTwoSecondsInAll) {
  struct Case {
    const char* Name;
    int Locked;           // the newest ones
    std::int64_t FreeAt;  // ms into the wait when the locks go; -1: never
    bool HangUp;
    std::int64_t Waited;
    std::vector<std::string> Listed;
  };
  // The two seconds are shared: three locked files take 2000 ms, not 6000. A lock that goes at
  // 1000 ms is noticed by the try at 1500 ms, and a lost carrier leaves no wait at all.
  const Case cases[] = {
      {"three never freed", 3, -1, false, 2000, {"FREE.BUL"}},
      {"one freed after a second", 1, 1000, false, 1500, {"L0.BUL", "FREE.BUL"}},
      {"the caller hangs up", 3, -1, true, 0, {"FREE.BUL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    dir_.Clear();
    Door.LocalMode = !c.HangUp;  // no port open: the carrier reads as gone
    Door.VisitEnded = false;
    Write("FREE.BUL", "Free\r\n", {1990, 1, 1});
    for (int i = 0; i < c.Locked; ++i) {
      Write("L" + std::to_string(i) + ".BUL", "Locked\r\n", {1995, 1, 1 + i});
      Lock("L" + std::to_string(i) + ".BUL");
    }
    const std::int64_t began = pc::MonotonicMs();
    // Unlocking again on later calls changes nothing. The hook refers to locals of this loop pass,
    // so it must be taken out before they go.
    pc::SetIdleHook([&] {
      if (c.FreeAt >= 0 && pc::MonotonicMs() - began >= c.FreeAt) {
        for (int fd : Locks) {
          flock(fd, LOCK_UN);
        }
      }
    });
    BuildCatalogue();
    pc::SetIdleHook({});
    EXPECT_EQ(pc::MonotonicMs() - began, c.Waited);
    EXPECT_EQ(Names(), c.Listed);
    EXPECT_EQ(Door.VisitEnded, c.HangUp);
    for (int fd : Locks) {
      close(fd);
    }
    Locks.clear();
  }
  Door.LocalMode = true;
}

TEST_F(CatalogueTest, TitleIsTheFirstLineCutTo50WithItsBlanks) {
  // Two blanks and 58 letters cut to 50 leave two blanks and 48 letters: unlike a description, a
  // title is not trimmed.
  const std::string title = "  " + std::string(58, 'T');
  Write("TAVLIN.ttl", title + "\r\nsecond\r\n");
  BuildCatalogue();
  EXPECT_EQ(Catalogue.Title.Str(), title.substr(0, 50));
  EXPECT_EQ(pc::ConsoleRowText(1), std::string(80, ' '));
}

// In byte order "Tavlin.TTL" comes before "tavlin.ttl", since capitals precede small letters.
TEST_F(CatalogueTest, OfSeveralTitleFilesTheFirstByNameIsRead) {
  Write("tavlin.ttl", "lower");
  Write("Tavlin.TTL", "mixed");
  BuildCatalogue();
  EXPECT_EQ(Catalogue.Title.Str(), "mixed");
}

TEST_F(CatalogueTest, EmptyTitleFileGivesAnEmptyTitleAndNoMessage) {
  Write("Tavlin.TTL", "");
  BuildCatalogue();
  EXPECT_TRUE(Catalogue.Title.Empty());
  EXPECT_EQ(pc::ConsoleRowText(1), std::string(80, ' '));
}

TEST_F(CatalogueTest, MissingTitleIsReportedOnTheLocalScreen) {
  struct Case {
    const char* What;
    void (*Make)(CatalogueTest&);
  } cases[] = {
      {"no file", [](CatalogueTest&) {}},
      {"a directory", [](CatalogueTest& t) { fs::create_directory(t.PathOf("Tavlin.TTL")); }},
      {"locked",
       [](CatalogueTest& t) {
         t.Write("Tavlin.TTL", "held");
         t.Lock("Tavlin.TTL");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    dir_.Clear();
    pc::ResetConsole();
    Catalogue.Title = "stale";
    c.Make(*this);
    BuildCatalogue();
    EXPECT_TRUE(Catalogue.Title.Empty());
    EXPECT_EQ(pc::ConsoleRowText(1).substr(0, 16), "Title not Found ");
    EXPECT_EQ(pc::WhereX(), 1);
    EXPECT_EQ(pc::WhereY(), 2);
  }
}

// Rows tagged with letters: equal keys come out in the order of the sort's exact steps.
TEST(SortCatalogueTest, EqualKeysFollowTheQuicksortSteps) {
  // Equal keys show which steps the sort took: a stable sort would leave {7, 7, 7} as "abc", but
  // "cba" is expected.
  struct Case {
    std::vector<std::int64_t> Keys;
    std::string Order;  // the tags of rows 1.. after the sort
  } cases[] = {
      {{5, 1, 5, 1}, "dbac"}, {{7, 7, 7}, "cba"}, {{3, 1, 2}, "bca"}, {{2, 2}, "ba"}, {{9}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Order);
    Catalogue.Count = static_cast<std::int16_t>(c.Keys.size());
    for (std::size_t i = 0; i < c.Keys.size(); ++i) {
      Catalogue.Entries[i + 1].SortKey = c.Keys[i];
      Catalogue.Entries[i + 1].Path = std::string(1, static_cast<char>('a' + i));
    }
    SortCatalogue(1, Catalogue.Count);
    std::string order;
    for (int row = 1; row <= Catalogue.Count; ++row) {
      order += Catalogue.Entries[row].Path;
    }
    EXPECT_EQ(order, c.Order);
  }
}

// Checks on 200 random tables that the keys ascend and that none is lost or doubled. The keys are
// -2 to 2 times 1610612736, so the outermost, 3221225472 either side of zero, need 64 bits.
TEST(SortCatalogueTest, SortsAnyKeysAscendingAndKeepsEveryRow) {
  std::srand(1995);
  for (int round = 0; round < 200; ++round) {
    const int count = 1 + std::rand() % 24;
    // A multiset keeps count of equal keys; a plain set would miss one duplicate lost or added.
    std::multiset<std::int64_t> before;
    for (int row = 1; row <= count; ++row) {
      // Few distinct values, so that equal keys are common; some past the 32-bit range.
      const std::int64_t key = (std::rand() % 5 - 2) * 0x60000000LL;
      Catalogue.Entries[row].SortKey = key;
      before.insert(key);
    }
    SortCatalogue(1, static_cast<std::int16_t>(count));
    std::multiset<std::int64_t> after;
    for (int row = 1; row <= count; ++row) {
      after.insert(Catalogue.Entries[row].SortKey);
      if (row > 1) {
        ASSERT_LE(Catalogue.Entries[row - 1].SortKey, Catalogue.Entries[row].SortKey);
      }
    }
    ASSERT_EQ(before, after);
  }
}

}  // namespace
}  // namespace tavlin
