// What drawing the local screen costs the door: a frame after one scrolled line, a frame in
// which every cell changed, and a present with nothing new. The screen is drawn on a
// pseudo-terminal whose other side a thread drains; bytes sent per frame are reported.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/local/console.h"
#include "platform/local/terminal.h"

namespace {

using namespace tavlin::pc;

class DrawnOnPty {
 public:
  DrawnOnPty() : savedInput_(dup(STDIN_FILENO)), savedOutput_(dup(STDOUT_FILENO)) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    openpty(&master_, &slave_, nullptr, nullptr, &size);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    drain_ = std::thread([this] {
      char buffer[65536];
      while (!stop_.load()) {
        pollfd wait{master_, POLLIN, 0};
        if (poll(&wait, 1, 10) > 0) {
          const ssize_t got = read(master_, buffer, sizeof buffer);
          if (got <= 0) {
            return;
          }
          bytes_.fetch_add(static_cast<std::uint64_t>(got));
        }
      }
    });
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    ResetConsole();
    StartLocalTerminal();
  }
  ~DrawnOnPty() {
    StopLocalTerminal();
    dup2(savedInput_, STDIN_FILENO);
    dup2(savedOutput_, STDOUT_FILENO);
    close(savedInput_);
    close(savedOutput_);
    stop_.store(true);
    drain_.join();
    close(master_);
    close(slave_);
  }
  DrawnOnPty(const DrawnOnPty&) = delete;
  DrawnOnPty& operator=(const DrawnOnPty&) = delete;

  std::uint64_t Bytes() const { return bytes_.load(); }

 private:
  int savedInput_;
  int savedOutput_;
  int master_ = -1;
  int slave_ = -1;
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
};

// Once the last frame has reached the terminal: the bytes each frame cost.
void ReportBytesPerFrame(benchmark::State& state, const DrawnOnPty& terminal,
                         std::uint64_t before) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  state.counters["bytes_per_frame"] =
      static_cast<double>(terminal.Bytes() - before) / static_cast<double>(state.iterations());
}

// Frames are drawn at most every 20 ms; the pause lets each timed present draw one.
void WaitForFrameSlot(benchmark::State& state) {
  state.PauseTiming();
  std::this_thread::sleep_for(std::chrono::milliseconds(21));
  state.ResumeTiming();
}

void PresentAfterScrolledLine(benchmark::State& state) {
  DrawnOnPty terminal;
  SetWindow(1, 1, 80, 23);
  std::uint64_t line = 0;
  const std::uint64_t before = terminal.Bytes();
  for (auto _ : state) {
    state.PauseTiming();
    ConsoleWrite("Line " + std::to_string(++line) +
                 " of a bulletin streaming past the sysop's eyes, with some text.");
    ConsoleWriteLine();
    state.ResumeTiming();
    WaitForFrameSlot(state);
    PresentConsole();
  }
  ReportBytesPerFrame(state, terminal, before);
}
BENCHMARK(PresentAfterScrolledLine)->Iterations(200)->Unit(benchmark::kMicrosecond);

void PresentEveryCellChanged(benchmark::State& state) {
  DrawnOnPty terminal;
  int colour = 0;
  const std::uint64_t before = terminal.Bytes();
  for (auto _ : state) {
    state.PauseTiming();
    colour = (colour + 1) % 16;
    TextColour(colour);
    TextBackground((colour + 3) % 8);
    GotoXY(1, 1);
    ConsoleWrite(std::string(80 * 25 - 1, static_cast<char>(0xB0 + colour % 3)));
    state.ResumeTiming();
    WaitForFrameSlot(state);
    PresentConsole();
  }
  ReportBytesPerFrame(state, terminal, before);
}
BENCHMARK(PresentEveryCellChanged)->Iterations(100)->Unit(benchmark::kMicrosecond);

void PresentNothingChanged(benchmark::State& state) {
  DrawnOnPty terminal;
  for (auto _ : state) {
    PresentConsole();
  }
}
BENCHMARK(PresentNothingChanged);

// A bulletin streaming into the console as fast as the door can write, with a present at
// every line as the waits would make: the frame interval keeps most of them free.
void StreamWithPresentPerLine(benchmark::State& state) {
  DrawnOnPty terminal;
  SetWindow(1, 1, 80, 23);
  const std::string text(70, 'x');
  for (auto _ : state) {
    ConsoleWrite(text);
    ConsoleWriteLine();
    PresentConsole();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(StreamWithPresentPerLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
