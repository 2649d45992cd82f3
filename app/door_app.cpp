#include "app/door_app.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/catalogue.h"
#include "app/command_line.h"
#include "app/menu.h"
#include "app/viewer.h"
#include "door/door_state.h"
#include "door/serial.h"
#include "door/status.h"
#include "platform/host/exit.h"
#include "platform/line/com_lines.h"
#include "platform/local/console.h"
#include "platform/local/terminal.h"
#include "platform/machine/pc.h"
#include "support/share.h"

namespace tavlin {

bool QuitRequested = false;
std::int16_t SelectedBulletin = 0;

namespace {

// The exit status when the caller's line named by the drop file cannot be served.
constexpr int LineUnavailableStatus = 1;

std::string CurrentDirectory() {
  std::string path(256, '\0');
  for (;;) {
    if (getcwd(path.data(), path.size()) != nullptr) {
      path.resize(std::char_traits<char>::length(path.c_str()));
      return path;
    }
    if (errno != ERANGE) {
      pc::RuntimeError(errno > 0 && errno < 256 ? errno : 255);
    }
    path.resize(path.size() * 2);
  }
}

// Ends the process before the visit with one line for the sysop.
[[noreturn]] void Refuse(const std::string& message) {
  std::fprintf(stderr, "tavlin: %s\n", message.c_str());
  pc::ExitProcess(LineUnavailableStatus);
}

// The caller's line of a DOOR32.SYS. A TAVLIN_COM1 decides what backs it, whatever the file
// says (a BBS that runs the door on a terminal of its own writes comm type 0, or a handle of its
// own). Without it: comm type 2 is handle N speaking telnet, 1 is handle N raw, 0 a local visit.
void ConnectDoor32Line() {
  std::string message;
  if (pc::ComLineNamed(1)) {
    Door.ComPort = 1;
    Door.LocalMode = false;
    if (!pc::ConnectComLine(1, message)) {
      Refuse(message);
    }
    return;
  }
  if (Door.CommType == Door32Local) {
    return;
  }
  if (Door.CommType != Door32Serial && Door.CommType != Door32Telnet) {
    Refuse(Door.DropFilePath + ": comm type " + std::to_string(Door.CommType) +
           " is none of 0 (local), 1 (serial) and 2 (telnet)");
  }
  if (!pc::DescriptorIsOpen(Door.CommHandle)) {
    Refuse(Door.DropFilePath + ": COM1's handle " + std::to_string(Door.CommHandle) +
           " is not an open descriptor of the door");
  }
  const std::string backing = std::string(Door.CommType == Door32Telnet ? "telnet:fd:" : "fd:") +
                              std::to_string(Door.CommHandle);
  if (!pc::ConnectComLine(1, backing, message)) {
    Refuse(message);
  }
}

// Connects what backs the drop file's COM port. A caller who cannot be served is sent back to
// the BBS at once, with a line on standard error for the sysop.
void ConnectCallerLine() {
  if (Door.DropFileStatus == NoDropFile) {
    return;
  }
  if (Door.DropFormat == DropFileFormat::Door32) {
    ConnectDoor32Line();
    return;
  }
  if (Door.LocalMode) {
    return;
  }
  std::string message;
  if (Door.ComPort >= 1 && Door.ComPort <= 4) {
    if (pc::ConnectComLine(Door.ComPort, message)) {
      return;
    }
  } else {
    message = "COM" + std::to_string(Door.ComPort) + ": no such port (COM1 to COM4 only)";
  }
  Refuse(message);
}

// A door whose TAVLIN_COMn is its own standard input or output runs on the caller's terminal:
// a local visit there would be seen by nobody at the BBS, so there is none.
void RefuseLocalVisitOnCallersTerminal() {
  if (Door.DropFileStatus != NoDropFile && !Door.LocalMode) {
    return;
  }
  std::string variable = pc::ComVariableNaming(STDIN_FILENO);
  if (variable.empty()) {
    variable = pc::ComVariableNaming(STDOUT_FILENO);
  }
  if (variable.empty()) {
    return;
  }
  const std::string why =
      variable +
      " is this door's standard input or output: no local visit on the caller's terminal";
  if (Door.DropFileStatus == NoDropFile) {
    Refuse("no drop file (" + DropFileSearchText() + ") and " + why);
  }
  Refuse("the drop file " + Door.DropFilePath + " asks for a local visit, but " + why);
}

}  // namespace

std::string CarrierAtStartProblem() {
  if (Door.DropFileStatus == NoDropFile || Door.LocalMode || Door.ComPort < 1 || Door.ComPort > 4 ||
      PortCarrierPresent()) {
    return {};
  }
  const std::string backing = pc::ComLineBacking(Door.ComPort);
  return "COM" + std::to_string(Door.ComPort) + (backing.empty() ? "" : " (" + backing + ")") +
         ": no carrier at start (DCD is low): the visit ends at once";
}

int RunDoor(int argc, char** argv) {
  const CommandLine commandLine = ReadCommandLine(argc, argv);
  if (commandLine.ShowHelp) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (commandLine.ShowVersion) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  if (!commandLine.Valid) {
    std::fprintf(stderr, "tavlin: %s (tavlin --help shows the usage)\n",
                 commandLine.Problem.c_str());
    return CommandLineStatus;
  }

  // Start-up: the local console first, then the door's state, then file sharing.
  pc::InstallBreakHandlers();
  pc::ResetConsole();
  DoorInit();
  InitShareRetry();

  QuitRequested = false;
  SelectedBulletin = 0;

  // The bulletins live in the home directory; the drop file is where the BBS started us, or
  // where the command line says.
  const std::string currentDirectory = CurrentDirectory();
  const char* home = std::getenv("TAVLIN");
  HomeDir = (home != nullptr && *home != '\0') ? std::string(home) : currentDirectory;

  std::string message;
  if (!SetDropFileLocation(commandLine.DropFileArgument, currentDirectory, message)) {
    Refuse(message);
  }
  ReadDropFile();
  if (!Door.DropFileProblem.empty()) {
    std::fprintf(stderr, "tavlin: %s\n", Door.DropFileProblem.c_str());
  }
  if (commandLine.Monochrome) {
    Door.LocalColour = false;
  }

  ConnectCallerLine();
  RefuseLocalVisitOnCallersTerminal();
  PortOpen(Door.DropFileStatus != NoDropFile ? Door.ComPort : 0);
  message = CarrierAtStartProblem();
  if (!message.empty()) {
    std::fprintf(stderr, "tavlin: %s\n", message.c_str());
  }
  pc::StartLocalTerminal();
  // With the caller's line open: a bulletin held locked is waited for a moment only, and a
  // hang-up meanwhile is seen at once.
  BuildCatalogue();

  while (!QuitRequested) {
    if (Door.DropFileStatus != NoDropFile) {
      DrawStatusLines();
    }
    if (!QuitRequested) {
      RunMenu();
    }
    if (SelectedBulletin != 0 && !QuitRequested) {
      ShowBulletin();
    }
  }

  PortClose();
  pc::ExitProcess(0);
}

}  // namespace tavlin
