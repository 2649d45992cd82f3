// The drop file reader on any content: it must read by its rules and never crash.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/door_state.h"

namespace {

const std::string& Directory() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/tavlin-dropfile-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      std::abort();
    }
    return std::string(made) + "/";
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Directory() + "DORINFO1.DEF";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  close(fd);
  tavlin::DoorInit();
  tavlin::Door.DropFileDir = Directory();
  tavlin::ReadDropFile();
  const auto& door = tavlin::Door;
  // What holds whatever the content: the file was read, the fields stay in their ranges.
  if (door.DropFileStatus != tavlin::DropFileRead || door.ComPort > 9 ||
      door.LocalMode != (door.ComPort == 0) || door.MinutesLeft != door.MinutesAllowed ||
      door.UserName.Length() > 51 || !door.LocalColour) {
    std::abort();
  }
  return 0;
}
