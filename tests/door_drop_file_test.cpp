/*
 * Checks how the global Door record is filled at start-up: DoorInit sets the first values,
 * SetDropFileLocation chooses where to look, and ReadDropFile finds a drop file, tells its layout
 * from its name and copies its lines into Door. The order matters, since DoorInit also empties
 * DropFileDir, so a test calls DoorInit, then sets the directory, then reads. Helper functions
 * build the bytes of the three layouts, DORINFO1.DEF, DOOR32.SYS and DOOR.SYS, and the tests
 * compare the fields of Door with what those bytes should give. The clock and the console are
 * virtual, so start times and screen rows come out the same on every run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "door/status.h"
#include "platform/host/clock.h"
#include "platform/local/console.h"
#include "tests/temp_dir.h"

namespace tavlin {
namespace {

// A drop file as a BBS writes it for a remote caller on COM2.
const std::vector<std::string> TypicalLines = {
    "TAVLIN TEST BBS", "SAM", "SYSOP", "COM2", "19200 BAUD,N,8,1", "0", "ALICE", "CALLER",
    "SPRINGFIELD, XY", "1",   "100",   "45",
};

// The last line gets a line end too, so a file that stops in the middle of a line has to be
// written out by hand, as FileEndingAfterThePortLine does.
std::string Join(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n") {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line + lineEnd;
  }
  return bytes;
}

// Lines are counted from 1 as in the drop file, so number 4 changes TypicalLines[3], the port. The
// index is not checked: number must be from 1 to 12. A copy is changed, which leaves TypicalLines
// whole for the next case.
std::vector<std::string> WithLine(int number, const std::string& text) {
  std::vector<std::string> lines = TypicalLines;
  lines[static_cast<std::size_t>(number - 1)] = text;
  return lines;
}

// The date is fixed because the tests look only at the time of day. Seconds and hundredths can be
// given to show that they do not count.
pc::LocalTime At(int hour, int minute, int second = 0, int hundredths = 0) {
  pc::LocalTime time;
  time.Year = 1995;
  time.Month = 6;
  time.Day = 14;
  time.Hour = hour;
  time.Minute = minute;
  time.Second = second;
  time.Hundredths = hundredths;
  return time;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own dir_ and
// a record fresh from DoorInit. A test that reads more than once must call DoorInit and set
// DropFileDir again itself, or values from the earlier read could satisfy the later checks.
class DropFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 10:05 is minute 10 * 60 + 5 = 605 of the day, the StartMinute that
    // TypicalFileWithEveryLineEnd expects. The clock must be set before DoorInit, which takes the
    // start time from it.
    pc::UseVirtualClock(At(10, 5));
    pc::ResetConsole();
    DoorInit();
    // Set after DoorInit, which leaves DropFileDir empty; an empty one would send the search to
    // the current directory.
    Door.DropFileDir = dir_.Path() + "/";
  }
  // The virtual clock is shared by the whole process, so it is given back for tests outside this
  // fixture.
  void TearDown() override { pc::UseRealClock(); }

  void WriteFile(const std::string& bytes, const std::string& name = "DORINFO1.DEF") {
    dir_.Write(name, bytes);
  }
  // Writes under the default name DORINFO1.DEF, so the bytes are read by that layout. Tests of the
  // other two layouts call WriteFile with a name and then ReadDropFile.
  void Read(const std::string& bytes) {
    WriteFile(bytes);
    ReadDropFile();
  }

  TempDir dir_{"dropfile"};
};

// The record after a search that found no file it could read. Level 32000, 150 minutes and
// LocalMode differ from what DoorInit leaves (0, 15 and false), so these checks fail if
// ReadDropFile returns without setting the local values.
void ExpectLocalDefaults() {
  EXPECT_EQ(Door.DropFileStatus, NoDropFile);
  EXPECT_EQ(Door.UserName.Str(), "Sysop");
  EXPECT_EQ(Door.UserLocation.Str(), "Local");
  EXPECT_EQ(Door.SecurityLevel, 32000);
  EXPECT_EQ(Door.MinutesAllowed, 150);
  EXPECT_EQ(Door.MinutesLeft, 150);
  EXPECT_EQ(Door.BaudRate, 0U);
  EXPECT_EQ(Door.ComPort, 0);
  EXPECT_TRUE(Door.LocalMode);
  EXPECT_TRUE(Door.LocalColour);
  EXPECT_FALSE(Door.AnsiEnabled);
}

// Puts a value other than the expected one into many fields first, so that a field DoorInit forgot
// would show. LastKeyMinute, for example, goes in as 77 and must come out as 0.
TEST(DoorInit, GivesEveryFieldItsFirstValueAndClearsTheScreen) {
  // The time gives StartMinute 12 * 60 + 30 = 750; the 59.99 seconds must not round it up to 751.
  pc::UseVirtualClock(At(12, 30, 59, 99));
  pc::ResetConsole();
  pc::ConsoleWrite("left over");
  // A record left over from an earlier visit: DoorInit starts from scratch.
  Door.VisitEnded = true;
  Door.UserName = "Someone";
  Door.PendingKeys = "xyz";
  Door.ComPort = 3;
  Door.LocalMode = true;
  Door.LocalColour = true;
  Door.BaudRate = 2400;
  Door.LastKeyMinute = 77;
  Door.FirstIdleWarningSent = true;
  Door.DropFileStatus = DropFileRead;
  Door.DropFileDir = "/somewhere/";
  // Entry 7 belongs to none of the eight colour roles, so only clearing the whole table removes
  // this text. The loop over colours 6 to 13 below looks for it.
  Door.AnsiColourTable[7] = "junk";

  DoorInit();

  EXPECT_FALSE(Door.VisitEnded);
  EXPECT_TRUE(Door.UserName.Empty());
  EXPECT_TRUE(Door.UserLocation.Empty());
  EXPECT_TRUE(Door.PendingKeys.Empty());
  EXPECT_EQ(Door.SecurityLevel, 0);
  EXPECT_EQ(Door.BaudRate, 0U);
  EXPECT_EQ(Door.ScreenLines, 24);
  EXPECT_EQ(Door.StartMinute, 750);
  EXPECT_EQ(Door.MinutesLeft, 15);
  EXPECT_EQ(Door.MinutesAllowed, 15);
  EXPECT_EQ(Door.ComPort, 0);
  EXPECT_EQ(Door.CurrentColour, 15);
  EXPECT_FALSE(Door.LocalMode);
  EXPECT_FALSE(Door.LocalColour);
  EXPECT_FALSE(Door.AnsiEnabled);
  EXPECT_EQ(Door.LastKeyMinute, 0);
  EXPECT_FALSE(Door.FirstIdleWarningSent);
  EXPECT_FALSE(Door.SecondIdleWarningSent);
  EXPECT_EQ(Door.DropFileStatus, NoDropFile);
  EXPECT_TRUE(Door.DropFileDir.empty());

  // The three arrays run in parallel: role i must hold colour number expectedRoles[i], and the
  // table entry at that number must hold sequences[i]. Yellow, for example, is colour 14, and
  // AnsiColourTable[14] is ESC followed by [1;33m.
  const std::uint8_t roles[] = {Door.RedColour,   Door.GreenColour,   Door.YellowColour,
                                Door.BlueColour,  Door.MagentaColour, Door.CyanColour,
                                Door.WhiteColour, Door.ClearColour};
  const std::uint8_t expectedRoles[] = {4, 2, 14, 1, 5, 3, 15, 0};
  const char* sequences[] = {"[1;31m", "[1;32m", "[1;33m", "[1;34m",
                             "[1;35m", "[1;36m", "[1;37m", "[1;30m"};
  for (int role = 0; role < 8; ++role) {
    SCOPED_TRACE("role " + std::to_string(role));
    EXPECT_EQ(roles[role], expectedRoles[role]);
    EXPECT_EQ(Door.AnsiColourTable[expectedRoles[role]].Str(),
              std::string("\x1b") + sequences[role]);
  }
  // The roles use entries 0 to 5, 14 and 15, so the ones between must stay empty.
  for (int colour = 6; colour <= 13; ++colour) {
    EXPECT_TRUE(Door.AnsiColourTable[static_cast<std::size_t>(colour)].Empty()) << colour;
  }

  // Green on black, the screen blank and the cursor home.
  EXPECT_EQ(pc::Console().Attribute, 0x02);
  EXPECT_EQ(pc::ConsoleRowText(1), std::string(80, ' '));
  EXPECT_EQ(pc::ConsoleCell(1, 1).Attribute, 0x02);
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 1);
  // This is a plain TEST without the fixture's TearDown, so it gives the real clock back itself.
  pc::UseRealClock();
}

// The result is hour * 60 + minute, from 0 to 1439: 23:59 gives 23 * 60 + 59 = 1439, and 0:01:30
// gives 1 because the seconds are dropped.
TEST(MinuteOfDay, HoursAndMinutesOnly) {
  struct Case {
    pc::LocalTime Time;
    std::uint16_t Expected;
  };
  const Case cases[] = {
      {At(23, 59, 59, 99), 1439},
      {At(0, 0), 0},
      {At(12, 30), 750},
      {At(0, 1, 30), 1},
  };
  for (const Case& c : cases) {
    pc::UseVirtualClock(c.Time);
    EXPECT_EQ(MinuteOfDay(), c.Expected) << c.Time.Hour << ":" << c.Time.Minute;
  }
  // The clock is moved on by 30,000 milliseconds, which takes 23:59:30 to exactly 00:00:00. The
  // minute therefore falls from 1439 to 0 and does not reach 1440, so code that subtracts two of
  // these minutes must allow for midnight.
  pc::UseVirtualClock(At(23, 59, 30));
  pc::AdvanceVirtualClock(30'000);  // past midnight the clock starts again at 0
  EXPECT_EQ(MinuteOfDay(), 0);
  pc::UseRealClock();
}

TEST_F(DropFileTest, NoDropFileRunsLocally) {
  ReadDropFile();  // an empty directory
  ExpectLocalDefaults();

  // Without this the values left by the first search would satisfy the second check even if the
  // search of the absent directory set nothing.
  DoorInit();
  Door.DropFileDir = dir_.Path() + "/no/such/dir/";
  ReadDropFile();
  ExpectLocalDefaults();
}

// The usual line ends of DOS and of Linux read alike.
TEST_F(DropFileTest, TypicalFileWithEveryLineEnd) {
  for (const char* lineEnd : {"\r\n", "\r", "\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(lineEnd)));
    // The record is reset for each line end, so a kind of line end that is not understood cannot
    // pass on the fields of the one before.
    DoorInit();
    Door.DropFileDir = dir_.Path() + "/";
    Read(Join(TypicalLines, lineEnd));
    EXPECT_EQ(Door.DropFileStatus, DropFileRead);
    EXPECT_EQ(Door.ComPort, 2);
    EXPECT_FALSE(Door.LocalMode);
    EXPECT_TRUE(Door.LocalColour);
    EXPECT_EQ(Door.BaudRate, 19200U);
    EXPECT_EQ(Door.UserName.Str(), "ALICE CALLER");
    EXPECT_EQ(Door.UserLocation.Str(), "SPRINGFIELD, XY");
    EXPECT_TRUE(Door.AnsiEnabled);
    EXPECT_EQ(Door.SecurityLevel, 100);
    EXPECT_EQ(Door.MinutesAllowed, 45);
    EXPECT_EQ(Door.MinutesLeft, 45);
    // What the drop file does not name keeps its first value.
    EXPECT_EQ(Door.ScreenLines, 24);
    EXPECT_EQ(Door.StartMinute, 605);
  }
}

// One line of the typical file changed at a time.
TEST_F(DropFileTest, LineRules) {
  // Check is a lambda without captures: it reads the global Door after the loop below has written
  // and read the changed file. Line counts from 1, as WithLine expects.
  struct Case {
    int Line;
    std::string Text;
    std::function<void()> Check;
  };
  // Some values worked out: $1C200 is hexadecimal, 65536 + 49152 + 512 = 115200. The first name is
  // held to 20 characters and the last name to 30, with one blank between. Trailing blanks go
  // before the cut, not after it: ALICE, 20 blanks and an X are cut to ALICE and 15 blanks, and
  // those blanks stay.
  const Case cases[] = {
      // the port: the fourth character of the first word
      {4, "COM10", [] { EXPECT_EQ(Door.ComPort, 1); }},
      {4, "COM1:", [] { EXPECT_EQ(Door.ComPort, 1); }},
      {4, " \tCOM4 FOSSIL", [] { EXPECT_EQ(Door.ComPort, 4); }},
      {4, "COMX",
       [] {
         EXPECT_EQ(Door.ComPort, 0);
         EXPECT_TRUE(Door.LocalMode);
       }},
      {4, "COM", [] { EXPECT_EQ(Door.ComPort, 0); }},
      {4, "COM0",
       [] {
         // Port 0 means local mode, but the file still counts as read. The caller's own name and
         // 45 minutes are used, not Sysop and 150 as when there is no file.
         EXPECT_EQ(Door.ComPort, 0);
         EXPECT_TRUE(Door.LocalMode);
         EXPECT_EQ(Door.DropFileStatus, DropFileRead);
         EXPECT_EQ(Door.UserName.Str(), "ALICE CALLER");  // the caller's data still read
         EXPECT_EQ(Door.MinutesLeft, 45);
       }},
      {4, "COM7",
       [] {
         EXPECT_EQ(Door.ComPort, 7);
         EXPECT_FALSE(Door.LocalMode);
       }},
      // the speed, held wide and never below 0
      {5, "38400 BAUD", [] { EXPECT_EQ(Door.BaudRate, 38400U); }},
      {5, "115200", [] { EXPECT_EQ(Door.BaudRate, 115200U); }},
      {5, "BAUD", [] { EXPECT_EQ(Door.BaudRate, 0U); }},
      {5, "-300", [] { EXPECT_EQ(Door.BaudRate, 0U); }},
      {5, "$1C200", [] { EXPECT_EQ(Door.BaudRate, 115200U); }},
      // minutes: held at the 16-bit limits, -1 kept
      {12, "-1",
       [] {
         // -1 has to come through as itself. 65535, the same 16 bits when unsigned, must not turn
         // into -1, so the next case expects it to be held at 32767.
         EXPECT_EQ(Door.MinutesAllowed, -1);
         EXPECT_EQ(Door.MinutesLeft, -1);
       }},
      {12, "65535",
       [] {
         EXPECT_EQ(Door.MinutesAllowed, 32767);
         EXPECT_EQ(Door.MinutesLeft, 32767);
       }},
      {12, "32768", [] { EXPECT_EQ(Door.MinutesLeft, 32767); }},
      {12, "-40000", [] { EXPECT_EQ(Door.MinutesLeft, -32768); }},
      {12, "1440 minutes", [] { EXPECT_EQ(Door.MinutesLeft, 1440); }},
      {12, "lots", [] { EXPECT_EQ(Door.MinutesLeft, 0); }},
      // security level: 0 to 65535
      {11, "65535", [] { EXPECT_EQ(Door.SecurityLevel, 65535); }},
      {11, "70000", [] { EXPECT_EQ(Door.SecurityLevel, 65535); }},
      {11, "-5", [] { EXPECT_EQ(Door.SecurityLevel, 0); }},
      // graphics: the first character only
      {10, "1 ANSI", [] { EXPECT_TRUE(Door.AnsiEnabled); }},
      {10, "0", [] { EXPECT_FALSE(Door.AnsiEnabled); }},
      {10, "2", [] { EXPECT_TRUE(Door.AnsiEnabled); }},
      {10, "3", [] { EXPECT_FALSE(Door.AnsiEnabled); }},
      {10, " 1", [] { EXPECT_FALSE(Door.AnsiEnabled); }},
      {10, "", [] { EXPECT_FALSE(Door.AnsiEnabled); }},
      // names and location
      {7, "ABCDEFGHIJKLMNOPQRSTUVWXY",
       [] { EXPECT_EQ(Door.UserName.Str(), "ABCDEFGHIJKLMNOPQRST CALLER"); }},
      {8, "SMITH   ", [] { EXPECT_EQ(Door.UserName.Str(), "ALICE SMITH"); }},
      {8, std::string(35, 'L'),
       [] { EXPECT_EQ(Door.UserName.Str(), "ALICE " + std::string(30, 'L')); }},
      {7, "  JO", [] { EXPECT_EQ(Door.UserName.Str(), "  JO CALLER"); }},
      {7, "", [] { EXPECT_EQ(Door.UserName.Str(), " CALLER"); }},
      {7, "ALICE" + std::string(20, ' ') + "X",
       [] { EXPECT_EQ(Door.UserName.Str(), "ALICE" + std::string(15, ' ') + " CALLER"); }},
      {9, "  OLD TOWN   ", [] { EXPECT_EQ(Door.UserLocation.Str(), "  OLD TOWN"); }},
      // a line keeps its first 40 characters and the next field comes from the next line
      {9, std::string(40, 'a') + std::string(20, 'b'),
       [] {
         EXPECT_EQ(Door.UserLocation.Str(), std::string(40, 'a'));
         EXPECT_TRUE(Door.AnsiEnabled);
       }},
      {5, std::string(40, ' ') + "2400", [] { EXPECT_EQ(Door.BaudRate, 0U); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.Line) + " \"" + c.Text + "\"");
    // Only one line differs from the typical file in each case, and the reset keeps the previous
    // case's fields from hiding a line that was not read.
    DoorInit();
    Door.DropFileDir = dir_.Path() + "/";
    Read(Join(WithLine(c.Line, c.Text)));
    EXPECT_EQ(Door.DropFileStatus, DropFileRead);
    c.Check();
  }
}

// A file of no bytes is found and read, with each line taken as empty. The results therefore
// differ from those of no file: 0 minutes instead of 150, and a name that is just the blank
// between an empty first and an empty last name. Port 0 still makes the session local.
TEST_F(DropFileTest, EmptyFileIsStillADropFile) {
  Read("");
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.UserName.Str(), " ");
  EXPECT_TRUE(Door.UserLocation.Empty());
  EXPECT_EQ(Door.ComPort, 0);
  EXPECT_TRUE(Door.LocalMode);
  EXPECT_EQ(Door.BaudRate, 0U);
  EXPECT_EQ(Door.SecurityLevel, 0);
  EXPECT_EQ(Door.MinutesAllowed, 0);
  EXPECT_EQ(Door.MinutesLeft, 0);
  EXPECT_FALSE(Door.AnsiEnabled);
  EXPECT_TRUE(Door.LocalColour);
}

TEST_F(DropFileTest, FileEndingAfterThePortLine) {
  Read("BBS\r\nSAM\r\nSYSOP\r\nCOM2");
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.ComPort, 2);
  EXPECT_FALSE(Door.LocalMode);
  EXPECT_EQ(Door.MinutesAllowed, 0);
  EXPECT_EQ(Door.MinutesLeft, 0);
  EXPECT_EQ(Door.UserName.Str(), " ");
  EXPECT_FALSE(Door.AnsiEnabled);
}

TEST_F(DropFileTest, CtrlZInLineSixEmptiesTheRest) {
  std::vector<std::string> lines = WithLine(6, "0\x1AJUNK");
  Read(Join(lines));
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.ComPort, 2);
  EXPECT_EQ(Door.BaudRate, 19200U);
  EXPECT_EQ(Door.UserName.Str(), " ");
  EXPECT_TRUE(Door.UserLocation.Empty());
  EXPECT_FALSE(Door.AnsiEnabled);
  EXPECT_EQ(Door.SecurityLevel, 0);
  EXPECT_EQ(Door.MinutesLeft, 0);
}

// Needs a file system that tells upper from lower case, since some cases put two spellings of one
// name side by side.
TEST_F(DropFileTest, NameIsMatchedWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> Names;  // each gets a drop file naming its own port
    int ExpectedPort;                // 0: no drop file found
  };
  const Case cases[] = {
      {{"dorinfo1.def"}, 1},
      {{"Dorinfo1.Def"}, 1},
      {{"dorinfo1.def", "DORINFO1.DEF"}, 2},  // the upper-case name wins
      {{"dorInfo1.def", "Dorinfo1.def"}, 2},  // then byte order: "D" < "d"
      {{"dorinfo1.de"}, 0},
      {{"dorinfo1.def.bak"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Names));
    dir_.Clear();
    for (std::size_t i = 0; i < c.Names.size(); ++i) {
      // File i names port i + 1, so ComPort tells which file was read. In both cases with two
      // names the second must win, which shows that the order of writing does not decide.
      WriteFile(Join(WithLine(4, "COM" + std::to_string(i + 1))), c.Names[i]);
    }
    DoorInit();
    Door.DropFileDir = dir_.Path() + "/";
    ReadDropFile();
    if (c.ExpectedPort == 0) {
      EXPECT_EQ(Door.DropFileStatus, NoDropFile);
    } else {
      EXPECT_EQ(Door.DropFileStatus, DropFileRead);
      EXPECT_EQ(Door.ComPort, c.ExpectedPort);
    }
  }
}

TEST_F(DropFileTest, DirectoriesAndBrokenLinksAreNoDropFile) {
  // The directory has the very name that is tried first, so the search must check what kind of
  // entry it found as well as the name.
  std::filesystem::create_directory(dir_.Path() + "/DORINFO1.DEF");
  ReadDropFile();
  ExpectLocalDefaults();

  // A readable file under another case is still found beside the directory.
  WriteFile(Join(TypicalLines), "dorinfo1.def");
  DoorInit();
  Door.DropFileDir = dir_.Path() + "/";
  ReadDropFile();
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.ComPort, 2);

  dir_.Clear();
  // The link points to a name that does not exist. The directory was cleared first, or the
  // dorinfo1.def written above would be found instead.
  std::filesystem::create_symlink(dir_.Path() + "/gone", dir_.Path() + "/DORINFO1.DEF");
  DoorInit();
  Door.DropFileDir = dir_.Path() + "/";
  ReadDropFile();
  ExpectLocalDefaults();
}

TEST_F(DropFileTest, UnreadableFileIsNoDropFile) {
  WriteFile(Join(TypicalLines));
  // Mode 0 takes away the owner's right to read. It does not stop root, so the test goes two ways
  // below.
  ASSERT_EQ(chmod((dir_.Path() + "/DORINFO1.DEF").c_str(), 0), 0);
  const std::string problem =
      "cannot read the drop file " + dir_.Path() + "/DORINFO1.DEF: Permission denied";
  // An ordinary user meets the refusal directly. The result is the same local session as with no
  // file, but DropFileProblem says why, with the path and the system's reason.
  if (geteuid() != 0) {
    ReadDropFile();
    ExpectLocalDefaults();
    EXPECT_EQ(Door.DropFileProblem, problem);
    return;
  }
  // Root reads any file: the read runs in a child that has given up root.
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  // In this style the child starts the test program anew and runs this test from its beginning up
  // to EXPECT_EXIT, so SetUp, the file and its mode are made again there before root is given up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The group is changed before the user, because after setuid the process may no longer change
  // its group. The checks are gathered in a bool, since a failed EXPECT in the child would not be
  // counted by the parent; only the exit code gets back. 0 means all held, 1 that a check failed
  // and 2 that root could not be given up.
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
          std::_Exit(2);
        }
        ReadDropFile();
        bool local = Door.DropFileStatus == NoDropFile && Door.UserName.View() == "Sysop" &&
                     Door.LocalMode && Door.DropFileProblem == problem;
        std::_Exit(local ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DropFileTest, DirectoryPathsAreKeptWhole) {
  // Far longer than 40 characters.
  std::string deep = dir_.Path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  // The two long names alone add 122 characters with their slashes. The limit of 40 is for lines
  // inside the file and must not be put on the path.
  std::filesystem::create_directories(deep);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // ReadDropFile opens the file.
  std::ofstream(deep + "/DORINFO1.DEF", std::ios::binary) << Join(TypicalLines);
  Door.DropFileDir = deep + "/";
  ReadDropFile();
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.UserName.Str(), "ALICE CALLER");
}

TEST_F(DropFileTest, EmptyDirectoryMeansTheCurrentOne) {
  WriteFile(Join(TypicalLines), "dorinfo1.def");
  // The current directory belongs to the whole process, so it is put back straight after the read
  // and before the checks. The path is saved first because dir_ is only a short stay.
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  Door.DropFileDir.clear();
  ReadDropFile();
  std::filesystem::current_path(before);
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.ComPort, 2);
}

// Whatever the bytes, the file is read by the rules and nothing breaks.
TEST_F(DropFileTest, BadInputIsReadByTheRules) {
  // The seed is fixed and unsigned arithmetic wraps at 32 bits, so the 65536 bytes are the same on
  // every run. The top eight bits of each step are used because the low bits of such a generator
  // repeat after a short cycle.
  std::string binary;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 65536; ++i) {
    seed = seed * 1103515245U + 12345U;
    binary += static_cast<char>(seed >> 24);
  }
  std::string nuls(100, '\0');
  nuls.replace(40, 1, "\r");
  nuls += "\r\rCOM3\r";

  Read(binary);
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  // The longest possible name is 20 + 1 + 30 = 51 characters. The port comes from a single digit,
  // so it cannot pass 9, whatever the bytes hold.
  EXPECT_LE(Door.UserName.Length(), 51U);
  EXPECT_LE(Door.ComPort, 9);

  DoorInit();
  Door.DropFileDir = dir_.Path() + "/";
  Read(nuls);  // NUL is an ordinary character; the port is still on line 4
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.ComPort, 3);

  // No line end at all, 10 MB of it: line 1 takes it, every other line is empty.
  DoorInit();
  Door.DropFileDir = dir_.Path() + "/";
  // Far more than the 40 characters a line keeps: the rest must be passed over up to the end of
  // the file, and none of it may turn up in later fields.
  Read(std::string(std::size_t{10} * 1024 * 1024, 'A'));
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.ComPort, 0);
  EXPECT_TRUE(Door.LocalMode);
  EXPECT_EQ(Door.UserName.Str(), " ");
  EXPECT_TRUE(Door.LocalColour);
}

// DOOR32.SYS (Door32 revision 1) and DOOR.SYS (GAP), as real writers lay them out.
std::string Door32(const std::string& commType, const std::string& handle, const std::string& baud,
                   const std::string& realName, const std::string& alias, const std::string& level,
                   const std::string& minutes, const std::string& emulation,
                   const std::string& lineEnd = "\r\n") {
  // Eleven lines; the fixed ones are 4, 5 and 11. None gives the caller's location, so
  // UserLocation stays empty for this layout.
  return Join({commType, handle, baud, "Tavlin Test BBS v1.0", "12", realName, alias, level,
               minutes, emulation, "2"},
              lineEnd);
}

// The 52 lines of a GAP DOOR.SYS, or its first `lines` (writers that stop early).
std::string DoorSys(const std::string& port, const std::string& name, const std::string& from,
                    const std::string& password, const std::string& graphics,
                    const std::string& lineEnd = "\r\n", std::size_t lines = 52) {
  std::vector<std::string> all = {port,
                                  "38400",
                                  "8",
                                  "2",
                                  "38400",
                                  "Y",
                                  "N",
                                  "Y",
                                  "Y",
                                  name,
                                  from,
                                  "555 010-4477",
                                  "555 010-4478",
                                  password,
                                  "110",
                                  "1456",
                                  "03/14/96",
                                  "7560",
                                  "126",
                                  graphics,
                                  "23",
                                  "Y",
                                  "1,2,3",
                                  "1",
                                  "01/01/99",
                                  "17",
                                  "Z",
                                  "0",
                                  "0",
                                  "0",
                                  "9999",
                                  "10/22/70",
                                  "/bbs/main",
                                  "/bbs/gen",
                                  "Sysop",
                                  "Wren",
                                  "00:05",
                                  "Y",
                                  "N",
                                  "Y",
                                  "14",
                                  "10",
                                  "07/07/96",
                                  "14:32",
                                  "07:30",
                                  "6",
                                  "3",
                                  "23456",
                                  "76329",
                                  "A comment",
                                  "10",
                                  "10283"};
  // With 31 the list ends after 9999, well past the last line whose value is used. A number above
  // 52 would add empty lines.
  all.resize(lines);
  return Join(all, lineEnd);
}

// A status row as DrawStatusLines lays it out: each text at its column, blanks between.
std::string StatusRow(const std::map<int, std::string>& fields) {
  std::string row(80, ' ');
  for (const auto& [column, text] : fields) {
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  }
  return row;
}

// Follows whole files from the bytes to the two status rows on the screen. For DOOR32.SYS comm
// type 0 gives port 0 and local mode, even with a handle of 7, while types 1 and 2 give port 1.
// The name is cut at the first run of blanks only, so the two blanks before Vries stay.
TEST_F(DropFileTest, RealWritersGiveTheirStatusLines) {
  struct Case {
    std::string Writer;
    std::string Name;  // the file's name in the directory
    std::string Bytes;
    std::string Row24;
    std::string Row25;
    int ComPort;
    bool LocalMode;
    int CommType;    // DOOR32.SYS only
    int CommHandle;  // DOOR32.SYS only
  };
  const Case cases[] = {
      {"DOOR32.SYS for a telnet caller on socket 5 (Mystic-style)", "DOOR32.SYS",
       Door32("2", "5", "38400", "Alice Wren", "wren", "255", "58", "1"),
       StatusRow({{1, "Alice Wren"}, {31, "Level=255"}, {45, "Baud=38400"}, {62, "Graphics=On"}}),
       StatusRow({{31, "Min's Left=58"}, {62, "Alt-H= Hangup"}}), 1, false, 2, 5},
      {"door32.sys with comm type 0 and the BBS's own socket (Envy-style), LF ends", "door32.sys",
       Door32("0", "7", "0", "Bob Stone", "bobs", "20", "30", "1", "\n"),
       StatusRow({{1, "Bob Stone"}, {31, "Level=20"}, {45, "Baud=0"}, {62, "Graphics=On"}}),
       StatusRow({{31, "Min's Left=30"}, {62, "Alt-H= Hangup"}}), 0, true, 0, 7},
      {"DOOR32.SYS for an ASCII caller (emulation 0), alias only", "DOOR32.SYS",
       Door32("2", "412", "115200", "", "Night Owl", "10", "5", "0"),
       StatusRow({{1, "Night Owl"}, {31, "Level=10"}, {45, "Baud=115200"}, {62, "Graphics=Off"}}),
       StatusRow({{31, "Min's Left=5"}, {62, "Alt-H= Hangup"}}), 1, false, 2, 412},
      {"DOOR32.SYS on a serial handle, emulation 2 (AVATAR)", "Door32.Sys",
       Door32("1", "3", "19200", "Carol  de  Vries ", "cdv", "50", "120", "2"),
       StatusRow(
           {{1, "Carol de  Vries"}, {31, "Level=50"}, {45, "Baud=19200"}, {62, "Graphics=On"}}),
       StatusRow({{31, "Min's Left=120"}, {62, "Alt-H= Hangup"}}), 1, false, 1, 3},
      {"DOOR.SYS, all 52 lines, COM1: and GR", "DOOR.SYS",
       DoorSys("COM1:", "Dave Hill", "Lewes, DE", "SECRET", "GR"),
       StatusRow({{1, "Dave Hill"}, {31, "Level=110"}, {45, "Baud=38400"}, {62, "Graphics=On"}}),
       StatusRow({{1, "Lewes, DE"}, {31, "Min's Left=126"}, {62, "Alt-H= Hangup"}}), 1, false, 0,
       -1},
      {"door.sys of a writer that stops after line 31, COM0: and NG, LF ends", "door.sys",
       DoorSys("COM0:", "Eve Marsh", "Local", "hunter2", "NG", "\n", 31),
       StatusRow({{1, "Eve Marsh"}, {31, "Level=110"}, {45, "Baud=38400"}, {62, "Graphics=Off"}}),
       StatusRow({{1, "Local"}, {31, "Min's Left=126"}, {62, "Alt-H= Hangup"}}), 0, true, 0, -1},
      {"DOOR.SYS without the port's colon, 7E caller", "DOOR.SYS",
       DoorSys("COM2", "Finn", "Oslo", "pw", "7E"),
       StatusRow({{1, "Finn"}, {31, "Level=110"}, {45, "Baud=38400"}, {62, "Graphics=Off"}}),
       StatusRow({{1, "Oslo"}, {31, "Min's Left=126"}, {62, "Alt-H= Hangup"}}), 2, false, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Writer);
    dir_.Clear();
    WriteFile(c.Bytes, c.Name);
    pc::ResetConsole();
    DoorInit();
    Door.DropFileDir = dir_.Path() + "/";
    ReadDropFile();
    // An ASSERT, because without a file that was read the fields and rows below would only add
    // misleading failures.
    ASSERT_EQ(Door.DropFileStatus, DropFileRead);
    EXPECT_EQ(Door.DropFilePath, dir_.Path() + "/" + c.Name);
    EXPECT_EQ(Door.ComPort, c.ComPort);
    EXPECT_EQ(Door.LocalMode, c.LocalMode);
    EXPECT_TRUE(Door.LocalColour);
    // CommType and CommHandle come from lines that only DOOR32.SYS has, so they are not compared
    // for a DOOR.SYS.
    if (Door.DropFormat == DropFileFormat::Door32) {
      EXPECT_EQ(Door.CommType, c.CommType);
      EXPECT_EQ(Door.CommHandle, c.CommHandle);
    }
    DrawStatusLines();
    EXPECT_EQ(pc::ConsoleRowText(24), c.Row24);
    EXPECT_EQ(pc::ConsoleRowText(25), c.Row25);
  }
}

// DORINFO1.DEF comes before DOOR32.SYS, and that before DOOR.SYS, whatever the case of the
// letters. The full path must keep the spelling found in the directory.
TEST_F(DropFileTest, SearchOrderAndTheNamesThatTellTheFormat) {
  struct Case {
    std::vector<std::string> Present;  // each holds a drop file of its own format
    std::string Expected;              // the one read; empty: none
  };
  const Case cases[] = {
      {{"DOOR.SYS", "DOOR32.SYS", "DORINFO1.DEF"}, "DORINFO1.DEF"},
      {{"door.sys", "door32.sys"}, "door32.sys"},
      {{"Door.Sys"}, "Door.Sys"},
      {{"DORINFO2.DEF", "DOOR32.SYS.BAK", "CHAIN.TXT"}, ""},  // only the three names are sought
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Present));
    dir_.Clear();
    for (const std::string& name : c.Present) {
      // The name decides what is written, so every file is valid in the layout it will be read by,
      // and a wrong choice shows in DropFilePath and not as garbled fields.
      const DropFileFormat format = DropFileFormatOf(name);
      WriteFile(format == DropFileFormat::Door32
                    ? Door32("1", "0", "2400", "A B", "", "1", "9", "0")
                : format == DropFileFormat::DoorSys ? DoorSys("COM3:", "A B", "", "", "NG")
                                                    : Join(WithLine(4, "COM4")),
                name);
    }
    DoorInit();
    Door.DropFileDir = dir_.Path() + "/";
    ReadDropFile();
    if (c.Expected.empty()) {
      EXPECT_EQ(Door.DropFileStatus, NoDropFile);
      // Finding nothing is an ordinary local start and leaves no message, unlike a file that is
      // there but cannot be read.
      EXPECT_TRUE(Door.DropFileProblem.empty());
      continue;
    }
    EXPECT_EQ(Door.DropFilePath, dir_.Path() + "/" + c.Expected);
    EXPECT_EQ(Door.DropFormat, DropFileFormatOf(c.Expected));
  }

  // A file the command line names: its name alone tells the layout, whatever the directory holds.
  const std::pair<std::string, DropFileFormat> named[] = {
      {"DORINFO2.DEF", DropFileFormat::DorInfo}, {"node7.txt", DropFileFormat::DorInfo},
      {"DOOR32.SYS", DropFileFormat::Door32},    {"dOOR32.sYS", DropFileFormat::Door32},
      {"door.sys", DropFileFormat::DoorSys},     {"xdoor.sys", DropFileFormat::DorInfo},
  };
  // No such files are made here, as DropFileFormatOf needs only the last part of the path. The
  // whole name has to match: xdoor.sys ends like door.sys but falls back to the DORINFO layout, as
  // does any other unknown name.
  for (const auto& [name, format] : named) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DropFileFormatOf(dir_.Path() + "/" + name), format);
  }
}

// The first argument is what the user named, the second the directory to use when that is empty. A
// named file is read even if the search would not look for it, as with DORINFO2.DEF; a named
// directory is searched by the usual three names.
TEST_F(DropFileTest, TheCommandLineNamesAFileOrADirectory) {
  std::filesystem::create_directory(dir_.Path() + "/node2");
  WriteFile(Join(WithLine(4, "COM3")), "node2/DORINFO2.DEF");
  WriteFile(Door32("0", "0", "1200", "Z Y", "", "1", "9", "1"), "node2/door32.sys");
  std::string message;

  DoorInit();
  ASSERT_TRUE(SetDropFileLocation(dir_.Path() + "/node2/DORINFO2.DEF", "/elsewhere", message));
  ReadDropFile();
  EXPECT_EQ(Door.DropFormat, DropFileFormat::DorInfo);
  EXPECT_EQ(Door.ComPort, 3);

  DoorInit();
  ASSERT_TRUE(SetDropFileLocation(dir_.Path() + "/node2", "/elsewhere", message));
  // Kept as given, without a slash at the end, and the read below still joins it to door32.sys
  // correctly. The fallback directory further down does get a slash added.
  EXPECT_EQ(Door.DropFileDir, dir_.Path() + "/node2");
  ReadDropFile();  // DORINFO2.DEF is not sought; door32.sys is
  EXPECT_EQ(Door.DropFilePath, dir_.Path() + "/node2/door32.sys");
  EXPECT_EQ(Door.BaudRate, 1200U);

  DoorInit();
  ASSERT_TRUE(SetDropFileLocation("", dir_.Path() + "/node2", message));
  EXPECT_EQ(Door.DropFileDir, dir_.Path() + "/node2/");
  EXPECT_TRUE(Door.DropFileNamed.empty());

  // Three ways to miss: no such directory, no such file in a directory that exists, and a path
  // that goes through a file as if it were a directory.
  for (const std::string& missing : {dir_.Path() + "/node3", dir_.Path() + "/node2/DORINFO3.DEF",
                                     dir_.Path() + "/node2/DORINFO2.DEF/x"}) {
    SCOPED_TRACE(missing);
    DoorInit();
    message.clear();
    EXPECT_FALSE(SetDropFileLocation(missing, "/elsewhere", message));
    // rfind from position 0 can match only at the very start, so this tests the beginning of the
    // message and leaves the system's own reason after the colon open.
    EXPECT_EQ(message.rfind("no drop file " + missing + ": ", 0), 0U) << message;
  }
  // Looks at the record as the last pass of the loop left it: the refused call returned false, but
  // the fallback directory is set and named here.
  EXPECT_EQ(DropFileSearchText(), "DORINFO1.DEF, DOOR32.SYS or DOOR.SYS in /elsewhere/");
}

// For the name, blanks alone count as no real name, so the alias is used, and Sky without a last
// name keeps the joining blank. The speed acts unlike the other numbers: 99999999999 does not fit
// in 32 bits and gives 0, while 70000 for the level is held at 65535. Emulation 1 to 4 turns ANSI
// on; 0, 5 and a word turn it off.
TEST_F(DropFileTest, Door32Fields) {
  struct Case {
    std::string Bytes;
    std::function<void()> Check;
  };
  const Case cases[] = {
      // the name: the real name, else the alias, cut into a first and a last name
      {Door32("2", "5", "0", "Anna Maria Lind", "x", "1", "1", "1"),
       [] { EXPECT_EQ(Door.UserName.Str(), "Anna Maria Lind"); }},
      {Door32("2", "5", "0", "   ", "  Sky  ", "1", "1", "1"),
       [] { EXPECT_EQ(Door.UserName.Str(), "Sky "); }},
      {Door32("2", "5", "0", std::string(25, 'F') + " " + std::string(35, 'L'), "", "1", "1", "1"),
       [] { EXPECT_EQ(Door.UserName.Str(), std::string(20, 'F') + " " + std::string(30, 'L')); }},
      {Door32("2", "5", "0", "", "", "1", "1", "1"), [] { EXPECT_EQ(Door.UserName.Str(), " "); }},
      // numbers are held at the field's limits; a field that is no number is 0
      {Door32("2", "5", "99999999999", "A B", "", "70000", "40000", "1"),
       [] {
         EXPECT_EQ(Door.BaudRate, 0U);
         EXPECT_EQ(Door.SecurityLevel, 65535);
         EXPECT_EQ(Door.MinutesLeft, 32767);
         EXPECT_EQ(Door.MinutesAllowed, 32767);
       }},
      {Door32("2", "telnet", "-300", "A B", "", "-5", "-40000", "ANSI"),
       [] {
         EXPECT_EQ(Door.CommHandle, 0);
         EXPECT_EQ(Door.BaudRate, 0U);
         EXPECT_EQ(Door.SecurityLevel, 0);
         EXPECT_EQ(Door.MinutesLeft, -32768);
         EXPECT_FALSE(Door.AnsiEnabled);
       }},
      {Door32("2", "-1", "0", "A B", "", "1", "1", "3"),
       [] {
         // -1 is kept as a value of its own, whereas the word telnet in the case above gives 0.
         EXPECT_EQ(Door.CommHandle, -1);
         EXPECT_TRUE(Door.AnsiEnabled);  // RIP
       }},
      {Door32("2", "5", "0", "A B", "", "1", "1", "4"), [] { EXPECT_TRUE(Door.AnsiEnabled); }},
      {Door32("2", "5", "0", "A B", "", "1", "1", "5"), [] { EXPECT_FALSE(Door.AnsiEnabled); }},
      // an unknown comm type still expects a line; the start-up refuses it
      {Door32("9", "5", "0", "A B", "", "1", "1", "1"),
       [] {
         EXPECT_EQ(Door.CommType, 9);
         EXPECT_EQ(Door.ComPort, 1);
         EXPECT_FALSE(Door.LocalMode);
       }},
      // a short file: the missing lines are empty
      {"2\r\n6\r\n",
       [] {
         EXPECT_EQ(Door.CommHandle, 6);
         EXPECT_EQ(Door.MinutesLeft, 0);
         EXPECT_EQ(Door.UserName.Str(), " ");
         EXPECT_TRUE(Door.UserLocation.Empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    DoorInit();
    Door.DropFileDir = dir_.Path() + "/";
    // This name is what selects the layout; under DORINFO1.DEF the same bytes would be read by
    // other rules.
    WriteFile(c.Bytes, "DOOR32.SYS");
    ReadDropFile();
    ASSERT_EQ(Door.DropFormat, DropFileFormat::Door32);
    EXPECT_TRUE(Door.UserLocation.Empty());
    c.Check();
  }
}

// The caller's password (DOOR.SYS line 14) is skipped: no field holds any of it, and the lines
// after it are read in their places whatever it holds.
TEST_F(DropFileTest, DoorSysPasswordIsNeverKept) {
  // The long ones go far beyond the 40 characters a line keeps, COM4: looks like a port line, and
  // the empty one must still count as a line.
  const std::string passwords[] = {"Zq7#pass", std::string(300, 'P'),
                                   std::string(20000, 'Q') + "tail", "COM4:", ""};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password.size());
    DoorInit();
    Door.DropFileDir = dir_.Path() + "/";
    WriteFile(DoorSys("COM1:", "Gil Ray", "Hull", password, "GR"), "DOOR.SYS");
    ReadDropFile();
    EXPECT_EQ(Door.UserName.Str(), "Gil Ray");
    EXPECT_EQ(Door.SecurityLevel, 110);
    EXPECT_EQ(Door.MinutesLeft, 126);
    EXPECT_TRUE(Door.AnsiEnabled);
    // Only the empty password is this short. Its size minus 4 would wrap round to a huge position
    // and substr would throw.
    if (password.size() < 4) {
      continue;
    }
    // The last four characters, for example tail from the password of 20004. They lie past any
    // length limit, so they would show up in a field if the end of a long line were taken for a
    // new one.
    const std::string piece = password.substr(password.size() - 4);
    for (const std::string& field :
         {Door.UserName.Str(), Door.UserLocation.Str(), Door.PendingKeys.Str(),
          Door.DropFileProblem, Door.DropFilePath}) {
      EXPECT_EQ(field.find(piece), std::string::npos) << field;
    }
  }
}

// The port follows the DORINFO rule, its fourth character: LOCAL has an A there and gives 0.
// Graphics is on when the text begins with GR in either case, so GR ANSI counts and a single G
// does not.
TEST_F(DropFileTest, DoorSysFields) {
  struct Case {
    std::string Port;
    std::string Graphics;
    int ExpectedPort;
    bool Ansi;
  };
  const Case cases[] = {
      {"COM4:", "gr", 4, true},  {"COM0", "GR", 0, true},  {"COM1: ", "GR ANSI", 1, true},
      {"LOCAL", "NG", 0, false}, {"COM1:", "G", 1, false}, {"COM1:", "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Port + " " + c.Graphics);
    DoorInit();
    Door.DropFileDir = dir_.Path() + "/";
    WriteFile(DoorSys(c.Port, "Hal", "  Far Town  ", "pw", c.Graphics), "DOOR.SYS");
    ReadDropFile();
    EXPECT_EQ(Door.ComPort, c.ExpectedPort);
    // Local mode follows from the port alone; COM0 with GR is local and still has ANSI on.
    EXPECT_EQ(Door.LocalMode, c.ExpectedPort == 0);
    EXPECT_EQ(Door.AnsiEnabled, c.Ansi);
    EXPECT_EQ(Door.UserLocation.Str(), "  Far Town");
  }
  // Lines of a DOOR.SYS hold numbers by the same rules as DORINFO's.
  DoorInit();
  Door.DropFileDir = dir_.Path() + "/";
  std::string bytes = DoorSys("COM1:", "Ian", "", "pw", "GR");
  bytes.replace(bytes.find("38400"), 5, "lots");
  // The line ends are part of the search so that only a line holding exactly 110 matches. 99999 is
  // above the limit of 65535 for the level, and -99999 below the limit of -32768 for the minutes,
  // so each is held at its limit.
  bytes.replace(bytes.find("\r\n110\r\n"), 7, "\r\n99999\r\n");
  bytes.replace(bytes.find("\r\n126\r\n"), 7, "\r\n-99999\r\n");
  WriteFile(bytes, "DOOR.SYS");
  ReadDropFile();
  EXPECT_EQ(Door.BaudRate, 0U);
  EXPECT_EQ(Door.SecurityLevel, 65535);
  EXPECT_EQ(Door.MinutesLeft, -32768);
}

}  // namespace
}  // namespace tavlin
