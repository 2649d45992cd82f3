/*
 * Checks how OpenShared opens a text file while another writer holds a flock or a record lock on
 * it. The fixture writes a small file, switches to a virtual clock and notes the time and wait
 * count, so retries can be measured exactly without real delay. HoldLock and Release play the
 * competing writer, and the WriterCan probes ask whether the reader's own locks keep a writer out.
 * The held-file tests run once per kind of lock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/clock.h"
#include "platform/host/events.h"
#include "support/share.h"
#include "tests/temp_dir.h"

namespace tavlin {
namespace {

namespace fs = std::filesystem;

// Whether a writer could lock the file now, with each kind of lock. A record lock is tried
// from a child process, since one process never conflicts with its own record locks.
bool WriterCanFlock(const std::string& path) {
  // A flock belongs to the open file description, so this fresh open conflicts even with a lock
  // this same process holds through another descriptor. The close drops the lock again if it was
  // won.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  const bool got = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return got;
}

bool WriterCanRecordLock(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    // Zeroed start and length with SEEK_SET cover the whole file, however far it grows.
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    // The answer travels as the exit status. _exit skips destructors, so the child does not remove
    // the fixture's directory.
    _exit(fcntl(fd, F_SETLK, &region) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum class LockKind { Flock, Record };

// A writer holding an exclusive lock of one kind until Release.
struct Writer {
  int Fd = -1;           // the flock holder's own open file description
  pid_t Child = -1;      // the record lock holder
  int ReleasePipe = -1;  // closing it lets the child go
};

// Returns once the lock is held; the caller must pass the result to Release. A flock is held by
// this process, a record lock by a child that reports over one pipe and then blocks on the other.
Writer HoldLock(LockKind kind, const std::string& path) {
  Writer writer;
  if (kind == LockKind::Flock) {
    writer.Fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(flock(writer.Fd, LOCK_EX | LOCK_NB), 0);
    return writer;
  }
  int ready[2];
  int release[2];
  EXPECT_EQ(pipe(ready), 0);
  EXPECT_EQ(pipe(release), 0);
  writer.Child = fork();
  if (writer.Child == 0) {
    close(ready[0]);
    // The child's copy of the write end must go, or its read below would never see end of file
    // after the parent closes its own.
    close(release[1]);
    const int fd = open(path.c_str(), O_RDWR);
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    const char ok = fcntl(fd, F_SETLK, &region) == 0 ? 'y' : 'n';
    ssize_t ignored = write(ready[1], &ok, 1);
    char byte = 0;
    ignored = read(release[0], &byte, 1);  // returns once the parent closes its end
    (void)ignored;
    _exit(0);
  }
  // With the parent's copy closed, a child that dies before reporting makes the read return 0
  // instead of blocking forever.
  close(ready[1]);
  close(release[0]);
  char ok = 0;
  EXPECT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  close(ready[0]);
  writer.ReleasePipe = release[1];
  return writer;
}

// May be called twice on one writer, since both handles return to -1. Waiting for the child
// ensures its record lock is gone on return.
void Release(Writer& writer) {
  if (writer.Fd >= 0) {
    close(writer.Fd);
    writer.Fd = -1;
  }
  if (writer.Child > 0) {
    close(writer.ReleasePipe);
    int status = 0;
    waitpid(writer.Child, &status, 0);
    writer.Child = -1;
  }
}

class OpenSharedTest : public ::testing::Test {
 protected:
  // The virtual clock comes first, so that the baselines are readings of it.
  void SetUp() override {
    path_ = dir_.Write("news.bul", "First line\r\nSecond line\r\n");
    pc::UseVirtualClock(pc::LocalTime{1995, 12, 9, 12, 0, 0, 0});
    InitShareRetry();
    startMs_ = pc::MonotonicMs();
    startWaits_ = pc::WaitCount();
  }
  // The idle hook goes first because it may capture locals of a finished test body by reference.
  void TearDown() override {
    pc::SetIdleHook({});
    TextClose(file_);
    pc::UseRealClock();
    ShareAvailable = false;
  }
  std::int64_t ElapsedMs() const { return pc::MonotonicMs() - startMs_; }
  std::uint64_t Waits() const { return pc::WaitCount() - startWaits_; }

  TempDir dir_{"share"};
  std::string path_;
  TextFile file_;
  std::int64_t startMs_ = 0;
  std::uint64_t startWaits_ = 0;
};

TEST_F(OpenSharedTest, LocksAreOfferedHere) {
  EXPECT_TRUE(ShareAvailable);
}

// Closing any descriptor of a file drops the process's classic record locks on it, and the flock
// probe does just that. The record probe after it therefore also requires a reader's lock that
// outlives such a close.
TEST_F(OpenSharedTest, FreeFileOpensAtOnceAndHoldsBothLocksUntilClosed) {
  ASSERT_TRUE(OpenShared(path_, file_));
  EXPECT_EQ(Waits(), 0U);
  ShortString<80> line;
  TextReadLine(file_, line);
  EXPECT_EQ(line.Str(), "First line");
  EXPECT_FALSE(WriterCanFlock(path_));
  EXPECT_FALSE(WriterCanRecordLock(path_));
  TextClose(file_);
  EXPECT_TRUE(WriterCanFlock(path_));
  EXPECT_TRUE(WriterCanRecordLock(path_));
}

TEST_F(OpenSharedTest, OtherFailuresGiveUpAtOnce) {
  fs::create_directory(dir_.Path() + "/folder.bul");
  ASSERT_EQ(mkfifo((dir_.Path() + "/pipe.bul").c_str(), 0600), 0);  // must not hang the open
  for (const char* name : {"missing.bul", "folder.bul", "pipe.bul"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(OpenShared(dir_.Path() + "/" + name, file_));
    EXPECT_FALSE(TextIsOpen(file_));
  }
  EXPECT_EQ(Waits(), 0U);
  EXPECT_EQ(ElapsedMs(), 0);
}

// A permission that does not allow reading will not change by waiting: no retries.
TEST_F(OpenSharedTest, PermissionDeniedFailsWithoutRetries) {
  ASSERT_EQ(chmod(path_.c_str(), 0), 0);
  // Dropping to another user cannot be undone here, so it happens in a child. Exit status 2 means
  // the drop failed, 1 a wrong result.
  const pid_t child = fork();
  if (child == 0) {
    // Root reads anything: drop to an ordinary user first.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(2);
    }
    const std::uint64_t before = pc::WaitCount();
    TextFile file;
    const bool opened = OpenShared(path_, file);
    _exit(!opened && pc::WaitCount() == before && errno == EACCES ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class HeldFileTest : public OpenSharedTest, public ::testing::WithParamInterface<LockKind> {};

// Attempts fall at 0, 1000, 2000 and 3000 ms. The hook frees the file once 2000 ms have passed,
// after the third attempt has failed, so the fourth succeeds at 3000.
TEST_P(HeldFileTest, FreedDuringTheThirdWaitOpensAtTheFourthAttempt) {
  Writer writer = HoldLock(GetParam(), path_);
  pc::SetIdleHook([&] {
    if (ElapsedMs() == 2000) {  // the third wait, before its second passes
      Release(writer);
    }
  });
  EXPECT_TRUE(OpenShared(path_, file_));
  EXPECT_EQ(ElapsedMs(), 3000);
  EXPECT_TRUE(TextIsOpen(file_));
  // Does nothing if the hook already released the writer; otherwise it frees the lock and reaps
  // the child.
  Release(writer);
}

TEST_P(HeldFileTest, NeverFreedGivesUpAfterTwentyWaits) {
  Writer writer = HoldLock(GetParam(), path_);
  EXPECT_FALSE(OpenShared(path_, file_));
  EXPECT_FALSE(TextIsOpen(file_));
  EXPECT_EQ(ElapsedMs(), 20000);
  EXPECT_EQ(Waits(), 20U);
  Release(writer);
}

// Clearing the flag removes the waiting, not the ability to open: the last call succeeds with it
// still false.
TEST_P(HeldFileTest, WithoutShareRetryTheAttemptsDoNotWait) {
  Writer writer = HoldLock(GetParam(), path_);
  ShareAvailable = false;
  EXPECT_FALSE(OpenShared(path_, file_));
  EXPECT_EQ(Waits(), 0U);
  EXPECT_EQ(ElapsedMs(), 0);
  Release(writer);
  EXPECT_TRUE(OpenShared(path_, file_));
}

INSTANTIATE_TEST_SUITE_P(BothLockKinds, HeldFileTest,
                         ::testing::Values(LockKind::Flock, LockKind::Record),
                         [](const ::testing::TestParamInfo<LockKind>& param) {
                           return param.param == LockKind::Flock ? "Flock" : "RecordLock";
                         });

}  // namespace
}  // namespace tavlin
