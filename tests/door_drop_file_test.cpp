#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "platform/host/clock.h"
#include "platform/local/console.h"

namespace tavlin {
namespace {

// A drop file as a BBS writes it for a remote caller on COM2.
const std::vector<std::string> TypicalLines = {
    "TAVLIN TEST BBS", "SAM", "SYSOP", "COM2", "19200 BAUD,N,8,1", "0", "ALICE", "CALLER",
    "SPRINGFIELD, XY", "1",   "100",   "45",
};

std::string Join(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n") {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line + lineEnd;
  }
  return bytes;
}

std::vector<std::string> WithLine(int number, const std::string& text) {
  std::vector<std::string> lines = TypicalLines;
  lines[static_cast<std::size_t>(number - 1)] = text;
  return lines;
}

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

class DropFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavlin-dropfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    pc::UseVirtualClock(At(10, 5));
    pc::ResetConsole();
    DoorInit();
    Door.DropFileDir = dir_ + "/";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    pc::UseRealClock();
  }

  void WriteFile(const std::string& bytes, const std::string& name = "DORINFO1.DEF") {
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void Read(const std::string& bytes) {
    WriteFile(bytes);
    ReadDropFile();
  }

  std::string dir_;
};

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

TEST(DoorInit, GivesEveryFieldItsFirstValueAndClearsTheScreen) {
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
  for (int colour = 6; colour <= 13; ++colour) {
    EXPECT_TRUE(Door.AnsiColourTable[static_cast<std::size_t>(colour)].Empty()) << colour;
  }

  // Green on black, the screen blank and the cursor home.
  EXPECT_EQ(pc::Console().Attribute, 0x02);
  EXPECT_EQ(pc::ConsoleRowText(1), std::string(80, ' '));
  EXPECT_EQ(pc::ConsoleCell(1, 1).Attribute, 0x02);
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 1);
  pc::UseRealClock();
}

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
  pc::UseVirtualClock(At(23, 59, 30));
  pc::AdvanceVirtualClock(30'000);  // past midnight the clock starts again at 0
  EXPECT_EQ(MinuteOfDay(), 0);
  pc::UseRealClock();
}

TEST_F(DropFileTest, NoDropFileRunsLocally) {
  ReadDropFile();  // an empty directory
  ExpectLocalDefaults();

  DoorInit();
  Door.DropFileDir = dir_ + "/no/such/dir/";
  ReadDropFile();
  ExpectLocalDefaults();
}

// The usual line ends of DOS and of Linux read alike.
TEST_F(DropFileTest, TypicalFileWithEveryLineEnd) {
  for (const char* lineEnd : {"\r\n", "\r", "\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(lineEnd)));
    DoorInit();
    Door.DropFileDir = dir_ + "/";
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
  struct Case {
    int Line;
    std::string Text;
    std::function<void()> Check;
  };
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
    DoorInit();
    Door.DropFileDir = dir_ + "/";
    Read(Join(WithLine(c.Line, c.Text)));
    EXPECT_EQ(Door.DropFileStatus, DropFileRead);
    c.Check();
  }
}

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
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    for (std::size_t i = 0; i < c.Names.size(); ++i) {
      WriteFile(Join(WithLine(4, "COM" + std::to_string(i + 1))), c.Names[i]);
    }
    DoorInit();
    Door.DropFileDir = dir_ + "/";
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
  std::filesystem::create_directory(dir_ + "/DORINFO1.DEF");
  ReadDropFile();
  ExpectLocalDefaults();

  // A readable file under another case is still found beside the directory.
  WriteFile(Join(TypicalLines), "dorinfo1.def");
  DoorInit();
  Door.DropFileDir = dir_ + "/";
  ReadDropFile();
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.ComPort, 2);

  std::filesystem::remove_all(dir_);
  std::filesystem::create_directory(dir_);
  std::filesystem::create_symlink(dir_ + "/gone", dir_ + "/DORINFO1.DEF");
  DoorInit();
  Door.DropFileDir = dir_ + "/";
  ReadDropFile();
  ExpectLocalDefaults();
}

TEST_F(DropFileTest, UnreadableFileIsNoDropFile) {
  WriteFile(Join(TypicalLines));
  ASSERT_EQ(chmod((dir_ + "/DORINFO1.DEF").c_str(), 0), 0);
  if (geteuid() != 0) {
    ReadDropFile();
    ExpectLocalDefaults();
    return;
  }
  // Root reads any file: the read runs in a child that has given up root.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
          std::_Exit(2);
        }
        ReadDropFile();
        bool local =
            Door.DropFileStatus == NoDropFile && Door.UserName.View() == "Sysop" && Door.LocalMode;
        std::_Exit(local ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DropFileTest, DirectoryPathsAreKeptWhole) {
  // Far longer than 40 characters.
  std::string deep = dir_ + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  std::filesystem::create_directories(deep);
  std::ofstream(deep + "/DORINFO1.DEF", std::ios::binary) << Join(TypicalLines);
  Door.DropFileDir = deep + "/";
  ReadDropFile();
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.UserName.Str(), "ALICE CALLER");
}

TEST_F(DropFileTest, EmptyDirectoryMeansTheCurrentOne) {
  WriteFile(Join(TypicalLines), "dorinfo1.def");
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  Door.DropFileDir.clear();
  ReadDropFile();
  std::filesystem::current_path(before);
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.ComPort, 2);
}

// Whatever the bytes, the file is read by the rules and nothing breaks.
TEST_F(DropFileTest, BadInputIsReadByTheRules) {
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
  EXPECT_LE(Door.UserName.Length(), 51U);
  EXPECT_LE(Door.ComPort, 9);

  DoorInit();
  Door.DropFileDir = dir_ + "/";
  Read(nuls);  // NUL is an ordinary character; the port is still on line 4
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.ComPort, 3);

  // No line end at all, 10 MB of it: line 1 takes it, every other line is empty.
  DoorInit();
  Door.DropFileDir = dir_ + "/";
  Read(std::string(std::size_t{10} * 1024 * 1024, 'A'));
  EXPECT_EQ(Door.DropFileStatus, DropFileRead);
  EXPECT_EQ(Door.ComPort, 0);
  EXPECT_TRUE(Door.LocalMode);
  EXPECT_EQ(Door.UserName.Str(), " ");
  EXPECT_TRUE(Door.LocalColour);
}

}  // namespace
}  // namespace tavlin
