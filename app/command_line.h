// The door's command line: the one-colour switch, the drop file or its directory, and the
// usage and version a sysop asks for.
#pragma once

#include <string>

namespace tavlin {

struct CommandLine {
  bool Monochrome = false;   // /M or /m: the local screen keeps one colour
  bool ShowHelp = false;     // --help
  bool ShowVersion = false;  // --version
  // The drop file or the directory that holds it; empty: the current directory.
  std::string DropFileArgument;
  bool Valid = true;
  std::string Problem;  // one line, when not Valid
};

// The exit status for a command line the door cannot read.
constexpr int CommandLineStatus = 2;

// Reads the arguments (argv[1] on). /M or /m, and at most one other argument, the drop file
// or its directory, in either order; an empty argument counts as none. --help or --version
// anywhere asks for that text alone. Any other argument that begins with "-", a second /M or
// a second path makes the command line invalid.
CommandLine ReadCommandLine(int argc, const char* const* argv);
// What tavlin --help prints.
std::string UsageText();
// What tavlin --version prints: "tavlin " and the version, one line.
std::string VersionText();

}  // namespace tavlin
