#include "support/share.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/timing.h"

namespace tavlin {

bool ShareAvailable = false;

namespace {

constexpr int MaxAttempts = 20;
constexpr std::uint16_t RetryWaitMs = 1000;

enum class Attempt { Opened, Held, Failed };

// A lock refused because another holder has a conflicting one.
bool HeldByAnother(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}

// A shared flock() on the whole file, without waiting. Held: a writer holds it exclusively.
// A file system that offers no such lock gives a file read without it.
Attempt TakeFlock(int fd, bool& locked) {
  locked = false;
  for (;;) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
      locked = true;
      return Attempt::Opened;
    }
    if (errno == EINTR) {
      continue;
    }
    return errno == EWOULDBLOCK ? Attempt::Held : Attempt::Opened;
  }
}

// A read record lock on the whole file, without waiting. It conflicts with a writer's fcntl()
// write lock from any process. It is taken as an open file description lock where the kernel
// has them: a classic process-wide record lock would be dropped as soon as the process closed
// any other descriptor of the same file. Either kind lasts until the descriptor closes.
Attempt TakeRecordLock(int fd) {
  struct flock region {};
  region.l_type = F_RDLCK;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 0;  // to the end of the file, however it grows
  region.l_pid = 0;
  int command = F_OFD_SETLK;
  for (;;) {
    if (fcntl(fd, command, &region) == 0) {
      return Attempt::Opened;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EINVAL && command == F_OFD_SETLK) {
      command = F_SETLK;  // an older kernel
      continue;
    }
    return HeldByAnother(errno) ? Attempt::Held : Attempt::Opened;
  }
}

// One attempt: open read-only, check that it is a regular file, take both kinds of shared
// lock a writer may be using (flock and fcntl locks do not see each other on this system).
Attempt TryOpen(const std::string& path, int& fdOut, bool& locked) {
  int fd = -1;
  do {
    // O_NONBLOCK keeps the open from hanging on a FIFO; it is cleared again below.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Missing, a permission that does not allow reading, too many open files: none of these
    // changes by waiting.
    return Attempt::Failed;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return Attempt::Failed;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (TakeFlock(fd, locked) == Attempt::Held || TakeRecordLock(fd) == Attempt::Held) {
    close(fd);  // also gives back a lock taken so far
    locked = false;
    return Attempt::Held;
  }
  fdOut = fd;
  return Attempt::Opened;
}

}  // namespace

void InitShareRetry() {
  // Probe the locks on a file of our own that nobody else can see.
  const int fd = memfd_create("tavlin-share-probe", MFD_CLOEXEC);
  if (fd < 0) {
    ShareAvailable = false;
    return;
  }
  bool flockOffered = flock(fd, LOCK_SH | LOCK_NB) == 0;
  struct flock region {};
  region.l_type = F_RDLCK;
  region.l_whence = SEEK_SET;
  bool recordLockOffered = fcntl(fd, F_SETLK, &region) == 0;
  close(fd);
  ShareAvailable = flockOffered || recordLockOffered;
}

ShareOpen TryOpenShared(const std::string& path, TextFile& file) {
  TextClose(file);
  int fd = -1;
  bool locked = false;
  switch (TryOpen(path, fd, locked)) {
    case Attempt::Opened:
      TextAttach(file, fd, locked);
      return ShareOpen::Opened;
    case Attempt::Held:
      return ShareOpen::Held;
    case Attempt::Failed:
      break;
  }
  return ShareOpen::Failed;
}

bool OpenShared(const std::string& path, TextFile& file) {
  TextClose(file);
  for (int attempt = 1; attempt <= MaxAttempts; ++attempt) {
    int fd = -1;
    bool locked = false;
    const Attempt result = TryOpen(path, fd, locked);
    if (result == Attempt::Opened) {
      TextAttach(file, fd, locked);
      return true;
    }
    if (result == Attempt::Failed) {
      return false;
    }
    // Held by a writer: wait a second (after the last attempt too) and try again.
    if (ShareAvailable) {
      DelayMs(RetryWaitMs);
    }
  }
  return false;
}

}  // namespace tavlin
