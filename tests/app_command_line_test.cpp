/*
 * Checks how the program's arguments are read and how a carrier missing at the start is put into
 * words. Read adds the program name and passes the words to ReadCommandLine, and the tables
 * compare the fields of the CommandLine it returns. The carrier test works on the global Door and
 * a simulated line instead, with port 1 attached and opened before the question is asked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/door_app.h"
#include "door/door_state.h"
#include "door/serial.h"
#include "platform/line/sim_line.h"
#include "platform/local/console.h"

namespace tavlin {
namespace {

// The program name goes in front because ReadCommandLine takes its arguments as main gets them;
// the vector is taken by value so that the insert leaves the caller's table alone.
CommandLine Read(std::vector<const char*> args) {
  args.insert(args.begin(), "tavlin");
  return ReadCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, TheSwitchAndTheDropFileInEitherOrder) {
  struct Case {
    std::vector<const char*> Args;
    bool Monochrome;
    std::string DropFile;
  };
  const Case cases[] = {
      {{}, false, ""},
      {{"/M"}, true, ""},
      {{"/m"}, true, ""},
      {{"/bbs/node2/DORINFO2.DEF"}, false, "/bbs/node2/DORINFO2.DEF"},
      {{"/M", "node2"}, true, "node2"},
      {{"node2", "/m"}, true, "node2"},
      {{"", "/M", ""}, true, ""},   // an empty argument (an empty placeholder) counts as none
      {{"/MONO"}, false, "/MONO"},  // a longer word is a path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.Args.begin(), c.Args.end())));
    const CommandLine line = Read(c.Args);
    EXPECT_TRUE(line.Valid) << line.Problem;
    EXPECT_FALSE(line.ShowHelp);
    EXPECT_FALSE(line.ShowVersion);
    EXPECT_EQ(line.Monochrome, c.Monochrome);
    EXPECT_EQ(line.DropFileArgument, c.DropFile);
  }
}

TEST(CommandLine, WhatItCannotReadIsSaidInOneLine) {
  struct Case {
    std::vector<const char*> Args;
    std::string Problem;
  };
  // The first problem met is the one reported: in the last row that is the second path, and "-x"
  // is not mentioned.
  const Case cases[] = {
      {{"-M"}, "unknown option -M (a drop file whose name begins with \"-\" is given as ./-M)"},
      {{"/M", "/m"}, "the switch /M is given twice"},
      {{"a", "b"}, "one drop file or directory only, not both a and b"},
      {{"/M", "a", "b", "-x"}, "one drop file or directory only, not both a and b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Problem);
    const CommandLine line = Read(c.Args);
    EXPECT_FALSE(line.Valid);
    EXPECT_EQ(line.Problem, c.Problem);
  }
}

TEST(CommandLine, HelpAndVersion) {
  EXPECT_TRUE(Read({"--help"}).ShowHelp);
  EXPECT_TRUE(Read({"/M", "x", "--help"}).ShowHelp);
  EXPECT_TRUE(Read({"--version"}).ShowVersion);
  EXPECT_FALSE(Read({"--version"}).ShowHelp);
  // rfind from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(VersionText().rfind("tavlin ", 0), 0U);
  EXPECT_EQ(VersionText().back(), '\n');
  const std::string usage = UsageText();
  for (const char* word : {"/M", "DROPFILE", "DIRECTORY", "DORINFO1.DEF", "DOOR32.SYS", "DOOR.SYS",
                           "TAVLIN ", "TAVLIN_COM1", "TAVLIN_COM4", "telnet:fd:N", "TAVLIN_CHARSET",
                           "--version", "Exit status"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

TEST(CarrierAtStart, AMissingCarrierIsNamed) {
  pc::ResetMachineForTests();
  pc::ResetConsole();
  PortResetForTests();
  DoorInit();
  // Set after DoorInit so that the initialisation cannot overwrite these fields.
  Door.DropFileStatus = DropFileRead;
  Door.ComPort = 1;
  pc::SimAttach(1);
  PortOpen(1);
  EXPECT_EQ(CarrierAtStartProblem(), "");
  pc::SimSetCarrier(1, false);
  EXPECT_EQ(CarrierAtStartProblem(),
            "COM1: no carrier at start (DCD is low): the visit ends at once");
  Door.LocalMode = true;  // a local visit has no line to ask
  EXPECT_EQ(CarrierAtStartProblem(), "");
  // Leaves no port open for the tests that follow.
  PortClose();
}

}  // namespace
}  // namespace tavlin
