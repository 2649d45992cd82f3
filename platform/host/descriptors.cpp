/*
 * Derives raw terminal settings from a copy of the old ones, and wraps an eventfd as a wake-up
 * that is posted and taken without blocking.
 */
#include "platform/host/descriptors.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tavlin::pc {

termios RawInputSettings(const termios& old) {
  termios raw = old;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CREAD;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

termios RawSettings(const termios& old) {
  termios raw = RawInputSettings(old);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  return raw;
}

int OpenWakeFd() {
  return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void PostWake(int fd) {
  const std::uint64_t one = 1;
  const ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

bool TakeWake(int fd) {
  std::uint64_t count = 0;
  // A read returns the whole count and resets it to zero, so several posts are taken as one
  // wake-up; with nothing posted it fails and gives false.
  return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace tavlin::pc
