/*
 * Turns the argument list into a CommandLine record and supplies the two texts that can be printed
 * instead of a visit. Nothing is printed or ended here: RunDoor looks at ShowHelp, then
 * ShowVersion, then Valid, and acts on the first that applies. Reading therefore goes on after a
 * bad argument, so "tavlin -x --help" still gives the usage.
 */
#include "app/command_line.h"

#include <string_view>

#ifndef TAVLIN_VERSION
#error "the build sets TAVLIN_VERSION from the project's version"
#endif

namespace tavlin {

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool pathGiven = false;
  for (int i = 1; i < argc; ++i) {
    // A null entry becomes an empty view, since a string_view must not be built from a null
    // pointer.
    const std::string_view arg(argv[i] != nullptr ? argv[i] : "");
    if (arg.empty()) {
      continue;
    }
    if (arg == "--help") {
      line.ShowHelp = true;
    } else if (arg == "--version") {
      line.ShowVersion = true;
    } else if (arg == "/m" || arg == "/M") {
      // Valid is tested too, so that the first problem found is the one reported: for "a b /M /M"
      // Problem stays the one about a and b.
      if (line.Monochrome && line.Valid) {
        line.Valid = false;
        line.Problem = "the switch /M is given twice";
      }
      // The switches are matched before paths because only the whole argument counts: "/M" is the
      // switch, "/Mail" a path.
      line.Monochrome = true;
    } else if (arg.front() == '-') {
      // front() is safe to call because empty arguments were skipped above, and the two known "--"
      // options were taken before this catch-all.
      if (line.Valid) {
        line.Valid = false;
        line.Problem = "unknown option " + std::string(arg) +
                       " (a drop file whose name begins with \"-\" is given as ./" +
                       std::string(arg) + ")";
      }
    } else if (pathGiven) {
      if (line.Valid) {
        line.Valid = false;
        line.Problem = "one drop file or directory only, not both " + line.DropFileArgument +
                       " and " + std::string(arg);
      }
    } else {
      pathGiven = true;
      line.DropFileArgument = arg;
    }
  }
  return line;
}

// The raw literal ends at the first closing parenthesis followed directly by a double quote, so
// the text must not contain that pair.
std::string UsageText() {
  return R"(Usage: tavlin [/M] [DROPFILE | DIRECTORY]
       tavlin --help | --version

A bulletin door: shows the caller a menu of the bulletins (*.BUL, newest first) and pages
through the one chosen, over the caller's line, with the sysop's screen beside it.

Arguments (in either order):
  /M, /m      keep the local screen in one colour
  DROPFILE    the drop file to read; its name tells the layout: DOOR32.SYS, DOOR.SYS
              (any case), any other name a DORINFO file (DORINFO2.DEF)
  DIRECTORY   where to look for DORINFO1.DEF, then DOOR32.SYS, then DOOR.SYS (any case)
  Without either, the current directory. No drop file there: a local visit.
  --help      this text
  --version   the version

Environment:
  TAVLIN          the directory of the bulletins (*.BUL) and the title file Tavlin.TTL;
                  unset or empty: the current directory
  TAVLIN_COM1 .. TAVLIN_COM4
                  what backs the drop file's COM1 .. COM4: a path (a serial port such as
                  /dev/ttyUSB0, or a pseudo-terminal), fd:N (a descriptor the door
                  inherited, taken raw), telnet:fd:N (an inherited socket speaking telnet);
                  unset: /dev/ttyS0 .. /dev/ttyS3. For a DOOR32.SYS, TAVLIN_COM1 wins over
                  the line the file names (comm type 2: telnet:fd:N, 1: fd:N, 0: local).
  TAVLIN_CHARSET  the caller's character set: cp437 (the default, bytes unchanged) or utf-8

Exit status: 0 at every orderly end (the caller left, hung up or ran out of time, or the
sysop hung up); 1 when the caller's line cannot be served, the drop file named does not
exist, or no drop file was found while a TAVLIN_COMn is the door's own standard input or
output; 2 for a command line the door cannot read; 255 after Ctrl-Break; N after
"Runtime error N".
)";
}

std::string VersionText() {
  // The std::string comes first because + cannot join two character arrays.
  return std::string("tavlin ") + TAVLIN_VERSION + "\n";
}

}  // namespace tavlin
