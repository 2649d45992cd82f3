#include "platform/local/terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/descriptors.h"
#include "platform/host/events.h"
#include "platform/host/exit.h"
#include "platform/line/com_lines.h"
#include "platform/local/console.h"
#include "platform/local/key_buffer.h"
#include "platform/local/keyboard.h"
#include "platform/machine/cp437.h"

// From term.h, whose capability macros (lines, columns, bell ...) would clash with ordinary
// names here: sends a capability string, its padding taken out, byte by byte.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int tputs(const char* text, int affected, int (*put)(int));

namespace tavlin::pc {
namespace {

// A screen streaming text is drawn at most this often; the last frame always follows.
constexpr std::int64_t PresentIntervalMs = 20;
// While the terminal holds back what it was sent, the door tries again this often.
constexpr std::int64_t RetryIntervalMs = 50;
// On the way out, the terminal gets this long to take the last frame and the reset.
constexpr int ExitFlushMs = 250;

enum class ColourMode : std::uint8_t { None, Eight, Sixteen };

// Curses never writes to the terminal itself: it writes each frame into an in-memory file
// (which always takes it at once), and the frame goes from there to the terminal through a
// non-blocking descriptor. What the terminal will not take waits in Unsent; while anything
// waits, no new frame is made (those frames are dropped), so the terminal always gets whole
// frames in order and the door never waits for it. The frame after a stall is drawn against
// what the terminal was sent, so it brings the whole screen up to date.
struct Renderer {
  SCREEN* Screen = nullptr;
  FILE* FrameFile = nullptr;  // what curses writes to
  int FrameFd = -1;
  int TerminalFd = -1;         // the terminal, non-blocking
  int SavedOutputFlags = -1;   // standard output's flags, when they had to be changed
  std::string Unsent;          // bytes of the last frame the terminal has not taken yet
  std::size_t UnsentFrom = 0;  // what of Unsent has gone out
  bool TerminalGone = false;   // the terminal failed a write: nothing more is sent
  bool Utf8 = true;
  ColourMode Colours = ColourMode::None;
  decltype(TextConsole::Cells) Frame{};
  bool FrameValid = false;
  bool TooSmall = false;  // the terminal cannot hold the 80x25 screen: a notice instead
  int Top = 0;            // where the 80x25 screen starts on the terminal (0-based)
  int Left = 0;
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

// Line and block characters for a terminal that cannot show Unicode: each glyph and the
// letter of its stand-in in the terminal's line-drawing set (the VT100 alternate set). Double
// and mixed lines fall back to the single ones; shades to the checker board; blocks and
// half blocks to the solid block.
struct NarrowGlyphRow {
  char32_t Glyph;
  char Acs;
};

// One group a line, as the comment names it.
// clang-format off
constexpr std::array<NarrowGlyphRow, 61> NarrowGlyphs = {{
    {0x00B0, 'f'},                                               // degree
    {0x00B1, 'g'},                                               // plus or minus
    {0x00B7, '~'},                                               // middle dot: bullet
    {0x03C0, '{'},                                               // pi
    {0x2022, '~'},                                               // bullet
    {0x2190, ','}, {0x2191, '-'}, {0x2192, '+'}, {0x2193, '.'},  // arrows: left, up, right, down
    {0x2219, '~'},                                               // bullet operator
    {0x2264, 'y'},                                               // less or equal
    {0x2265, 'z'},                                               // greater or equal
    {0x2500, 'q'},                                               // horizontal
    {0x2502, 'x'},                                               // vertical
    {0x250C, 'l'}, {0x2510, 'k'}, {0x2514, 'm'}, {0x2518, 'j'},  // corners: UL, UR, LL, LR
    {0x251C, 't'}, {0x2524, 'u'}, {0x252C, 'w'}, {0x2534, 'v'},  // tees: left, right, top, bottom
    {0x253C, 'n'},                                               // cross
    {0x2550, 'q'}, {0x2551, 'x'},                 // double horizontal, double vertical
    {0x2552, 'l'}, {0x2553, 'l'}, {0x2554, 'l'},  // double and mixed corners
    {0x2555, 'k'}, {0x2556, 'k'}, {0x2557, 'k'},
    {0x2558, 'm'}, {0x2559, 'm'}, {0x255A, 'm'},
    {0x255B, 'j'}, {0x255C, 'j'}, {0x255D, 'j'},
    {0x255E, 't'}, {0x255F, 't'}, {0x2560, 't'},  // double and mixed tees
    {0x2561, 'u'}, {0x2562, 'u'}, {0x2563, 'u'},
    {0x2564, 'w'}, {0x2565, 'w'}, {0x2566, 'w'},
    {0x2567, 'v'}, {0x2568, 'v'}, {0x2569, 'v'},
    {0x256A, 'n'}, {0x256B, 'n'}, {0x256C, 'n'},  // double and mixed crosses
    {0x2580, '0'}, {0x2584, '0'}, {0x2588, '0'},  // blocks: upper half, lower half, full,
    {0x258C, '0'}, {0x2590, '0'},                 // left half, right half
    {0x2591, 'a'}, {0x2592, 'a'}, {0x2593, 'a'},  // light, medium and dark shade
    {0x25A0, '0'},                                // black square
}};
// clang-format on

// The stand-in of a glyph in the terminal's line-drawing set, or null: no stand-in.
const cchar_t* NarrowGlyph(char32_t glyph) {
  for (const NarrowGlyphRow& row : NarrowGlyphs) {
    if (row.Glyph == glyph) {
      return NCURSES_WACS(row.Acs);
    }
  }
  return nullptr;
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
  mvwadd_wch(stdscr, renderer.Top + row - 1, renderer.Left + column - 1, &shown);
}

// Sends what the terminal will take now; true when nothing waits any longer.
bool SendUnsent() {
  while (renderer.UnsentFrom < renderer.Unsent.size() && !renderer.TerminalGone) {
    const ssize_t sent = write(renderer.TerminalFd, renderer.Unsent.data() + renderer.UnsentFrom,
                               renderer.Unsent.size() - renderer.UnsentFrom);
    if (sent > 0) {
      renderer.UnsentFrom += static_cast<std::size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && errno == EAGAIN) {
      return false;
    } else {
      renderer.TerminalGone = true;
    }
  }
  renderer.Unsent.clear();
  renderer.UnsentFrom = 0;
  return true;
}

// Moves what curses wrote since the last call behind what waits for the terminal.
void TakeFrame() {
  const off_t size = lseek(renderer.FrameFd, 0, SEEK_CUR);
  if (size > 0) {
    const std::size_t at = renderer.Unsent.size();
    renderer.Unsent.resize(at + static_cast<std::size_t>(size));
    const ssize_t got =
        pread(renderer.FrameFd, renderer.Unsent.data() + at, static_cast<std::size_t>(size), 0);
    renderer.Unsent.resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
  }
  if (ftruncate(renderer.FrameFd, 0) != 0 || lseek(renderer.FrameFd, 0, SEEK_SET) != 0) {
    renderer.TerminalGone = true;
  }
}

// Gives the terminal up to timeoutMs to take what waits (the way out).
void FlushUnsent(int timeoutMs) {
  const std::int64_t until = SteadyNowMs() + timeoutMs;
  while (!SendUnsent()) {
    const std::int64_t left = until - SteadyNowMs();
    if (left <= 0) {
      return;
    }
    pollfd room{renderer.TerminalFd, POLLOUT, 0};
    poll(&room, 1, static_cast<int>(left));
  }
}

int PutFrameByte(int byte) {
  const char text = static_cast<char>(byte);
  return write(renderer.FrameFd, &text, 1) == 1 ? byte : EOF;
}

// Curses takes the terminal's size, and the 80x25 screen its place: in the middle of a larger
// terminal; on a smaller one the notice stands in for it. It set the terminal's scrolling region up
// for the size it found in terminfo (it cannot ask the in-memory file), so the region is set again
// to the whole screen, after what curses has written; the next frame is drawn whole.
void FitToTerminal() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  const char* region = tigetstr("csr");
  // tigetstr answers (char*)-1 for a name that is no string capability.
  if (region != nullptr &&
      region != reinterpret_cast<char*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
    tputs(tiparm(region, 0, LINES - 1), 1, PutFrameByte);
  }
  renderer.TooSmall = LINES < ScreenRows || COLS < ScreenColumns;
  renderer.Top = renderer.TooSmall ? 0 : (LINES - ScreenRows) / 2;
  renderer.Left = renderer.TooSmall ? 0 : (COLS - ScreenColumns) / 2;
  werase(stdscr);
  clearok(curscr, TRUE);
  renderer.FrameValid = false;
}

// What a terminal too small for the local screen shows instead, in its middle. The door goes
// on serving the caller; a resize to 80x25 or more brings the screen back.
void DrawSmallTerminalNotice() {
  const std::array<std::string, 3> lines = {
      "The local screen needs a terminal of 80x25.",
      "This one is " + std::to_string(COLS) + "x" + std::to_string(LINES) + ": make it larger.",
      "The caller is served meanwhile.",
  };
  const int top = std::max(0, (LINES - static_cast<int>(lines.size())) / 2);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int width = std::min(static_cast<int>(lines[i].size()), COLS);
    mvwaddnstr(stdscr, top + static_cast<int>(i), std::max(0, (COLS - width) / 2), lines[i].c_str(),
               width);
  }
}

void Present(bool force) {
  const TextConsole& screen = Console();
  if (resized.exchange(false)) {
    FitToTerminal();
  }
  if (!renderer.Unsent.empty() && !SendUnsent()) {
    // The terminal has not taken the last frame: this one is dropped.
    WakeDoorAt(SteadyNowMs() + RetryIntervalMs);
    return;
  }
  if (renderer.FrameValid &&
      (renderer.TooSmall || (screen.ChangeCount == renderer.PresentedChanges &&
                             screen.Bells == renderer.PresentedBells))) {
    return;
  }
  const std::int64_t now = SteadyNowMs();
  if (!force && renderer.FrameValid && now - renderer.PresentedAtMs < PresentIntervalMs) {
    WakeDoorAt(renderer.PresentedAtMs + PresentIntervalMs);
    return;
  }
  if (renderer.TooSmall) {
    DrawSmallTerminalNotice();
  } else {
    for (int row = 1; row <= ScreenRows; ++row) {
      const Cell* cells = RowCells(screen, row);  // the console keeps its rows in any order
      for (int column = 1; column <= ScreenColumns; ++column) {
        const std::size_t index = static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1);
        const Cell cell = cells[column - 1];
        Cell& shown = renderer.Frame[index];
        if (!renderer.FrameValid || cell.Glyph != shown.Glyph ||
            cell.Attribute != shown.Attribute) {
          DrawCell(column, row, cell);
          shown = cell;
        }
      }
    }
    wmove(stdscr, renderer.Top + screen.CursorRow - 1, renderer.Left + screen.CursorColumn - 1);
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
  TakeFrame();
  if (!SendUnsent()) {
    WakeDoorAt(now + RetryIntervalMs);
  }
}

// A descriptor of the terminal on standard output that never blocks: the terminal opened
// anew (a description of its own), else standard output itself made non-blocking until the
// end.
int OpenTerminalForFrames() {
  const int fd = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && isatty(fd) == 1) {
    return fd;
  }
  if (fd >= 0) {
    close(fd);
  }
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) {
    return -1;
  }
  renderer.SavedOutputFlags = flags;
  return STDOUT_FILENO;
}

void CloseFrames() {
  if (renderer.FrameFile != nullptr) {
    std::fclose(renderer.FrameFile);  // closes FrameFd too
  } else if (renderer.FrameFd >= 0) {
    close(renderer.FrameFd);
  }
  renderer.FrameFile = nullptr;
  renderer.FrameFd = -1;
  if (renderer.SavedOutputFlags >= 0) {
    fcntl(STDOUT_FILENO, F_SETFL, renderer.SavedOutputFlags);
    renderer.SavedOutputFlags = -1;
  } else if (renderer.TerminalFd >= 0) {
    close(renderer.TerminalFd);
  }
  renderer.TerminalFd = -1;
}

// Starts curses on the terminal; false, with what stands in the way, when it cannot draw.
bool StartDrawing(std::string& problem) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    problem = "TERM is not set";
    return false;
  }
  const std::string termName = std::string("TERM=") + term;
  renderer = Renderer{};
  renderer.InputSaved = tcgetattr(STDIN_FILENO, &renderer.SavedInput) == 0;
  renderer.OutputSaved = tcgetattr(STDOUT_FILENO, &renderer.SavedOutput) == 0;
  std::setlocale(LC_CTYPE, "");
  renderer.Utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnResize;
  sigaction(SIGWINCH, &action, &renderer.SavedResize);

  renderer.FrameFd = memfd_create("tavlin-frame", MFD_CLOEXEC);
  renderer.FrameFile = renderer.FrameFd >= 0 ? fdopen(renderer.FrameFd, "w") : nullptr;
  renderer.TerminalFd = OpenTerminalForFrames();
  renderer.Screen = renderer.FrameFile != nullptr && renderer.TerminalFd >= 0
                        ? newterm(nullptr, renderer.FrameFile, stdin)
                        : nullptr;
  if (renderer.Screen == nullptr) {
    problem = renderer.FrameFile == nullptr || renderer.TerminalFd < 0
                  ? std::string("no descriptor for the frames: ") + std::strerror(errno)
                  : termName + " is not in the terminal database";
    CloseFrames();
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
    CloseFrames();
    sigaction(SIGWINCH, &renderer.SavedResize, nullptr);
    problem = termName + " cannot place the cursor";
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
  wrefresh(stdscr);  // curses's own start-up, before the region is set
  FitToTerminal();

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
  TakeFrame();
  FlushUnsent(ExitFlushMs);
  delscreen(renderer.Screen);
  renderer.Screen = nullptr;
  CloseFrames();
  sigaction(SIGWINCH, &renderer.SavedResize, nullptr);
  // Now, not once the output has drained: a terminal that stopped reading never drains.
  if (renderer.OutputSaved) {
    tcsetattr(STDOUT_FILENO, TCSANOW, &renderer.SavedOutput);
  }
  if (renderer.InputSaved) {
    tcsetattr(STDIN_FILENO, TCSANOW, &renderer.SavedInput);
  }
}

// The local keyboard when nothing is drawn: standard input, if it can be read and is not
// the caller's line.
bool StandardInputIsKeyboard() {
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) {
    return false;
  }
  return !DescriptorIsCallers(STDIN_FILENO);
}

}  // namespace

void StartLocalTerminal() {
  if (started) {
    return;
  }
  started = true;
  RestartKeyboard();
  const bool terminal = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 &&
                        !DescriptorIsCallers(STDIN_FILENO) && !DescriptorIsCallers(STDOUT_FILENO);
  std::string problem;
  drawn = terminal && StartDrawing(problem);
  if (terminal && !drawn) {
    // The keys are still read, as from any standard input.
    std::fprintf(stderr, "tavlin: no local screen (%s); the door runs without it\n",
                 problem.c_str());
  }
  SetPresentHook(PresentConsole);
  RegisterExitRestore(StopLocalTerminal);
  static const bool atExitRegistered = std::atexit(StopLocalTerminal) == 0;
  (void)atExitRegistered;
  if (drawn || StandardInputIsKeyboard()) {
    StartKeyboardReader(STDIN_FILENO);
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
  StopKeyboardReader();
  if (drawn) {
    StopDrawing();
    drawn = false;
  }
  started = false;
}

}  // namespace tavlin::pc
