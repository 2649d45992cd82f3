// Linux descriptor lines: a serial port, a pseudo-terminal, a terminal or a connected socket
// behind a COM port's UART.
//
// One service thread per line waits in poll() on the descriptor and on an eventfd that the
// UART side writes when it has news for it; nothing wakes it periodically. It moves bytes in
// batches. One read() of up to ReadChunk bytes fills the wire-side receive buffer that feeds
// the receiver byte by byte as the handler reads it. Transmitted bytes collect in the UART's
// buffered wire (a one-way ring the service thread empties without the machine lock) and go
// out with one write() per batch: a part batch gathers for up to GatherMs while the door goes
// on writing, and goes at once when a batch waits or when the door is about to sleep, in
// which case the door writes it itself. While the door sleeps it also reads the caller's bytes
// itself (LineReadInput); the service thread reads them only while output is under way or the
// door sleeps without the descriptor (see Sleep). A telnet: backing speaks telnet on the
// descriptor and TAVLIN_CHARSET=utf-8 turns the door's code page 437 into UTF-8 and back, both
// between the descriptor and the wire side. A serial port's modem lines are waited for by a
// second thread in TIOCMIWAIT. SIGHUP is a lost carrier on every kind of line: the BBS hangs
// the caller up with it. Every change the door may be waiting for (bytes received, room on the
// line, the carrier) calls SignalEvent.
#include "platform/line/descriptor_line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/line/caller_charset.h"
#include "platform/line/telnet.h"
#include "platform/machine/line_backend.h"
#include "platform/machine/pc.h"
#include "platform/machine/uart8250.h"

namespace tavlin::pc {
namespace {

constexpr std::size_t ReadChunk = 4096;
// The receive buffer stops taking from the descriptor above this; the kernel's buffer then
// holds the rest.
constexpr std::size_t ReceiveHold = 4 * ReadChunk;
// Output held beyond the UART stays small in time, so that an XOFF or a Ctrl-K from the caller
// stops the text soon: the UART's buffered wire holds up to 4 KB, as a modem's buffer would
// (the transmitter then waits until they are taken), and the kernel's output queue is kept
// under a bound where the kernel counts it (TIOCOUTQ, SIOCOUTQ). On a serial port, whose speed
// its termios gives, the wire and the queue together hold about HeldMs of the line's speed. On
// a socket, whose speed nobody knows, the queue holds about HeldMs of the speed at which it is
// seen to drain (between QueueLeast and QueueMost), beside the wire's 4 KB. A
// pseudo-terminal's queue cannot be counted from this side (TIOCOUTQ reads 0 there); its own
// buffer is the kernel's, a few KB.
constexpr std::int64_t HeldMs = 100;
constexpr std::uint32_t QueueLeast = 4096;
constexpr std::uint32_t QueueFirst = 16384;  // until the socket's speed has been seen
constexpr std::uint32_t QueueMost = 1 << 20;
// The drain is measured over spans of at least this long (microseconds) that start with the
// queue more than half full of its bound: then the line sets the pace, not the door (a
// caller who answers page by page never fills it, and a delayed acknowledgement would make
// such a line look slow).
constexpr std::int64_t DrainSpanUs = 20000;
// The least a wire or a queue is left to hold on the slowest line.
constexpr std::uint32_t LeastHeld = 8;
// While the queue drains on a line of unknown speed, the thread looks again after this long
// (microseconds), doubled each time up to DrainLookMaxUs: a fast line is refilled at once, a
// slow one costs a few looks a second.
constexpr std::int64_t DrainLookMinUs = 100;
constexpr std::int64_t DrainLookMaxUs = 32000;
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
  Uart8250* Uart = nullptr;  // the UART it is attached to (machine lock)
  std::string Backing;
  int Fd = -1;  // after start only the service thread changes it
  bool OwnsFd = false;
  LineKind Kind = LineKind::Stream;
  bool SavedTermiosValid = false;
  termios SavedTermios{};
  int SavedFlags = -1;
  dev_t Device = 0;
  ino_t Inode = 0;
  dev_t SpecialDevice = 0;
  // What may wait in the kernel's output queue, as TIOCOUTQ or SIOCOUTQ counts it (0: not
  // counted), and the line's speed in bytes a second (0: not known). See SetOutputBound.
  std::uint32_t QueueLimit = 0;
  std::uint32_t BytesPerSecond = 0;
  // On a socket, the speed at which its queue drains, as last seen (guarded by Taking): the
  // last count, when it was made and what had been written by then, and the drain of the
  // present span.
  std::uint64_t WrittenEver = 0;
  std::uint32_t LastQueued = 0;
  std::int64_t LastCountUs = 0;
  std::uint64_t LastWritten = 0;
  std::int64_t SpanDrained = 0;
  std::int64_t SpanUs = 0;
  int WakeFd = -1;
  int HangupFd = -1;  // readable once SIGHUP came (the exit path's, never closed)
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
  std::array<std::uint8_t, WireRing::Size> Writing{};  // a plain line's batch, as taken
  std::size_t WritingSize = 0;
  std::size_t Written = 0;
  // What stands between the descriptor and the wire side: telnet (a telnet: backing) and the
  // caller's character set. A line with neither passes bytes unchanged; a translated one
  // writes its batch from Encoded, the bytes taken from the wire as the caller gets them, at
  // most Expansion bytes for each.
  bool Telnet = false;
  bool Translated = false;
  std::size_t Expansion = 1;
  CallerEncoder Encoder;
  TelnetSession Session;    // its receive side under Reading, its send side under Taking
  std::string Encoded;      // Taking
  std::string Utf8;         // Taking: the batch in UTF-8, before telnet
  int SavedOobInline = -1;  // SO_OOBINLINE as the socket had it, while the line set it
  int SavedNoDelay = -1;    // TCP_NODELAY as the socket had it, while the line set it
  // Bytes due to the caller that are not the door's (telnet's opening and its answers),
  // written before the next batch. RepliesWaiting says that some wait.
  std::mutex RepliesLock;
  std::string Replies;
  std::atomic<bool> RepliesWaiting{false};
  // Set (then Wake) when the UART side has news for the service thread beyond output bytes.
  std::atomic<bool> ControlChanged{false};
  // Reading from the descriptor and handing the bytes to the UART side, by whichever thread
  // does it (the service thread, or the door while it sleeps), so that bytes keep their order.
  // Closing the descriptor also holds it.
  std::mutex Reading;
  // The descriptor the door may watch while it sleeps, or -1 (lost, closed, reading paused).
  std::atomic<int> WatchFd{-1};
  // Whether the door looks at WatchFd before and while it next sleeps (DoorLooks), or is about
  // to sleep, or sleeps, without it (DoorBlind). The door says Blind before it reads WatchFd,
  // this thread publishes WatchFd before it reads this: either the door sees the descriptor,
  // or this thread sees the door blind and reads the caller's bytes itself.
  static constexpr int DoorLooks = 0;
  static constexpr int DoorBlind = 1;
  std::atomic<int> DoorSleep{DoorLooks};
  // Reading's own: one read's bytes, and for a translated line their data (telnet's) in code
  // page 437, and the answers telnet owes for them.
  std::array<std::uint8_t, ReadChunk> Chunk;
  CallerDecoder Decoder;
  std::string TelnetData;
  std::string Decoded;
  std::string Answers;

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

// What waits in the kernel's output queue of the line, as the kernel counts it.
std::uint32_t QueuedOutput(const DescriptorLine& line) {
  // SIOCOUTQ and TIOCOUTQ are one request: a socket's unsent and unacknowledged bytes, a
  // terminal's bytes not yet sent.
  static_assert(SIOCOUTQ == TIOCOUTQ);
  int queued = 0;
  if (ioctl(line.Fd, TIOCOUTQ, &queued) != 0 || queued < 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(queued);
}

std::int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A socket's queue as counted now: what drained since the last count joins the present span
// if the queue was more than half full then (see DrainSpanUs), and a span long enough sets the
// bound to HeldMs of the speed it shows. The caller holds Taking.
void SeeDrain(DescriptorLine& line, std::uint32_t queued) {
  const std::int64_t now = SteadyUs();
  if (line.LastCountUs != 0 && line.LastQueued > line.QueueLimit / 2) {
    const std::int64_t drained = std::int64_t{line.LastQueued} +
                                 static_cast<std::int64_t>(line.WrittenEver - line.LastWritten) -
                                 std::int64_t{queued};
    line.SpanDrained += std::max<std::int64_t>(drained, 0);
    line.SpanUs += now - line.LastCountUs;
    if (line.SpanUs >= DrainSpanUs) {
      const std::int64_t held = line.SpanDrained * HeldMs * 1000 / line.SpanUs;
      line.QueueLimit =
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(held, QueueLeast, QueueMost));
      line.SpanDrained = 0;
      line.SpanUs = 0;
    }
  }
  line.LastCountUs = now;
  line.LastQueued = queued;
  line.LastWritten = line.WrittenEver;
}

// How many of the waiting bytes may be taken off the wire now: a whole batch, or what the
// kernel's queue has room for under the line's bound. A little room is no room until the queue has
// drained to half its bound (unless the waiting bytes fit), so that a slow line still gets
// batches, not a write per byte.
std::size_t QueueRoom(DescriptorLine& line, std::uint32_t waiting) {
  if (line.QueueLimit == 0) {
    return line.Writing.size();
  }
  const std::uint32_t queued = QueuedOutput(line);
  if (line.Kind == LineKind::Socket && line.BytesPerSecond == 0) {
    SeeDrain(line, queued);
  }
  if (queued >= line.QueueLimit) {
    return 0;
  }
  // The room is the queue's; the wire's bytes may take up to Expansion bytes each in it.
  const std::uint32_t room = line.QueueLimit - queued;
  const std::size_t bytes = room / line.Expansion;
  return room >= line.QueueLimit / 2 || bytes >= waiting
             ? std::min<std::size_t>(bytes, line.Writing.size())
             : 0;
}

// Writes what is left of the batch, as much as the descriptor takes now; false when the
// descriptor failed. The caller holds line.Taking.
bool WriteSome(DescriptorLine& line) {
  const std::uint8_t* data =
      (line.Translated ? reinterpret_cast<const std::uint8_t*>(line.Encoded.data())
                       : line.Writing.data()) +
      line.Written;
  const std::size_t size = line.WritingSize - line.Written;
  const ssize_t n = line.Kind == LineKind::Socket
                        ? send(line.Fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                        : write(line.Fd, data, size);
  if (n > 0) {
    line.Written += static_cast<std::size_t>(n);
    line.WrittenEver += static_cast<std::uint64_t>(n);
    return true;
  }
  return n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Takes up to room waiting bytes off the wire as the next batch (none when room is 0); on a
// translated line the replies due go first and the batch is encoded for the caller: UTF-8,
// then telnet. The caller holds line.Taking.
void TakeOffWire(DescriptorLine& line, std::size_t room) {
  line.Written = 0;
  const std::size_t taken = WireTake(line.Wire, line.Writing.data(), room);
  if (!line.Translated) {
    line.WritingSize = taken;
    return;
  }
  line.Encoded.clear();
  if (line.RepliesWaiting.load()) {
    const std::lock_guard<std::mutex> replies(line.RepliesLock);
    line.Encoded.append(line.Replies);
    line.Replies.clear();
    line.RepliesWaiting.store(false);
  }
  const std::uint8_t* bytes = line.Writing.data();
  std::size_t count = taken;
  if (line.Encoder.Charset == CallerCharset::Utf8) {
    line.Utf8.clear();
    EncodeForCaller(line.Encoder, bytes, count, line.Utf8);
    bytes = reinterpret_cast<const std::uint8_t*>(line.Utf8.data());
    count = line.Utf8.size();
  }
  if (line.Telnet) {
    TelnetSend(line.Session, bytes, count, line.Encoded);
  } else {
    line.Encoded.append(reinterpret_cast<const char*>(bytes), count);
  }
  line.WritingSize = line.Encoded.size();
}

// The door is about to sleep: it sends what waits on the wire itself, sparing the service
// thread a wake-up. Whatever it cannot finish at once (the service thread is writing, the
// descriptor is full or failed, the transmitter waits for room it made) is left to the service
// thread, woken for it. Where the door could do nothing at all (the service thread's batch
// still waits for the descriptor, or the kernel's queue is at the line's bound), the service
// thread already waits for the room itself: it is woken only from a part batch's gathering
// (or an idle sleep), so that a line the caller holds back costs neither side a wake-up.
void LineFlushWire(void* context) {
  auto& line = *static_cast<DescriptorLine*>(context);
  WireRing& wire = line.Wire;
  bool leftOver = true;
  bool nothingDone = false;
  if (std::unique_lock<std::mutex> taking(line.Taking, std::try_to_lock); taking.owns_lock()) {
    if (line.Fd >= 0 && line.Written == line.WritingSize) {
      line.Written = 0;
      line.WritingSize = 0;
      const std::uint32_t waiting = wire.Head.load(std::memory_order_acquire) - wire.Tail.load();
      const std::size_t room = waiting == 0 ? 0 : QueueRoom(line, waiting);
      if (room > 0 || line.RepliesWaiting.load()) {
        TakeOffWire(line, room);
      }
      const bool failed = line.WritingSize != 0 && !WriteSome(line);
      leftOver = failed || line.Written < line.WritingSize || WireTransmitterHeld(wire) ||
                 wire.Head.load() != wire.Tail.load();
      nothingDone = !failed && line.WritingSize == 0 && waiting > 0;
    } else {
      nothingDone = line.Fd >= 0;
    }
  }
  if (nothingDone) {
    if (WireRequestFlush(wire)) {
      WakeOutput(line);
    }
  } else if (leftOver) {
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

// The caller's bytes as the UART side is to see them: on a telnet line its data bytes (the
// answers due are queued for the writing side, which is woken for them), in code page 437
// for a UTF-8 caller. The caller holds line.Reading.
std::string_view FromCaller(DescriptorLine& line, std::size_t size) {
  std::string_view data(reinterpret_cast<const char*>(line.Chunk.data()), size);
  if (!line.Translated) {
    return data;
  }
  if (line.Telnet) {
    line.TelnetData.clear();
    line.Answers.clear();
    TelnetReceive(line.Session, line.Chunk.data(), size, line.TelnetData, line.Answers);
    if (!line.Answers.empty()) {
      {
        const std::lock_guard<std::mutex> replies(line.RepliesLock);
        line.Replies.append(line.Answers);
        line.RepliesWaiting.store(true);
      }
      WakeOutput(line);
    }
    data = line.TelnetData;
  }
  if (line.Decoder.Charset == CallerCharset::Utf8) {
    line.Decoded.clear();
    DecodeFromCaller(line.Decoder, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                     line.Decoded);
    data = line.Decoded;
  }
  return data;
}

int LineInputFd(void* context) {
  auto& line = *static_cast<DescriptorLine*>(context);
  line.DoorSleep.store(DescriptorLine::DoorBlind, std::memory_order_seq_cst);
  const int fd = line.WatchFd.load(std::memory_order_seq_cst);
  if (fd >= 0) {
    line.DoorSleep.store(DescriptorLine::DoorLooks, std::memory_order_seq_cst);
  }
  return fd;
}

// The door, asleep, saw the descriptor readable: it reads and hands the bytes over itself, and
// an end of file or an error it reads is a loss, as the service thread's would be. Whatever it
// cannot do at once (the service thread is reading, reading is paused) is the service
// thread's.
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
  const ssize_t n = ReadSome(line, line.Chunk);
  if (n <= 0) {
    // End of file or an error: the far end is gone, found here as the service thread would.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      DisableInterrupts();
      MarkLost(line, *line.Uart);
      EnableInterrupts();
      SignalEvent();
    }
    return;
  }
  const std::string_view data = FromCaller(line, static_cast<std::size_t>(n));
  if (data.empty()) {
    return;
  }
  DisableInterrupts();
  if (!line.Lost) {
    HandOver(line, *line.Uart, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  EnableInterrupts();
}

// Where the line stands, as the service thread sees it.
enum class Loss : std::uint8_t {
  None,   // the line is up
  Found,  // this thread found the far end gone (an end, an error); the UART side is yet to know
  Lost,   // the UART side holds the line lost (told from here, or found there)
};

// What the service thread keeps from one round to the next.
struct ServiceState {
  Loss LineLoss = Loss::None;
  int Watching = -1;          // the descriptor last offered to the door to watch
  unsigned DropsApplied = 0;  // the drops of DTR acted on
  bool Control = true;        // the UART side's wishes are to be read (the first round reads them)
  std::int64_t GatherDeadline = 0;  // when a part batch that gathers goes out anyway; 0: none
  // The UART side's state as the last exchange found it.
  bool ReadPaused = false;
  bool Flushing = false;
  std::int64_t FlushDeadline = 0;
  std::int64_t DrainLookUs = DrainLookMinUs;  // the next look at a draining queue of unknown speed
};

// What one round's steps hand on to the next ones.
struct Round {
  bool Gathering = false;  // a part batch gathers on the wire
  bool Draining = false;   // bytes wait on the wire for the kernel's queue to drain
  bool ModemChanged = false;
  bool WantDtr = true;
  bool WantRts = true;
  unsigned Drops = 0;
  bool WritePending = false;  // part of the batch waits for the descriptor to take it
  bool WroteWhole = false;    // a batch went out whole: more may wait on the wire
};

void FindLoss(ServiceState& state) {
  if (state.LineLoss == Loss::None) {
    state.LineLoss = Loss::Found;
  }
}

// Takes the next batch off the wire once the last one is out. A part batch may gather while
// the door goes on writing, up to GatherMs: the door asks for it at once when it is about to
// sleep or when a batch waits. A batch waits on the wire while the kernel's queue is at the
// line's bound.
void TakeBatch(DescriptorLine& line, ServiceState& state, Round& round) {
  WireRing& wire = line.Wire;
  const std::lock_guard<std::mutex> taking(line.Taking);
  if (line.Written != line.WritingSize) {
    return;
  }
  line.Written = 0;
  line.WritingSize = 0;
  if (state.LineLoss == Loss::Lost) {
    return;
  }
  const std::uint32_t waiting = wire.Head.load(std::memory_order_acquire) - wire.Tail.load();
  const bool replies = line.RepliesWaiting.load();
  if (waiting > 0 && waiting < wire.BatchAt && !wire.FlushRequested.load() && !state.Flushing &&
      !replies) {
    const std::int64_t now = MonotonicMs();
    if (state.GatherDeadline == 0) {
      state.GatherDeadline = now + GatherMs;
    }
    if (now < state.GatherDeadline) {
      round.Gathering = true;
      return;
    }
  }
  std::size_t room = line.Writing.size();
  if (waiting > 0) {
    room = QueueRoom(line, waiting);
    round.Draining = room == 0;
    if (round.Draining && !replies) {
      return;
    }
    state.DrainLookUs = DrainLookMinUs;
  }
  wire.FlushRequested.store(false);
  state.GatherDeadline = 0;
  TakeOffWire(line, room);
}

// How long the thread may sleep while the kernel's queue drains, in microseconds: until about
// half of its bound has gone at the line's speed, or, at a speed not known, a look that backs
// off.
std::int64_t DrainWaitUs(const DescriptorLine& line, ServiceState& state) {
  if (line.BytesPerSecond != 0) {
    const std::int64_t us = std::int64_t{line.QueueLimit} / 2 * 1000000 / line.BytesPerSecond;
    return std::clamp<std::int64_t>(us, DrainLookMinUs, 1000000);
  }
  const std::int64_t us = state.DrainLookUs;
  state.DrainLookUs = std::min(us * 2, DrainLookMaxUs);
  return us;
}

// Takes the machine lock only when there is something for the UART side or it has something
// for this thread: a loss found here, a transmitter that waits for the room just made, the
// UART side's wishes (modem outputs, reading resumed, the line let go).
void ExchangeWithUart(DescriptorLine& line, ServiceState& state, Round& round) {
  // A transmitter held by a wire that is still full waits on: letting it go would only find
  // the wire full again, and wake the door for nothing.
  const bool held = WireTransmitterMayGoOn(line.Wire);
  state.Control = line.ControlChanged.exchange(false) || state.Control;
  round.Drops = state.DropsApplied;
  if (state.LineLoss != Loss::Found && !held && !state.Control) {
    return;
  }
  bool news = false;
  DisableInterrupts();
  Uart8250& uart = *line.Uart;
  if (state.LineLoss == Loss::Found && !line.Lost) {
    MarkLost(line, uart);
    news = true;
  }
  if (held && !line.Lost) {
    UartTransmitReady(uart);  // the transmitter goes on
    news = true;
  }
  round.WantDtr = line.WantDtr;
  round.WantRts = line.WantRts;
  round.ModemChanged = line.ModemOutputsChanged;
  line.ModemOutputsChanged = false;
  round.Drops = line.DtrDrops;
  state.ReadPaused = line.ReadPaused;
  state.Flushing = line.Flushing;
  state.FlushDeadline = line.FlushDeadline;
  if (line.Lost) {
    state.LineLoss = Loss::Lost;
  }
  EnableInterrupts();
  state.Control = false;
  if (news) {
    SignalEvent();
  }
}

// Acts on the modem outputs and writes as much of the batch as the descriptor takes now;
// once the line is lost, what waits is dropped (nothing more can reach the caller). Returns
// false when the line is let go: its last bytes went out, or cannot, or the time for them is
// up.
bool Write(DescriptorLine& line, ServiceState& state, Round& round) {
  WireRing& wire = line.Wire;
  const std::lock_guard<std::mutex> taking(line.Taking);
  if (state.LineLoss == Loss::Lost) {
    wire.Tail.store(wire.Head.load());
    line.WritingSize = 0;
    line.Written = 0;
  }
  if (state.Flushing) {
    const bool allOut = line.Written == line.WritingSize && wire.Head.load() == wire.Tail.load();
    if (allOut || state.LineLoss == Loss::Lost || MonotonicMs() >= state.FlushDeadline) {
      return false;
    }
  }
  if (round.ModemChanged) {
    ApplyModemOutputs(line, round.Drops != state.DropsApplied, round.WantDtr, round.WantRts);
    state.DropsApplied = round.Drops;
  }
  if (line.Fd < 0) {
    FindLoss(state);
  }
  if (state.LineLoss != Loss::None) {
    line.WritingSize = 0;
    line.Written = 0;
  } else if (line.Written < line.WritingSize && !WriteSome(line)) {
    FindLoss(state);
  }
  round.WritePending = line.Written < line.WritingSize;
  round.WroteWhole = line.WritingSize != 0 && !round.WritePending;
  return true;
}

// Offers the door the descriptor to watch while it sleeps, then sleeps in poll() until the
// descriptor or the UART side has news, a gathering batch is due or the time for the last
// bytes is up. With the batch out whole, more may wait on the wire: it looks, but does not
// sleep; a loss still to be told is told at once. Returns the descriptor's events.
short Sleep(DescriptorLine& line, ServiceState& state, const Round& round) {
  const bool up = state.LineLoss == Loss::None && line.Fd >= 0;
  const int watch = up && !state.ReadPaused ? line.Fd : -1;
  if (watch != state.Watching) {
    line.WatchFd.store(watch, std::memory_order_seq_cst);
    state.Watching = watch;
  }
  bool again = round.WroteWhole || state.LineLoss == Loss::Found || line.ControlChanged.load() ||
               line.RepliesWaiting.load();
  // The door reads the caller's bytes itself while it sleeps (and looks before it sleeps
  // again). So while no batch waits for the descriptor, this thread leaves them to the door and
  // watches only for the line's end (a hang-up, an error, the far end's shutdown): a page's
  // Enter then wakes the door alone. While a batch is written or waits for the queue, and while
  // the door sleeps without the descriptor, this thread reads them too, so that an XOFF or a
  // Ctrl-K is seen at once however the door is kept busy (a part batch gathers GatherMs at
  // most).
  bool leaveToDoor = false;
  if (!again && state.LineLoss == Loss::None && !round.WritePending && !round.Draining) {
    again = !WireTakerMaySleep(line.Wire, round.Gathering);
    leaveToDoor = !again && watch >= 0 &&
                  line.DoorSleep.load(std::memory_order_seq_cst) == DescriptorLine::DoorLooks;
  }
  // The BBS hangs the caller up with SIGHUP, whatever the line: the hang-up descriptor is
  // watched while the line is up.
  std::array<pollfd, 3> fds{pollfd{line.WakeFd, POLLIN, 0}, pollfd{line.HangupFd, POLLIN, 0},
                            pollfd{line.Fd, 0, 0}};
  nfds_t count = state.LineLoss == Loss::None ? 2 : 1;
  if (up) {
    const bool read = !state.ReadPaused && !leaveToDoor;
    fds[2].events =
        static_cast<short>(POLLRDHUP | (read ? POLLIN : 0) | (round.WritePending ? POLLOUT : 0));
    count = 3;
  }
  std::int64_t timeoutUs = again ? 0 : -1;  // -1: until something comes
  if (!again) {
    std::int64_t until = state.Flushing ? state.FlushDeadline : 0;
    if (round.Gathering && (until == 0 || state.GatherDeadline < until)) {
      until = state.GatherDeadline;
    }
    if (until != 0) {
      const std::int64_t left = until - MonotonicMs();
      timeoutUs = left > 0 ? left * 1000 : 0;
    }
    if (round.Draining && state.LineLoss == Loss::None) {
      // The bytes on the wire wait for the queue, not for the UART: no wake-up for them.
      const std::int64_t drain = DrainWaitUs(line, state);
      timeoutUs = timeoutUs < 0 ? drain : std::min(timeoutUs, drain);
    }
  }
  timespec wait{timeoutUs / 1000000, static_cast<long>(timeoutUs % 1000000) * 1000};
  const int ready = ppoll(fds.data(), count, timeoutUs < 0 ? nullptr : &wait, nullptr);
  WireTakerAwake(line.Wire);
  if (ready < 0 && errno != EINTR) {
    FindLoss(state);
  }
  if ((fds[0].revents & POLLIN) != 0) {
    TakeWake(line.WakeFd);
  }
  if (HangupReceived()) {
    FindLoss(state);  // a lost carrier, as if the far end had gone
  }
  if (count == 3 && (fds[2].revents & POLLNVAL) != 0) {
    FindLoss(state);
  }
  return count == 3 ? fds[2].revents : 0;
}

// The descriptor is readable or reports an end: reads what it holds and hands it to the UART
// side at once, or finds the far end gone. End of file: the other end closed. EIO: the other
// side of a terminal went away. Nothing to read yet is a loss only with a hang-up reported.
void Read(DescriptorLine& line, ServiceState& state, short events) {
  if (state.LineLoss != Loss::None || state.ReadPaused ||
      (events & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) == 0) {
    return;
  }
  std::unique_lock<std::mutex> reading(line.Reading);
  const ssize_t n = ReadSome(line, line.Chunk);
  if (n > 0) {
    const std::string_view data = FromCaller(line, static_cast<std::size_t>(n));
    if (data.empty()) {
      return;  // telnet's own bytes, nothing for the door
    }
    DisableInterrupts();
    if (!line.Lost) {
      HandOver(line, *line.Uart, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    state.ReadPaused = line.ReadPaused;
    EnableInterrupts();
    reading.unlock();
    SignalEvent();
    return;
  }
  reading.unlock();
  const bool nothingYet = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  if (!nothingYet || (events & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    FindLoss(state);
  }
}

// Output goes from the UART's buffered wire to the descriptor without the machine lock; the
// caller's bytes go from the descriptor to the UART side as they come.
void ServiceLoop(DescriptorLine* linePtr) {
  DescriptorLine& line = *linePtr;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGPIPE);  // a peer that has gone gives EPIPE, never a death
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  ServiceState state;
  for (;;) {
    Round round;
    TakeBatch(line, state, round);
    ExchangeWithUart(line, state, round);
    if (!Write(line, state, round)) {
      return;
    }
    const short events = Sleep(line, state, round);
    Read(line, state, events);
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
      UartSetModemInputs(*line.Uart, line.Dcd, line.Cts);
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
    if (line.SavedNoDelay >= 0) {
      setsockopt(line.Fd, IPPROTO_TCP, TCP_NODELAY, &line.SavedNoDelay, sizeof line.SavedNoDelay);
    }
    if (line.SavedOobInline >= 0) {
      setsockopt(line.Fd, SOL_SOCKET, SO_OOBINLINE, &line.SavedOobInline,
                 sizeof line.SavedOobInline);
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
  TelnetClose(line.Session);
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
  UartAttachLine(*line.Uart, LineBackend{});
  EnableInterrupts();
  CloseLineFds(line);
  return true;
}

// A line's speed in bytes a second as its termios gives it (ten bits a byte); 0 when unknown.
std::uint32_t SpeedBytesPerSecond(const termios& settings) {
  struct Speed {
    speed_t Code;
    std::uint32_t Bits;
  };
  static constexpr std::array<Speed, 30> speeds{{
      {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
      {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
      {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
      {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
      {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
      {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
      {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
      {B3500000, 3500000}, {B4000000, 4000000},
  }};
  const speed_t code = cfgetospeed(&settings);
  for (const Speed& speed : speeds) {
    if (speed.Code == code) {
      return speed.Bits / 10;
    }
  }
  return 0;
}

// How much output may wait beyond the UART on this line (see HeldMs): the wire's capacity and
// the bound of the kernel's queue.
void SetOutputBound(DescriptorLine& line) {
  std::uint32_t wire = WireRing::Size;
  if (line.Kind == LineKind::SerialPort && line.SavedTermiosValid) {
    line.BytesPerSecond = SpeedBytesPerSecond(line.SavedTermios);
  }
  if (line.BytesPerSecond != 0) {
    const auto held = static_cast<std::uint32_t>(std::max<std::int64_t>(
        std::int64_t{line.BytesPerSecond} * HeldMs / 1000, std::int64_t{LeastHeld} * 2));
    wire = std::min(held / 2, WireRing::Size);
    line.QueueLimit = std::max(held - wire, LeastHeld);
  } else if (line.Kind == LineKind::Socket || line.Kind == LineKind::SerialPort) {
    line.QueueLimit = QueueFirst;
  }
  WireSetCapacity(line.Wire, wire);
}

// Finds the descriptor that backing names: fd:N inherited from the BBS, or a path opened here.
bool OpenBacking(DescriptorLine& line, std::string& message) {
  int fd = -1;
  std::string named = line.Backing;
  constexpr std::string_view telnet = "telnet:";
  if (named.compare(0, telnet.size(), telnet) == 0) {
    line.Telnet = true;
    named.erase(0, telnet.size());
  }
  if (ParseInheritedFd(named, fd)) {
    if (fcntl(fd, F_GETFL) < 0) {
      message = Describe(line.Com, line.Backing, "cannot use", errno);
      return false;
    }
  } else {
    fd = open(named.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      message = Describe(line.Com, line.Backing, "cannot open", errno);
      return false;
    }
    line.OwnsFd = true;
  }
  line.Fd = fd;
  return true;
}

// What kind of line the descriptor is, and what it is (for DescriptorIsLine). A terminal is
// put in raw mode, its settings kept for the way back; a serial port's modem lines are read.
bool PrepareDescriptor(DescriptorLine& line, std::string& message) {
  const int fd = line.Fd;
  struct stat identity {};
  if (fstat(fd, &identity) == 0) {
    line.Device = identity.st_dev;
    line.Inode = identity.st_ino;
    line.SpecialDevice = identity.st_rdev;
  }
  if (isatty(fd) != 0) {
    int bits = 0;
    line.Kind = ioctl(fd, TIOCMGET, &bits) == 0 ? LineKind::SerialPort : LineKind::Terminal;
    if (tcgetattr(fd, &line.SavedTermios) == 0) {
      line.SavedTermiosValid = true;
      const termios raw = RawSettings(line.SavedTermios);
      if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        message = Describe(line.Com, line.Backing, "cannot set raw mode on", errno);
        line.SavedTermiosValid = false;
        return false;
      }
    }
    if (line.Kind == LineKind::SerialPort) {
      line.Dcd = (bits & TIOCM_CD) != 0;
      line.Cts = (bits & TIOCM_CTS) != 0;
      line.WantDtr = (bits & TIOCM_DTR) != 0;
      line.WantRts = (bits & TIOCM_RTS) != 0;
    }
  } else if (S_ISSOCK(identity.st_mode)) {
    line.Kind = LineKind::Socket;
    // The line sends its own batches (see GatherMs); the kernel holding back a small segment
    // until the last one is acknowledged would cost a page a delayed acknowledgement.
    int old = 0;
    socklen_t size = sizeof old;
    const int on = 1;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &old, &size) == 0 && old == 0 &&
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) {
      line.SavedNoDelay = old;
    }
  }
  SetOutputBound(line);
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
    line.SavedFlags = flags;
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  line.WakeFd = OpenWakeFd();
  line.HangupFd = HangupFd();
  if (line.WakeFd < 0) {
    message = Describe(line.Com, line.Backing, "cannot serve", errno);
    return false;
  }
  return true;
}

// What stands between the descriptor and the wire side: the caller's character set, and on a
// telnet line the session, whose opening is the first thing the caller gets. A client's Synch
// sends its IAC DM as urgent data: SO_OOBINLINE keeps it in the stream (given back at close).
bool PrepareTranslation(DescriptorLine& line, CallerCharset charset, std::string& message) {
  line.Encoder.Charset = charset;
  line.Decoder.Charset = charset;
  const bool utf8 = charset == CallerCharset::Utf8;
  line.Translated = line.Telnet || utf8;
  line.Expansion = utf8 ? 3 : (line.Telnet ? 2 : 1);
  if (!line.Telnet) {
    return true;
  }
  if (line.Kind == LineKind::Socket) {
    int old = 0;
    socklen_t size = sizeof old;
    const int on = 1;
    if (getsockopt(line.Fd, SOL_SOCKET, SO_OOBINLINE, &old, &size) == 0 && old == 0 &&
        setsockopt(line.Fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) == 0) {
      line.SavedOobInline = old;
    }
  }
  if (!TelnetOpen(line.Session)) {
    message = Describe(line.Com, line.Backing, "cannot speak telnet on", ENOMEM);
    return false;
  }
  TelnetStart(line.Session, line.Replies);
  line.RepliesWaiting.store(true);
  return true;
}

// The UART the line is handed to, before it first uses the line: its modem inputs and
// outputs as the descriptor has them.
void LineAttached(void* context, Uart8250& uart) {
  DescriptorLine& line = *static_cast<DescriptorLine*>(context);
  line.Uart = &uart;
  UartSetModemInputs(uart, line.Dcd, line.Cts);
  if (line.Kind == LineKind::SerialPort) {
    // The UART's outputs start as the BBS left the port's DTR and RTS.
    uart.Mcr = static_cast<std::uint8_t>((uart.Mcr & ~(McrDtr | McrRts)) |
                                         (line.WantDtr ? McrDtr : 0) | (line.WantRts ? McrRts : 0));
  } else {
    line.WantDtr = (uart.Mcr & McrDtr) != 0;
    line.WantRts = (uart.Mcr & McrRts) != 0;
  }
}

// Puts the line behind the COM port's UART: its modem inputs, its buffered wire and the
// callbacks the UART calls.
void AttachToUart(DescriptorLine& line) {
  DisableInterrupts();
  LineBackend backend;
  backend.Attached = LineAttached;
  backend.Context = &line;
  backend.Transmit = LineTransmit;
  backend.TransmitStarted = LineTransmitStarted;
  backend.FlushWire = LineFlushWire;
  backend.InputFd = LineInputFd;
  backend.ReadInput = LineReadInput;
  backend.Receive = LineReceive;
  backend.ModemControl = LineModemControl;
  // The UART's modem inputs are kept up to date by this side (a hang-up by SIGHUP too, see
  // Sleep): a status read needs no call.
  UartSetWire(AttachComLine(line.Com, backend), &line.Wire);
  EnableInterrupts();
}

// The service thread, and for a serial port the thread that waits for its modem lines.
void StartThreads(DescriptorLine& line) {
  line.Service = std::thread(ServiceLoop, &line);
  if (line.Kind == LineKind::SerialPort) {
    static const bool installed = [] {
      struct sigaction action {};
      sigemptyset(&action.sa_mask);
      action.sa_handler = OnWakeWatchSignal;  // no SA_RESTART: the wait returns EINTR
      sigaction(WakeWatchSignal, &action, nullptr);
      return true;
    }();
    (void)installed;
    line.ModemWatch = std::thread(ModemWatchLoop, &line);
  }
}

// Lets a connected line go, if there is one.
void ForgetLine(std::unique_ptr<DescriptorLine>& line) {
  if (!line) {
    return;
  }
  if (DisconnectLine(*line)) {
    line.reset();
  } else {
    (void)line.release();  // its thread still runs; the process is ending
  }
}

}  // namespace

bool DescriptorConnect(int comNumber, const std::string& backing, CallerCharset charset,
                       std::string& message) {
  if (comNumber < 1 || comNumber > 4) {
    message = "COM" + std::to_string(comNumber) + ": no such port (COM1 to COM4 only)";
    return false;
  }
  ForgetLine(lines[comNumber - 1]);
  auto line = std::make_unique<DescriptorLine>();
  line->Com = comNumber;
  line->Backing = backing;
  if (!OpenBacking(*line, message)) {
    return false;
  }
  if (!PrepareDescriptor(*line, message) || !PrepareTranslation(*line, charset, message)) {
    CloseLineFds(*line);
    return false;
  }
  AttachToUart(*line);
  StartThreads(*line);
  lines[comNumber - 1] = std::move(line);
  return true;
}

void DescriptorDisconnectAll() {
  for (auto& line : lines) {
    ForgetLine(line);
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
