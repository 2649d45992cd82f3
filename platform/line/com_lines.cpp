#include "platform/line/com_lines.h"

#include <cstdlib>

#include "platform/host/exit.h"
#include "platform/line/descriptor_line.h"

namespace tavlin::pc {

bool ConnectComLine(int comNumber, std::string& message) {
  const std::string port = "COM" + std::to_string(comNumber);
  if (comNumber < 1 || comNumber > 4) {
    message = port + ": no such port (COM1 to COM4 only)";
    return false;
  }
  const std::string variable = "TAVLIN_" + port;
  const char* named = std::getenv(variable.c_str());
  const std::string backing = (named != nullptr && *named != '\0')
                                  ? std::string(named)
                                  : "/dev/ttyS" + std::to_string(comNumber - 1);
  if (!DescriptorConnect(comNumber, backing, message)) {
    return false;
  }
  RegisterExitRestore(DisconnectComLines);
  return true;
}

void DisconnectComLines() {
  UnregisterExitRestore(DisconnectComLines);
  DescriptorDisconnectAll();
}

}  // namespace tavlin::pc
