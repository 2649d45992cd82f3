// The caller's line on a pseudo-terminal, each figure beside its reference in the same run.
//
//   SendTextToPty  bytes per second from PortSendText to a pty whose other end reads as fast
//                  as it can; CatToPty: cat of the same bytes into the same kind of pty.
//   IdleOnPty      the port open on a pty and the main line waiting for input for
//                  TAVLIN_IDLE_SECONDS (default 60): CPU seconds of the whole process, beside a
//                  process blocked in a plain read of a pty for the same time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "door/door_state.h"
#include "door/serial.h"
#include "platform/line/com_lines.h"
#include "platform/machine/pc.h"

namespace {

constexpr std::size_t TotalBytes = std::size_t{20} * 1000 * 1000;

struct Pty {
  int Master = -1;
  std::string SlavePath;
};

Pty OpenPty() {
  Pty pty;
  pty.Master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(pty.Master);
  unlockpt(pty.Master);
  pty.SlavePath = ptsname(pty.Master);
  return pty;
}

// The door's COM1 on the slave of `pty`, opened as the start-up does. False (with the reason
// given to the benchmark) when the line does not connect.
bool OpenDoorLineOn(const Pty& pty, benchmark::State& state) {
  setenv("TAVLIN_COM1", pty.SlavePath.c_str(), 1);
  tavlin::Door = tavlin::DoorState{};
  std::string message;
  if (!tavlin::pc::ConnectComLine(1, message)) {
    state.SkipWithError(message.c_str());
    return false;
  }
  tavlin::PortOpen(1);
  return true;
}

// Reads the master until `size` bytes came or it closed.
std::size_t Drain(int master, std::size_t size) {
  std::vector<char> buffer(1 << 16);
  std::size_t total = 0;
  while (total < size) {
    const ssize_t n = read(master, buffer.data(), buffer.size());
    if (n <= 0) {
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  return total;
}

const std::string& Payload() {
  static const std::string payload = [] {
    std::string text;
    text.reserve(TotalBytes);
    const std::string line =
        "The quick brown fox jumps over the lazy dog, and the sysop reads the bulletins.\r\n";
    while (text.size() < TotalBytes) {
      text += line;
    }
    text.resize(TotalBytes);
    return text;
  }();
  return payload;
}

void SendTextToPty(benchmark::State& state) {
  Pty pty = OpenPty();
  if (!OpenDoorLineOn(pty, state)) {
    return;
  }
  const std::string& payload = Payload();
  for (auto _ : state) {
    std::size_t got = 0;
    std::thread reader([&] { got = Drain(pty.Master, payload.size()); });
    for (std::size_t at = 0; at < payload.size(); at += 255) {
      tavlin::PortSendText(std::string_view(payload).substr(at, 255));
    }
    tavlin::PortDrainSend();
    reader.join();
    if (got != payload.size()) {
      state.SkipWithError("bytes lost");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
  tavlin::PortClose();
  tavlin::pc::DisconnectComLines();
  close(pty.Master);
}
BENCHMARK(SendTextToPty)->Unit(benchmark::kMillisecond)->UseRealTime();

void CatToPty(benchmark::State& state) {
  const std::string file = "/tmp/tavlin-serial-bench-payload";
  {
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(Payload().data(), 1, Payload().size(), out);
    std::fclose(out);
  }
  Pty pty = OpenPty();
  // Held open for the whole run, so the master never reads as hung up between two cats.
  const int slave = open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  const std::string command = "cat " + file + " > " + pty.SlavePath;
  for (auto _ : state) {
    std::size_t got = 0;
    std::thread reader([&] { got = Drain(pty.Master, Payload().size()); });
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cat failed");
    }
    reader.join();
    if (got != Payload().size()) {
      state.SkipWithError("bytes lost");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Payload().size()));
  close(slave);
  close(pty.Master);
  unlink(file.c_str());
}
BENCHMARK(CatToPty)->Unit(benchmark::kMillisecond)->UseRealTime();

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int IdleSeconds() {
  const char* text = std::getenv("TAVLIN_IDLE_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 60;
  return seconds > 0 ? seconds : 60;
}

void IdleOnPty(benchmark::State& state) {
  const int seconds = IdleSeconds();
  for (auto _ : state) {
    // The reference: a process blocked in a plain read of its own pty for the same time.
    Pty reference = OpenPty();
    const pid_t child = fork();
    if (child == 0) {
      const int slave = open(reference.SlavePath.c_str(), O_RDWR | O_NOCTTY);
      char byte = 0;
      ssize_t ignored = read(slave, &byte, 1);
      (void)ignored;
      _exit(0);
    }

    Pty pty = OpenPty();
    if (!OpenDoorLineOn(pty, state)) {
      return;
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    // The caller types one key after the idle time; until then the main line waits.
    std::thread caller([&] {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      ssize_t ignored = write(pty.Master, "k", 1);
      (void)ignored;
      ignored = write(reference.Master, "k\n", 2);
      (void)ignored;
    });
    const std::uint8_t key = tavlin::PortReadByte();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    caller.join();
    rusage childUsage{};
    int status = 0;
    wait4(child, &status, 0, &childUsage);
    tavlin::PortClose();
    tavlin::pc::DisconnectComLines();
    close(pty.Master);
    close(reference.Master);
    if (key != 'k') {
      state.SkipWithError("the wait did not end with the caller's key");
      return;
    }
    state.SetIterationTime(wall);
    state.counters["door_cpu_s"] = CpuSeconds(after) - CpuSeconds(before);
    state.counters["blocked_read_cpu_s"] = CpuSeconds(childUsage);
    state.counters["idle_s"] = wall;
  }
}
BENCHMARK(IdleOnPty)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
