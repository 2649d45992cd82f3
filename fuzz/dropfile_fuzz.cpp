// The drop file readers on any content: each must read by its rules and never crash. The
// first byte picks the layout: 1 a DOOR32.SYS, 2 a DOOR.SYS (each of the rest of the bytes);
// anything else, a DORINFO1.DEF of all the bytes.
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

void Check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tavlin::DropFileFormat;
  DropFileFormat format = DropFileFormat::DorInfo;
  std::string name = "DORINFO1.DEF";
  if (size > 0 && (data[0] == 1 || data[0] == 2)) {
    format = data[0] == 1 ? DropFileFormat::Door32 : DropFileFormat::DoorSys;
    name = data[0] == 1 ? "DOOR32.SYS" : "DOOR.SYS";
    ++data;
    --size;
  }
  const std::string path = Directory() + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  close(fd);
  tavlin::DoorInit();
  tavlin::Door.DropFileNamed = path;
  tavlin::ReadDropFile();
  unlink(path.c_str());
  const auto& door = tavlin::Door;
  // What holds whatever the content: the file was read in its layout, the fields stay in
  // their ranges.
  Check(door.DropFileStatus == tavlin::DropFileRead && door.DropFormat == format);
  Check(door.LocalMode == (door.ComPort == 0) && door.MinutesLeft == door.MinutesAllowed);
  Check(door.UserName.Length() <= 51 && door.LocalColour && door.DropFileProblem.empty());
  switch (format) {
    case DropFileFormat::DorInfo:
      Check(door.ComPort <= 9 && door.UserLocation.Length() <= 40);
      break;
    case DropFileFormat::Door32:
      Check(door.ComPort == (door.CommType == tavlin::Door32Local ? 0 : 1));
      Check(door.UserLocation.Empty());
      break;
    case DropFileFormat::DoorSys:
      Check(door.ComPort <= 9 && door.UserLocation.Length() <= 40);
      break;
  }
  return 0;
}
