// Linux descriptor lines: a serial port, a pseudo-terminal, a terminal or a connected socket
// behind a COM port's UART.
//
// One service thread per line waits in poll() on the descriptor and on an eventfd that the
// UART side writes when it has news for it; nothing wakes it periodically. It moves bytes in
// batches. One read() of up to ReadChunk bytes fills the wire-side receive buffer that feeds
// the receiver byte by byte as the handler reads it. Transmitted bytes collect in the UART's
// buffered wire (a one-way ring the service thread empties without the machine lock) and go
// out with one write() per batch: a part batch gathers for up to GatherMs while the door goes
// on writing, and goes at once when FlushAt bytes wait or when the door is about to sleep, in
// which case the door writes it itself. While the door sleeps it also reads the caller's bytes
// itself (LineReadInput). A serial port's modem lines are waited for by a second
// thread in TIOCMIWAIT. Every change the door may be waiting for (bytes received, room on the
// line, the carrier) calls SignalEvent.
#include "platform/line/descriptor_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/descriptors.h"
#include "platform/host/events.h"
#include "platform/host/exit.h"
#include "platform/machine/line_backend.h"
#include "platform/machine/pc.h"
#include "platform/machine/uart8250.h"

namespace tavlin::pc {
namespace {

constexpr std::size_t ReadChunk = 4096;
// The receive buffer stops taking from the descriptor above this; the kernel's buffer then
// holds the rest.
constexpr std::size_t ReceiveHold = 4 * ReadChunk;
// The UART's buffered wire holds WireRing::Size bytes (4 KB), as a modem's buffer would; the
// transmitter then waits until they are taken for the next write. With at most one such
// batch in flight the output held beyond the UART stays a few KB, so that an XOFF from the
// caller stops the text soon (the kernel's buffer holds the rest).
//
// How long a part batch may gather on the wire while the door goes on writing.
constexpr std::int64_t GatherMs = 2;
// How long the last bytes may take to leave when the line is let go.
constexpr std::int64_t FlushMs = 2000;
// The signal that takes the modem-line thread out of TIOCMIWAIT.
constexpr int WakeWatchSignal = SIGUSR2;

enum class LineKind : std::uint8_t {
  SerialPort,  // a terminal device that reports modem lines
  Terminal,    // a pseudo-terminal or other terminal without modem lines
  Socket,
  Stream,  // anything else that reads and writes bytes
};

struct DescriptorLine {
  int Com = 0;
  std::string Backing;
  int Fd = -1;  // after start only the service thread changes it
  bool OwnsFd = false;
  bool Inherited = false;
  LineKind Kind = LineKind::Stream;
  bool SavedTermiosValid = false;
  termios SavedTermios{};
  int SavedFlags = -1;
  dev_t Device = 0;
  ino_t Inode = 0;
  dev_t SpecialDevice = 0;
  int WakeFd = -1;
  std::thread Service;
  std::thread ModemWatch;
  std::atomic<bool> WatchStop{false};
  std::atomic<bool> WatchDone{false};

  // The UART's buffered wire: the UART puts, the service thread takes (and the door, when it
  // is about to sleep).
  WireRing Wire;
  // Taking from the wire and writing to the descriptor, by whichever thread does it: the
  // batch being written and how much of it went out. Closing the descriptor also holds it.
  std::mutex Taking;
  std::array<std::uint8_t, WireRing::Size> Writing{};
  std::size_t WritingSize = 0;
  std::size_t Written = 0;
  // Set (then Wake) when the UART side has news for the service thread beyond output bytes.
  std::atomic<bool> ControlChanged{false};
  // Reading from the descriptor and handing the bytes to the UART side, by whichever thread
  // does it (the service thread, or the door while it sleeps), so that bytes keep their order.
  // Closing the descriptor also holds it.
  std::mutex Reading;
  // The descriptor the door may watch while it sleeps, or -1 (lost, closed, reading paused).
  std::atomic<int> WatchFd{-1};

  // Guarded by the machine lock.
  std::vector<std::uint8_t> Received;
  std::size_t ReceivedNext = 0;
  bool ReadPaused = false;
  bool Dcd = true;
  bool Cts = true;
  bool Lost = false;
  bool WantDtr = true;
  bool WantRts = true;
  unsigned DtrDrops = 0;  // times DTR went from raised to dropped
  bool ModemOutputsChanged = false;
  bool Flushing = false;
  std::int64_t FlushDeadline = 0;
};

std::array<std::unique_ptr<DescriptorLine>, 4> lines;

void WakeOutput(DescriptorLine& line);

void Wake(DescriptorLine& line) {
  line.ControlChanged.store(true);
  WakeOutput(line);
}

void WakeOutput(DescriptorLine& line) {
  PostWake(line.WakeFd);
}

// With the machine lock held: the far end is gone.
void MarkLost(DescriptorLine& line, Uart8250& uart) {
  if (line.Lost) {
    return;
  }
  line.Lost = true;
  line.Dcd = false;
  line.Received.clear();
  line.ReceivedNext = 0;
  UartSetModemInputs(uart, false, line.Cts);
  // From now on every byte goes nowhere; the service thread drops what waits on the wire.
  UartSetWire(uart, nullptr);
  Wake(line);
}

// The wire is unbuffered only once the line is lost: the byte goes nowhere.
bool LineTransmit(void* /*context*/, std::uint8_t /*byte*/) {
  return true;
}

// Bytes came on the wire while the service thread slept.
void LineTransmitStarted(void* context) {
  WakeOutput(*static_cast<DescriptorLine*>(context));
}

bool LineReceive(void* context, std::uint8_t& byte) {
  auto& line = *static_cast<DescriptorLine*>(context);
  if (line.ReceivedNext >= line.Received.size()) {
    return false;
  }
  byte = line.Received[line.ReceivedNext++];
  if (line.ReceivedNext == line.Received.size()) {
    line.Received.clear();
    line.ReceivedNext = 0;
  }
  if (line.ReadPaused && line.Received.size() - line.ReceivedNext < ReceiveHold / 2) {
    line.ReadPaused = false;
    Wake(line);
  }
  return true;
}

void LineModemControl(void* context, bool dtr, bool rts) {
  auto& line = *static_cast<DescriptorLine*>(context);
  if (line.WantDtr && !dtr) {
    ++line.DtrDrops;
  }
  line.WantDtr = dtr;
  line.WantRts = rts;
  line.ModemOutputsChanged = true;
  Wake(line);
}

// A BBS that runs the door on its own pseudo-terminal hangs it up with SIGHUP.
void LineRefreshModemStatus(void* context, Uart8250& uart) {
  auto& line = *static_cast<DescriptorLine*>(context);
  if (HangupReceived() && line.Inherited && line.Kind == LineKind::Terminal && !line.Lost) {
    MarkLost(line, uart);
  }
}

std::string Describe(int com, const std::string& backing, const std::string& what, int error) {
  return "COM" + std::to_string(com) + ": " + what + " " + backing + ": " + std::strerror(error);
}

// Acts on the descriptor for what the modem control outputs did since the last call: a drop
// of DTR hangs up (the DTR line of a serial port, shutdown of a socket, the door's side of a
// terminal closed); a serial port then follows the present levels of DTR and RTS.
void ApplyModemOutputs(DescriptorLine& line, bool dropped, bool dtr, bool rts) {
  if (line.Fd < 0) {
    return;
  }
  switch (line.Kind) {
    case LineKind::SerialPort: {
      int bits = TIOCM_DTR;
      if (dropped) {
        ioctl(line.Fd, TIOCMBIC, &bits);
      }
      ioctl(line.Fd, dtr ? TIOCMBIS : TIOCMBIC, &bits);
      bits = TIOCM_RTS;
      ioctl(line.Fd, rts ? TIOCMBIS : TIOCMBIC, &bits);
      return;
    }
    case LineKind::Socket:
      if (dropped) {
        shutdown(line.Fd, SHUT_RDWR);
      }
      return;
    case LineKind::Terminal:
    case LineKind::Stream:
      if (dropped) {
        if (line.SavedTermiosValid) {
          tcsetattr(line.Fd, TCSANOW, &line.SavedTermios);
          line.SavedTermiosValid = false;
        }
        if (line.SavedFlags >= 0) {
          fcntl(line.Fd, F_SETFL, line.SavedFlags);
          line.SavedFlags = -1;
        }
        const std::lock_guard<std::mutex> reading(line.Reading);
        line.WatchFd.store(-1);
        close(line.Fd);
        line.Fd = -1;
      }
      return;
  }
}

// Writes what is left of the batch, as much as the descriptor takes now; false when the
// descriptor failed. The caller holds line.Taking.
bool WriteSome(DescriptorLine& line) {
  const std::uint8_t* data = line.Writing.data() + line.Written;
  const std::size_t size = line.WritingSize - line.Written;
  const ssize_t n = line.Kind == LineKind::Socket
                        ? send(line.Fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                        : write(line.Fd, data, size);
  if (n > 0) {
    line.Written += static_cast<std::size_t>(n);
    return true;
  }
  return n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// The door is about to sleep: it sends what waits on the wire itself, sparing the service
// thread a wake-up. Whatever it cannot finish at once (the service thread is writing, the
// descriptor is full or failed, the transmitter waits for room) is left to the service
// thread, woken for it.
void LineFlushWire(void* context) {
  auto& line = *static_cast<DescriptorLine*>(context);
  WireRing& wire = line.Wire;
  bool leftOver = true;
  if (std::unique_lock<std::mutex> taking(line.Taking, std::try_to_lock); taking.owns_lock()) {
    if (line.Fd >= 0 && line.Written == line.WritingSize) {
      line.Written = 0;
      line.WritingSize = WireTake(wire, line.Writing.data(), line.Writing.size());
      const bool failed = line.WritingSize != 0 && !WriteSome(line);
      leftOver = failed || line.Written < line.WritingSize || WireTransmitterHeld(wire) ||
                 wire.Head.load() != wire.Tail.load();
    }
  }
  if (leftOver) {
    wire.FlushRequested.store(true, std::memory_order_seq_cst);
    WakeOutput(line);
  }
}

// One read of what the descriptor holds now, as read() returns it. The caller holds
// line.Reading.
ssize_t ReadSome(DescriptorLine& line, std::array<std::uint8_t, ReadChunk>& chunk) {
  return line.Kind == LineKind::Socket ? recv(line.Fd, chunk.data(), chunk.size(), MSG_DONTWAIT)
                                       : read(line.Fd, chunk.data(), chunk.size());
}

// Hands bytes read from the descriptor to the UART side. The caller holds line.Reading and
// the machine lock.
void HandOver(DescriptorLine& line, Uart8250& uart, const std::uint8_t* bytes, std::size_t size) {
  line.Received.insert(line.Received.end(), bytes, bytes + size);
  if (line.Received.size() - line.ReceivedNext >= ReceiveHold) {
    line.ReadPaused = true;
    line.WatchFd.store(-1);
  }
  UartReceiveReady(uart);
}

int LineInputFd(void* context) {
  return static_cast<DescriptorLine*>(context)->WatchFd.load();
}

// The door, asleep, saw the descriptor readable: it reads and hands the bytes over itself.
// Whatever it cannot do at once (the service thread is reading, reading is paused, the
// descriptor reports an end or an error) is the service thread's, which watches too.
void LineReadInput(void* context) {
  auto& line = *static_cast<DescriptorLine*>(context);
  const std::unique_lock<std::mutex> reading(line.Reading, std::try_to_lock);
  if (!reading.owns_lock() || line.Fd < 0) {
    return;
  }
  DisableInterrupts();
  const bool take = !line.Lost && !line.ReadPaused;
  EnableInterrupts();
  if (!take) {
    return;
  }
  std::array<std::uint8_t, ReadChunk> chunk{};
  const ssize_t n = ReadSome(line, chunk);
  if (n <= 0) {
    return;
  }
  DisableInterrupts();
  if (!line.Lost) {
    HandOver(line, ComUart(line.Com), chunk.data(), static_cast<std::size_t>(n));
  }
  UpdateInterruptLines();
  EnableInterrupts();
}

void ServiceLoop(DescriptorLine* linePtr) {
  DescriptorLine& line = *linePtr;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGPIPE);  // a peer that has gone gives EPIPE, never a death
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  WireRing& wire = line.Wire;
  std::array<std::uint8_t, WireRing::Size>& writing = line.Writing;
  std::size_t& writingSize = line.WritingSize;
  std::size_t& written = line.Written;
  std::unique_lock<std::mutex> taking(line.Taking, std::defer_lock);
  std::unique_lock<std::mutex> reading(line.Reading, std::defer_lock);
  int watching = -1;  // the descriptor last offered to the door to watch
  unsigned dropsApplied = 0;
  bool lost = false;          // found here: the descriptor failed or the far end closed
  bool lostReported = false;  // ... and told to the UART side
  bool lostSeen = false;      // the UART side holds the line lost (found here or there)
  bool readPaused = false;
  bool flushing = false;
  std::int64_t flushDeadline = 0;
  bool control = true;              // the first round reads the UART side's wishes
  std::int64_t gatherDeadline = 0;  // when a part batch that gathers goes out anyway
  std::array<std::uint8_t, ReadChunk> chunk{};
  std::size_t got = 0;  // bytes read and not yet handed to the UART side

  // Output goes from the UART's buffered wire to the descriptor without the machine lock. A
  // round takes the lock only when it has something for the UART side or was told that the
  // UART side has something for it: bytes read, a loss, a transmitter waiting for room, a
  // change of the modem outputs, a flush, reading resumed.
  for (;;) {
    bool news = false;
    bool gathering = false;
    taking.lock();
    if (written == writingSize) {
      written = 0;
      writingSize = 0;
      // A part batch may gather while the door goes on writing, up to GatherMs: the door
      // asks for it at once when it is about to sleep or when FlushAt bytes wait.
      const std::uint32_t waiting = wire.Head.load(std::memory_order_acquire) - wire.Tail.load();
      if (waiting > 0 && waiting < WireRing::FlushAt && !wire.FlushRequested.load() && !flushing &&
          !lostSeen) {
        const std::int64_t now = MonotonicMs();
        if (gatherDeadline == 0) {
          gatherDeadline = now + GatherMs;
        }
        gathering = now < gatherDeadline;
      }
      if (!gathering && !lostSeen) {
        wire.FlushRequested.store(false);
        gatherDeadline = 0;
        writingSize = WireTake(wire, writing.data(), writing.size());
      }
    }
    taking.unlock();
    const bool held = WireTransmitterHeld(wire);
    control = line.ControlChanged.exchange(false) || control;
    bool modemChanged = false;
    bool wantDtr = true;
    bool wantRts = true;
    unsigned drops = dropsApplied;
    if (got > 0 || (lost && !lostReported) || held || control) {
      DisableInterrupts();
      Uart8250& uart = ComUart(line.Com);
      if (got > 0 && !line.Lost) {
        HandOver(line, uart, chunk.data(), got);
        news = true;
      }
      if (lost && !lostReported) {
        lostReported = true;
        if (!line.Lost) {
          MarkLost(line, uart);
          news = true;
        }
      }
      if (held && !line.Lost) {
        UartTransmitReady(uart);  // the transmitter goes on
        news = true;
      }
      wantDtr = line.WantDtr;
      wantRts = line.WantRts;
      modemChanged = line.ModemOutputsChanged;
      line.ModemOutputsChanged = false;
      drops = line.DtrDrops;
      readPaused = line.ReadPaused;
      flushing = line.Flushing;
      flushDeadline = line.FlushDeadline;
      lostSeen = line.Lost;
      UpdateInterruptLines();
      EnableInterrupts();
      control = false;
    }
    got = 0;
    if (reading.owns_lock()) {
      reading.unlock();
    }
    if (news) {
      SignalEvent();
    }
    taking.lock();
    if (lostSeen) {
      // Nothing more can reach the caller: what waits is dropped.
      wire.Tail.store(wire.Head.load());
      writingSize = 0;
      written = 0;
    }
    const bool wireEmpty = wire.Head.load() == wire.Tail.load();
    if (flushing &&
        ((written == writingSize && wireEmpty) || lostSeen || MonotonicMs() >= flushDeadline)) {
      return;
    }

    if (modemChanged) {
      ApplyModemOutputs(line, drops != dropsApplied, wantDtr, wantRts);
      dropsApplied = drops;
    }
    if (line.Fd < 0) {
      lost = true;
    }
    if (lost) {
      writingSize = 0;
      written = 0;
    }
    if (!lost && written < writingSize && !WriteSome(line)) {
      lost = true;
    }
    const bool writePending = written < writingSize;
    const bool wroteWhole = writingSize != 0 && !writePending;
    taking.unlock();

    // What the door may watch while it sleeps follows what this thread watches.
    const int watch = (lost || lostSeen || readPaused || line.Fd < 0) ? -1 : line.Fd;
    if (watch != watching) {
      line.WatchFd.store(watch);
      watching = watch;
    }
    pollfd fds[2] = {{line.WakeFd, POLLIN, 0}, {line.Fd, 0, 0}};
    nfds_t count = 1;
    if (line.Fd >= 0 && !lost) {
      fds[1].events = static_cast<short>((readPaused ? 0 : POLLIN) | (writePending ? POLLOUT : 0));
      count = 2;
    }
    // With the batch out whole, more may wait on the wire: look, but do not sleep. A loss
    // still to be reported is reported at once. Before sleeping, say so, then look at the
    // wire once more: the UART side either sees this thread asleep and wakes it, or its bytes
    // are seen here (see NotifyWires).
    bool again = wroteWhole || (lost && !lostReported) || line.ControlChanged.load();
    if (!again && !lost && !lostSeen && !writePending) {
      const std::uint32_t tail = wire.Tail.load();
      if (gathering) {
        wire.Taker.store(WireRing::Gathering, std::memory_order_seq_cst);
        again = wire.FlushRequested.load(std::memory_order_seq_cst) ||
                wire.Head.load(std::memory_order_seq_cst) - tail >= WireRing::FlushAt;
      } else {
        wire.Taker.store(WireRing::Idle, std::memory_order_seq_cst);
        again = wire.Head.load(std::memory_order_seq_cst) != tail;
      }
      again = again || WireTransmitterHeld(wire);
    }
    int timeout = again ? 0 : -1;
    if (!again) {
      std::int64_t until = flushing ? flushDeadline : 0;
      if (gathering && (until == 0 || gatherDeadline < until)) {
        until = gatherDeadline;
      }
      if (until != 0) {
        const std::int64_t left = until - MonotonicMs();
        timeout = left > 0 ? static_cast<int>(left) : 0;
      }
    }
    const int ready = poll(fds, count, timeout);
    wire.Taker.store(WireRing::Awake);
    if (ready < 0 && errno != EINTR) {
      lost = true;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      TakeWake(line.WakeFd);
    }
    if (!lost && count == 2 && !readPaused &&
        (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // Held until the bytes are handed over, next round: the door may read too.
      reading.lock();
      const ssize_t n = ReadSome(line, chunk);
      if (n > 0) {
        got = static_cast<std::size_t>(n);
      } else {
        reading.unlock();
        // End of file: the other end closed. EIO: the other side of a terminal went away.
        // Nothing to read yet is a loss only when the descriptor also reports a hang-up.
        const bool nothingYet =
            n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        lost = !nothingYet || (fds[1].revents & (POLLHUP | POLLERR)) != 0;
      }
    }
    if (count == 2 && (fds[1].revents & POLLNVAL) != 0) {
      lost = true;
    }
  }
}

void OnWakeWatchSignal(int /*signal*/) {}

void ModemWatchLoop(DescriptorLine* linePtr) {
  DescriptorLine& line = *linePtr;
  while (!line.WatchStop.load()) {
    if (ioctl(line.Fd, TIOCMIWAIT, TIOCM_CD | TIOCM_CTS) < 0 && errno != EINTR) {
      break;  // the device cannot wait for its modem lines
    }
    int bits = 0;
    if (line.WatchStop.load() || ioctl(line.Fd, TIOCMGET, &bits) < 0) {
      continue;
    }
    DisableInterrupts();
    if (!line.Lost) {
      line.Dcd = (bits & TIOCM_CD) != 0;
      line.Cts = (bits & TIOCM_CTS) != 0;
      UartSetModemInputs(ComUart(line.Com), line.Dcd, line.Cts);
      UpdateInterruptLines();
    }
    EnableInterrupts();
    SignalEvent();
  }
  line.WatchDone.store(true);
}

void StopModemWatch(DescriptorLine& line) {
  if (!line.ModemWatch.joinable()) {
    return;
  }
  line.WatchStop.store(true);
  while (!line.WatchDone.load()) {
    pthread_kill(line.ModemWatch.native_handle(), WakeWatchSignal);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  line.ModemWatch.join();
}

bool ParseInheritedFd(const std::string& backing, int& fd) {
  if (backing.size() < 4 || backing.compare(0, 3, "fd:") != 0) {
    return false;
  }
  long value = 0;
  for (std::size_t i = 3; i < backing.size(); ++i) {
    const char c = backing[i];
    if (c < '0' || c > '9' || value > 1000000) {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  fd = static_cast<int>(value);
  return true;
}

void CloseLineFds(DescriptorLine& line) {
  if (line.Fd >= 0) {
    if (line.SavedTermiosValid) {
      termios back = line.SavedTermios;
      if (line.Kind == LineKind::SerialPort) {
        // The line is handed back with DTR raised: no hang-up when the door lets go.
        back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
      }
      tcsetattr(line.Fd, TCSANOW, &back);
    }
    if (line.SavedFlags >= 0) {
      fcntl(line.Fd, F_SETFL, line.SavedFlags);
    }
    if (line.OwnsFd) {
      close(line.Fd);
    }
    line.Fd = -1;
  }
  if (line.WakeFd >= 0) {
    close(line.WakeFd);
    line.WakeFd = -1;
  }
}

// Returns false when the service thread had to be left running.
bool DisconnectLine(DescriptorLine& line) {
  DisableInterrupts();
  line.Flushing = true;
  line.FlushDeadline = MonotonicMs() + FlushMs;
  Wake(line);
  EnableInterrupts();
  if (line.Service.joinable()) {
    if (InterruptsEnabled()) {
      line.Service.join();
    } else {
      line.Service.detach();  // it needs the lock this thread holds; the process is ending
      return false;
    }
  }
  StopModemWatch(line);
  DisableInterrupts();
  UartAttachLine(ComUart(line.Com), LineBackend{});
  UpdateInterruptLines();
  EnableInterrupts();
  CloseLineFds(line);
  return true;
}

}  // namespace

bool DescriptorConnect(int comNumber, const std::string& backing, std::string& message) {
  if (comNumber < 1 || comNumber > 4) {
    message = "COM" + std::to_string(comNumber) + ": no such port (COM1 to COM4 only)";
    return false;
  }
  if (lines[comNumber - 1]) {
    if (DisconnectLine(*lines[comNumber - 1])) {
      lines[comNumber - 1].reset();
    } else {
      (void)lines[comNumber - 1].release();
    }
  }
  auto line = std::make_unique<DescriptorLine>();
  line->Com = comNumber;
  line->Backing = backing;
  int fd = -1;
  if (ParseInheritedFd(backing, fd)) {
    line->Inherited = true;
    if (fcntl(fd, F_GETFL) < 0) {
      message = Describe(comNumber, backing, "cannot use", errno);
      return false;
    }
  } else {
    fd = open(backing.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      message = Describe(comNumber, backing, "cannot open", errno);
      return false;
    }
    line->OwnsFd = true;
  }
  line->Fd = fd;
  struct stat identity {};
  if (fstat(fd, &identity) == 0) {
    line->Device = identity.st_dev;
    line->Inode = identity.st_ino;
    line->SpecialDevice = identity.st_rdev;
  }
  if (isatty(fd) != 0) {
    int bits = 0;
    line->Kind = ioctl(fd, TIOCMGET, &bits) == 0 ? LineKind::SerialPort : LineKind::Terminal;
    if (tcgetattr(fd, &line->SavedTermios) == 0) {
      line->SavedTermiosValid = true;
      const termios raw = RawSettings(line->SavedTermios);
      if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        message = Describe(comNumber, backing, "cannot set raw mode on", errno);
        line->SavedTermiosValid = false;
        CloseLineFds(*line);
        return false;
      }
    }
    if (line->Kind == LineKind::SerialPort) {
      line->Dcd = (bits & TIOCM_CD) != 0;
      line->Cts = (bits & TIOCM_CTS) != 0;
      line->WantDtr = (bits & TIOCM_DTR) != 0;
      line->WantRts = (bits & TIOCM_RTS) != 0;
    }
  } else if (S_ISSOCK(identity.st_mode)) {
    line->Kind = LineKind::Socket;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
    line->SavedFlags = flags;
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  line->WakeFd = OpenWakeFd();
  if (line->WakeFd < 0) {
    message = Describe(comNumber, backing, "cannot serve", errno);
    CloseLineFds(*line);
    return false;
  }

  DescriptorLine* raw = line.get();
  DisableInterrupts();
  Uart8250& uart = ComUart(comNumber);
  UartSetModemInputs(uart, raw->Dcd, raw->Cts);
  if (raw->Kind == LineKind::SerialPort) {
    // The UART's outputs start as the BBS left the port's DTR and RTS.
    uart.Mcr = static_cast<std::uint8_t>((uart.Mcr & ~(McrDtr | McrRts)) |
                                         (raw->WantDtr ? McrDtr : 0) | (raw->WantRts ? McrRts : 0));
  } else {
    raw->WantDtr = (uart.Mcr & McrDtr) != 0;
    raw->WantRts = (uart.Mcr & McrRts) != 0;
  }
  LineBackend backend;
  backend.Context = raw;
  backend.Transmit = LineTransmit;
  backend.TransmitStarted = LineTransmitStarted;
  backend.FlushWire = LineFlushWire;
  backend.InputFd = LineInputFd;
  backend.ReadInput = LineReadInput;
  backend.Receive = LineReceive;
  backend.ModemControl = LineModemControl;
  // Only a terminal handed over by the BBS can be hung up by SIGHUP; for every other line the
  // UART's modem inputs are kept up to date by this side and a status read needs no call.
  if (raw->Inherited && raw->Kind == LineKind::Terminal) {
    backend.RefreshModemStatus = LineRefreshModemStatus;
  }
  UartAttachLine(uart, backend);
  UartSetWire(uart, &raw->Wire);
  UpdateInterruptLines();
  EnableInterrupts();

  raw->Service = std::thread(ServiceLoop, raw);
  if (raw->Kind == LineKind::SerialPort) {
    static const bool installed = [] {
      struct sigaction action {};
      sigemptyset(&action.sa_mask);
      action.sa_handler = OnWakeWatchSignal;  // no SA_RESTART: the wait returns EINTR
      sigaction(WakeWatchSignal, &action, nullptr);
      return true;
    }();
    (void)installed;
    raw->ModemWatch = std::thread(ModemWatchLoop, raw);
  }
  lines[comNumber - 1] = std::move(line);
  return true;
}

void DescriptorDisconnectAll() {
  for (auto& line : lines) {
    if (line) {
      if (DisconnectLine(*line)) {
        line.reset();
      } else {
        (void)line.release();  // its thread still runs; the process is ending
      }
    }
  }
}

bool DescriptorIsLine(int fd) {
  struct stat identity {};
  if (fstat(fd, &identity) != 0) {
    return false;
  }
  for (const auto& line : lines) {
    if (!line) {
      continue;
    }
    if (identity.st_dev == line->Device && identity.st_ino == line->Inode) {
      return true;
    }
    if ((S_ISCHR(identity.st_mode)) && identity.st_rdev != 0 &&
        identity.st_rdev == line->SpecialDevice) {
      return true;
    }
  }
  return false;
}

}  // namespace tavlin::pc
