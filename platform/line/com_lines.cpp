/*
 * Turns a COM port number into the text that backs it and has the descriptor line code connect it.
 * The environment is read afresh on each query, while the backing really used is kept per port
 * once a connection succeeds. Connecting also registers the disconnect as an exit hook, so the
 * ways out of the process give the line back.
 */
#include "platform/line/com_lines.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/host/exit.h"
#include "platform/line/caller_charset.h"
#include "platform/line/descriptor_line.h"

namespace tavlin::pc {

namespace {

constexpr int ComCount = 4;

std::array<std::string, ComCount> connectedBackings;

std::string VariableName(int comNumber) {
  return "TAVLIN_COM" + std::to_string(comNumber);
}

std::string NamedBacking(int comNumber) {
  const char* named = std::getenv(VariableName(comNumber).c_str());
  return named != nullptr ? std::string(named) : std::string();
}

// Character devices compare by device number, so two different nodes for one serial port match;
// the rest compare by file system and inode.
bool SameThing(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) {
    return a.st_rdev == b.st_rdev;
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a backing's text names what descriptor fd (whose identity is given) is open on.
bool BackingNames(std::string_view backing, int fd, const struct stat& identity) {
  constexpr std::string_view telnet = "telnet:";
  if (backing.substr(0, telnet.size()) == telnet) {
    backing.remove_prefix(telnet.size());
  }
  struct stat other {};
  constexpr std::string_view inherited = "fd:";
  if (backing.substr(0, inherited.size()) == inherited) {
    backing.remove_prefix(inherited.size());
    int named = -1;
    const auto [end, error] =
        std::from_chars(backing.data(), backing.data() + backing.size(), named);
    // The whole remainder must be a number: "fd:7" names 7, while "fd:" and "fd:7x" name nothing.
    if (error != std::errc() || end != backing.data() + backing.size() || named < 0) {
      return false;
    }
    return named == fd || (fstat(named, &other) == 0 && SameThing(identity, other));
  }
  return !backing.empty() && stat(std::string(backing).c_str(), &other) == 0 &&
         SameThing(identity, other);
}

}  // namespace

bool ConnectComLine(int comNumber, std::string& message) {
  // COM3 gives /dev/ttyS2; a number out of range is turned down by the overload before this path
  // is used.
  return ConnectComLine(comNumber, "/dev/ttyS" + std::to_string(comNumber - 1), message);
}

bool ConnectComLine(int comNumber, const std::string& unsetBacking, std::string& message) {
  const std::string port = "COM" + std::to_string(comNumber);
  if (comNumber < 1 || comNumber > ComCount) {
    message = port + ": no such port (COM1 to COM4 only)";
    return false;
  }
  const std::string named = NamedBacking(comNumber);
  const std::string backing = !named.empty() ? named : unsetBacking;
  CallerCharset charset = CallerCharset::Cp437;
  // The character set is checked first, since DescriptorConnect lets go of the port's present line
  // before it opens the new one.
  if (!CallerCharsetFromEnvironment(charset, message) ||
      !DescriptorConnect(comNumber, backing, charset, message)) {
    return false;
  }
  connectedBackings[static_cast<std::size_t>(comNumber - 1)] = backing;
  RegisterExitRestore(DisconnectComLines);
  return true;
}

bool ComLineNamed(int comNumber) {
  return comNumber >= 1 && comNumber <= ComCount && !NamedBacking(comNumber).empty();
}

std::string ComLineBacking(int comNumber) {
  if (comNumber < 1 || comNumber > ComCount) {
    return {};
  }
  return connectedBackings[static_cast<std::size_t>(comNumber - 1)];
}

std::string ComVariableNaming(int fd) {
  struct stat identity {};
  if (fstat(fd, &identity) != 0) {
    return {};
  }
  for (int com = 1; com <= ComCount; ++com) {
    if (BackingNames(NamedBacking(com), fd, identity)) {
      return VariableName(com);
    }
  }
  return {};
}

// The first test also finds a line connected through a fallback backing, the second a named port
// that is not connected.
bool DescriptorIsCallers(int fd) {
  return DescriptorIsLine(fd) || !ComVariableNaming(fd).empty();
}

bool DescriptorIsOpen(int fd) {
  return fd >= 0 && fcntl(fd, F_GETFD) >= 0;
}

void DisconnectComLines() {
  // RunExitRestores takes a hook off its list and frees the mutex before calling it, so this
  // neither deadlocks nor fails there; it matters on a direct call.
  UnregisterExitRestore(DisconnectComLines);
  DescriptorDisconnectAll();
  for (std::string& backing : connectedBackings) {
    backing.clear();
  }
}

}  // namespace tavlin::pc
