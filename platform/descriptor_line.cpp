// Linux descriptor lines: placeholder until the service thread lands.
#include <string>

#include "platform/line_backend.h"

namespace tavlin::pc {

bool DescriptorConnect(int comNumber, const std::string& backing, std::string& message) {
  message = "COM" + std::to_string(comNumber) + ": cannot open " + backing + ": not supported";
  return false;
}

void DescriptorDisconnectAll() {}

bool DescriptorIsLine(int /*fd*/) {
  return false;
}

}  // namespace tavlin::pc
