#include "app/door_app.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/catalogue.h"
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

// On when the command line is exactly one argument, "/m" or "/M".
bool MonochromeSwitch(int argc, char** argv) {
  if (argc != 2) {
    return false;
  }
  std::string_view arg(argv[1]);
  return arg == "/m" || arg == "/M";
}

// Connects what backs the drop file's COM port. A caller who cannot be served is sent back to
// the BBS at once, with a line on standard error for the sysop.
void ConnectCallerLine() {
  if (Door.DropFileStatus == NoDropFile || Door.LocalMode) {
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
  std::fprintf(stderr, "tavlin: %s\n", message.c_str());
  pc::ExitProcess(LineUnavailableStatus);
}

}  // namespace

int RunDoor(int argc, char** argv) {
  // Start-up: the local console first, then the door's state, then file sharing.
  pc::InstallBreakHandlers();
  pc::ResetConsole();
  DoorInit();
  InitShareRetry();

  QuitRequested = false;
  SelectedBulletin = 0;

  // The bulletins live in the home directory; the drop file is where the BBS started us.
  const std::string currentDirectory = CurrentDirectory();
  const char* home = std::getenv("TAVLIN");
  HomeDir = (home != nullptr && *home != '\0') ? std::string(home) : currentDirectory;
  BuildCatalogue();

  const bool monochrome = MonochromeSwitch(argc, argv);
  Door.DropFileDir = currentDirectory + "/";
  ReadDropFile();
  if (monochrome) {
    Door.LocalColour = false;
  }

  ConnectCallerLine();
  PortOpen(Door.DropFileStatus != NoDropFile ? Door.ComPort : 0);
  pc::StartLocalTerminal();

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
