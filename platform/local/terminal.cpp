#include "platform/local/terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/host/descriptors.h"
#include "platform/host/events.h"
#include "platform/host/exit.h"
#include "platform/line/descriptor_line.h"
#include "platform/local/console.h"
#include "platform/local/key_decoder.h"
#include "platform/machine/cp437.h"
#include "platform/machine/pc.h"

namespace tavlin::pc {
namespace {

// A lone ESC is the Escape key when nothing follows it within this time.
constexpr int EscapeWaitMs = 50;
// A screen streaming text is drawn at most this often; the last frame always follows.
constexpr std::int64_t PresentIntervalMs = 20;
// The reader stops taking bytes while this many keys wait unread (a scripted input is
// read as the door consumes it, not all at once).
constexpr std::size_t KeyBufferLimit = 256;

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// --- The keyboard reader: one thread reading the local keyboard's bytes. ---

struct KeyboardReader {
  std::thread Thread;
  int KickFd = -1;  // eventfd: stop, or a new present deadline
  std::atomic<bool> Stop{false};
  std::atomic<std::int64_t> PresentDueMs{0};  // steady ms; 0 when no frame is owed
};

KeyboardReader reader;

void Kick() {
  PostWake(reader.KickFd);
}

void Deliver(DecodedKeys& keys) {
  PushKeys(keys.Keys);
  keys.Keys.clear();
  if (keys.BreakRequested) {
    keys.BreakRequested = false;
    RequestBreak();
  }
}

void ReadKeyboard(int fd) {
  KeyDecoder decoder;
  DecodedKeys keys;
  std::int64_t escapeDeadline = 0;
  std::array<char, 256> buffer{};
  while (!reader.Stop.load()) {
    const std::int64_t now = SteadyMs();
    const std::int64_t due = reader.PresentDueMs.load();
    const std::int64_t untilDue = due == 0 ? -1 : (due > now ? due - now : 0);
    // While the door leaves its keys unread, the input waits where it is.
    const bool room = fd < 0 || WaitForKeyRoom(KeyBufferLimit, reader.Stop, untilDue);
    if (reader.Stop.load()) {
      break;
    }
    std::int64_t timeout = untilDue;
    if (room && KeyDecoderPending(decoder)) {
      const std::int64_t untilEscape = escapeDeadline > now ? escapeDeadline - now : 0;
      timeout = timeout < 0 ? untilEscape : std::min(timeout, untilEscape);
    }
    std::array<pollfd, 2> watch{pollfd{reader.KickFd, POLLIN, 0}, pollfd{fd, POLLIN, 0}};
    const int ready = poll(watch.data(), room ? 2 : 1, room ? static_cast<int>(timeout) : 0);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if ((watch[0].revents & POLLIN) != 0) {
      TakeWake(reader.KickFd);
    }
    if (reader.Stop.load()) {
      break;
    }
    const std::int64_t after = SteadyMs();
    std::int64_t owed = reader.PresentDueMs.load();
    if (owed != 0 && owed <= after && reader.PresentDueMs.compare_exchange_strong(owed, 0)) {
      SignalEvent();  // the main line presents the frame it held back at its next wait
    }
    if (room && fd >= 0 && (watch[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got > 0) {
        DecodeKeyBytes(decoder, std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                       keys);
        if (KeyDecoderPending(decoder)) {
          escapeDeadline = after + EscapeWaitMs;
        }
        Deliver(keys);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The input has ended: no key can come from it again, and it is not watched again.
        FlushKeyDecoder(decoder, keys);
        Deliver(keys);
        EndKeyboard();
        fd = -1;
      }
      continue;
    }
    if (room && KeyDecoderPending(decoder) && after >= escapeDeadline) {
      FlushKeyDecoder(decoder, keys);
      Deliver(keys);
    }
  }
}

void StartReader(int fd) {
  reader.Stop.store(false);
  reader.PresentDueMs.store(0);
  if (reader.KickFd < 0) {
    reader.KickFd = OpenWakeFd();
  }
  reader.Thread = std::thread(ReadKeyboard, fd);
}

void StopReader() {
  if (!reader.Thread.joinable()) {
    return;
  }
  reader.Stop.store(true);
  Kick();
  WakeKeyRoomWaiters();
  reader.Thread.join();
  reader.PresentDueMs.store(0);
}

// --- Drawing the console with curses. ---

enum class ColourMode : std::uint8_t { None, Eight, Sixteen };

struct Renderer {
  SCREEN* Screen = nullptr;
  bool Utf8 = true;
  ColourMode Colours = ColourMode::None;
  decltype(TextConsole::Cells) Frame{};
  bool FrameValid = false;
  std::uint64_t PresentedChanges = 0;
  std::uint32_t PresentedBells = 0;
  std::int64_t PresentedAtMs = 0;
  struct sigaction SavedResize {};
  termios SavedInput{};
  termios SavedOutput{};
  bool InputSaved = false;
  bool OutputSaved = false;
};

bool started = false;
bool drawn = false;
Renderer renderer;
std::atomic<bool> resized{false};

void OnResize(int /*signal*/) {
  resized.store(true);
  SignalEvent();
}

// PC colours 0..7 are black, blue, green, cyan, red, magenta, brown, light grey.
constexpr std::array<short, 8> CursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

void SetUpColours() {
  renderer.Colours = ColourMode::None;
  if (!has_colors() || start_color() == ERR) {
    return;
  }
  if (COLORS >= 16 && COLOR_PAIRS >= 128) {
    renderer.Colours = ColourMode::Sixteen;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        const int pair = bg * 16 + fg;
        if (pair != 0) {
          init_pair(static_cast<short>(pair),
                    static_cast<short>(CursesColour[fg & 7] + (fg >= 8 ? 8 : 0)), CursesColour[bg]);
        }
      }
    }
  } else if (COLOR_PAIRS >= 64) {
    renderer.Colours = ColourMode::Eight;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 8; ++fg) {
        const int pair = bg * 8 + fg;
        if (pair != 0) {
          init_pair(static_cast<short>(pair), CursesColour[fg], CursesColour[bg]);
        }
      }
    }
  }
}

// Line and block characters for a terminal that cannot show Unicode.
const cchar_t* NarrowGlyph(char32_t glyph) {
  switch (glyph) {
    case 0x2500:
    case 0x2550:
      return WACS_HLINE;
    case 0x2502:
    case 0x2551:
      return WACS_VLINE;
    case 0x250C:
    case 0x2552:
    case 0x2553:
    case 0x2554:
      return WACS_ULCORNER;
    case 0x2510:
    case 0x2555:
    case 0x2556:
    case 0x2557:
      return WACS_URCORNER;
    case 0x2514:
    case 0x2558:
    case 0x2559:
    case 0x255A:
      return WACS_LLCORNER;
    case 0x2518:
    case 0x255B:
    case 0x255C:
    case 0x255D:
      return WACS_LRCORNER;
    case 0x251C:
    case 0x255E:
    case 0x255F:
    case 0x2560:
      return WACS_LTEE;
    case 0x2524:
    case 0x2561:
    case 0x2562:
    case 0x2563:
      return WACS_RTEE;
    case 0x252C:
    case 0x2564:
    case 0x2565:
    case 0x2566:
      return WACS_TTEE;
    case 0x2534:
    case 0x2567:
    case 0x2568:
    case 0x2569:
      return WACS_BTEE;
    case 0x253C:
    case 0x256A:
    case 0x256B:
    case 0x256C:
      return WACS_PLUS;
    case 0x2591:
    case 0x2592:
    case 0x2593:
      return WACS_CKBOARD;
    case 0x2588:
    case 0x2580:
    case 0x2584:
    case 0x258C:
    case 0x2590:
    case 0x25A0:
      return WACS_BLOCK;
    case 0x2191:
      return WACS_UARROW;
    case 0x2193:
      return WACS_DARROW;
    case 0x2190:
      return WACS_LARROW;
    case 0x2192:
      return WACS_RARROW;
    case 0x00B0:
      return WACS_DEGREE;
    case 0x00B1:
      return WACS_PLMINUS;
    case 0x2264:
      return WACS_LEQUAL;
    case 0x2265:
      return WACS_GEQUAL;
    case 0x03C0:
      return WACS_PI;
    case 0x00B7:
    case 0x2219:
    case 0x2022:
      return WACS_BULLET;
    default:
      return nullptr;
  }
}

void DrawCell(int column, int row, Cell cell) {
  const int fg = cell.Attribute & 0x0F;
  const int bg = (cell.Attribute >> 4) & 0x07;
  char32_t glyph = Cp437Glyph(cell.Glyph);
  attr_t attributes = A_NORMAL;
  short pair = 0;
  switch (renderer.Colours) {
    case ColourMode::Sixteen:
      pair = static_cast<short>(bg * 16 + fg);
      break;
    case ColourMode::Eight:
      pair = static_cast<short>(bg * 8 + (fg & 7));
      if (fg >= 8) {
        attributes |= A_BOLD;
      }
      break;
    case ColourMode::None:
      if (bg != 0) {
        attributes |= A_REVERSE;
      }
      if (fg >= 8) {
        attributes |= A_BOLD;
      }
      break;
  }
  if (pair == 0 && renderer.Colours != ColourMode::None) {
    // Pair 0 is the terminal's own colours. Black on black shows nothing: a blank on black;
    // dark grey on black without a sixteenth colour: dim light grey.
    pair = 7;
    if (fg == 0) {
      glyph = ' ';
    } else {
      attributes = (attributes & ~A_BOLD) | A_DIM;
    }
  }
  cchar_t shown{};
  if (renderer.Utf8 || glyph < 0x7F) {
    const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
    setcchar(&shown, text, attributes, pair, nullptr);
  } else if (const cchar_t* narrow = NarrowGlyph(glyph); narrow != nullptr) {
    std::array<wchar_t, CCHARW_MAX + 1> text{};
    attr_t narrowAttributes = A_NORMAL;
    short narrowPair = 0;
    getcchar(narrow, text.data(), &narrowAttributes, &narrowPair, nullptr);
    setcchar(&shown, text.data(), narrowAttributes | attributes, pair, nullptr);
  } else {
    setcchar(&shown, L"?", attributes, pair, nullptr);
  }
  // The bottom right corner of the terminal reports an error once the glyph is placed.
  mvwadd_wch(stdscr, row - 1, column - 1, &shown);
}

void Present(bool force) {
  const TextConsole& screen = Console();
  if (resized.exchange(false)) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      resizeterm(size.ws_row, size.ws_col);
    }
    clearok(curscr, TRUE);
    renderer.FrameValid = false;
  }
  if (renderer.FrameValid && screen.ChangeCount == renderer.PresentedChanges &&
      screen.Bells == renderer.PresentedBells) {
    return;
  }
  const std::int64_t now = SteadyMs();
  if (!force && renderer.FrameValid && now - renderer.PresentedAtMs < PresentIntervalMs) {
    reader.PresentDueMs.store(renderer.PresentedAtMs + PresentIntervalMs);
    Kick();
    WakeKeyRoomWaiters();
    return;
  }
  const int rows = std::min(ScreenRows, LINES);
  const int columns = std::min(ScreenColumns, COLS);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const std::size_t index = static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1);
      const Cell cell = screen.Cells[index];
      Cell& shown = renderer.Frame[index];
      if (!renderer.FrameValid || cell.Glyph != shown.Glyph || cell.Attribute != shown.Attribute) {
        DrawCell(column, row, cell);
        shown = cell;
      }
    }
  }
  if (screen.CursorColumn <= columns && screen.CursorRow <= rows) {
    wmove(stdscr, screen.CursorRow - 1, screen.CursorColumn - 1);
  }
  wrefresh(stdscr);
  // Bells rung since the last frame, a few at most: the terminal runs them together anyway.
  const std::uint32_t bells = std::min<std::uint32_t>(screen.Bells - renderer.PresentedBells, 10);
  for (std::uint32_t i = 0; i < bells; ++i) {
    beep();
  }
  renderer.FrameValid = true;
  renderer.PresentedChanges = screen.ChangeCount;
  renderer.PresentedBells = screen.Bells;
  renderer.PresentedAtMs = now;
}

bool StartDrawing() {
  renderer = Renderer{};
  renderer.InputSaved = tcgetattr(STDIN_FILENO, &renderer.SavedInput) == 0;
  renderer.OutputSaved = tcgetattr(STDOUT_FILENO, &renderer.SavedOutput) == 0;
  std::setlocale(LC_CTYPE, "");
  renderer.Utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnResize;
  sigaction(SIGWINCH, &action, &renderer.SavedResize);

  renderer.Screen = newterm(nullptr, stdout, stdin);
  if (renderer.Screen == nullptr) {
    sigaction(SIGWINCH, &renderer.SavedResize, nullptr);
    return false;
  }
  set_term(renderer.Screen);
  const char* moveCursor = tigetstr("cup");
  // tigetstr answers (char*)-1 for a name that is no string capability.
  if (moveCursor == nullptr ||
      moveCursor == reinterpret_cast<char*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
    endwin();
    delscreen(renderer.Screen);
    renderer.Screen = nullptr;
    sigaction(SIGWINCH, &renderer.SavedResize, nullptr);
    return false;
  }
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  idlok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  curs_set(1);
  SetUpColours();

  // The keyboard's bytes come uninterpreted: Ctrl-C, Ctrl-\, Ctrl-S and Ctrl-Z are keys here.
  if (renderer.InputSaved) {
    const termios keys = RawInputSettings(renderer.SavedInput);
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  }
  Present(true);
  return true;
}

void StopDrawing() {
  Present(true);
  endwin();
  delscreen(renderer.Screen);
  renderer.Screen = nullptr;
  sigaction(SIGWINCH, &renderer.SavedResize, nullptr);
  if (renderer.OutputSaved) {
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &renderer.SavedOutput);
  }
  if (renderer.InputSaved) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &renderer.SavedInput);
  }
  std::fflush(stdout);
}

// The local keyboard when nothing is drawn: standard input, if it can be read and is not
// the caller's line.
bool StandardInputIsKeyboard() {
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) {
    return false;
  }
  return !DescriptorIsLine(STDIN_FILENO);
}

}  // namespace

void StartLocalTerminal() {
  if (started) {
    return;
  }
  started = true;
  RestartKeyboard();
  const bool terminal = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 &&
                        !DescriptorIsLine(STDIN_FILENO) && !DescriptorIsLine(STDOUT_FILENO);
  drawn = terminal && StartDrawing();
  SetPresentHook(PresentConsole);
  RegisterExitRestore(StopLocalTerminal);
  static const bool atExitRegistered = std::atexit(StopLocalTerminal) == 0;
  (void)atExitRegistered;
  if (drawn || StandardInputIsKeyboard()) {
    StartReader(STDIN_FILENO);
  } else {
    EndKeyboard();  // no key can ever come
  }
}

bool LocalTerminalDrawn() {
  return drawn;
}

void PresentConsole() {
  if (drawn) {
    Present(false);
  }
}

void StopLocalTerminal() {
  if (!started) {
    return;
  }
  UnregisterExitRestore(StopLocalTerminal);
  StopReader();
  if (drawn) {
    StopDrawing();
    drawn = false;
  }
  started = false;
}

}  // namespace tavlin::pc
