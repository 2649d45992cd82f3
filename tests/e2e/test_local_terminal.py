"""The door on a real terminal: run under a private tmux server, read back with capture-pane.

Checks what the sysop sees: the menu box drawn with code page 437 glyphs, a bulletin whose
bytes (an escape byte, a smiley) are drawn as glyphs and never act on the terminal, its
colour, the cursor where the door left it, the keys that reach the door, and the terminal
given back (main screen, line mode and echo again) after both an orderly exit and Ctrl-\.
"""

import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tmux_pane import Tmux  # noqa: E402

BIN = os.environ.get("TAVLIN_BIN", "build/tavlin")

BULLETIN = (
    b"Glyph check\r\n"
    b"|Y\r\n"
    b"Box \xc9\xcd\xbb smile \x01 esc \x1b[2J end\r\n"
    b"|W\r\n"
    b"Last line\r\n"
)


class Pane:
    def __init__(self, workdir, name):
        self.server = Tmux(os.path.join(workdir, name + ".sock"), path=True)

    def tmux(self, *args):
        return self.server.run(*args).stdout

    def start(self, command, cwd):
        self.tmux("start-server", ";", "set", "-g", "default-terminal", "xterm-256color",
                  ";", "new-session", "-d", "-x", "80", "-y", "25", "-c", cwd,
                  "-e", "LC_ALL=C.UTF-8", "-e", "TAVLIN=", command)

    def text(self):
        return self.server.screen()

    def styled(self):
        return self.server.screen(styled=True)

    def cursor(self):
        x, y = self.server.show("#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def alternate(self):
        return self.server.show("#{alternate_on}").strip() == "1"

    def keys(self, *keys):
        self.server.keys(*keys)

    def wait_for(self, needle, timeout=10.0):
        return self.server.wait_screen(needle, timeout)

    def stop(self):
        self.server.kill()


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def stty_flags(screen):
    """The flags stty -a printed after the door ended."""
    return set(re.split(r"[\s;]+", screen[screen.index("EXIT="):screen.index("STTY-END")]))


def run_door(workdir, homedir, name):
    pane = Pane(workdir, name)
    command = f"'{os.path.abspath(BIN)}'; echo EXIT=$?; stty -a; echo STTY-END; sleep 120"
    pane.start(command, homedir)
    return pane


def orderly_visit(workdir, homedir):
    pane = run_door(workdir, homedir, "orderly")
    try:
        menu = pane.wait_for("Selection:")
        check(pane.alternate(), "the door draws on the alternate screen")
        check("╔" in menu and "╝" in menu, "menu box drawn in box glyphs:\n" + menu)
        check(re.search(r"A +Glyph check", menu), "the bulletin is listed:\n" + menu)
        row = [line for line in menu.splitlines() if "Selection:" in line][0]
        check(pane.cursor() == (len(row.rstrip()), menu.splitlines().index(row)),
              f"cursor after the prompt, at {pane.cursor()}")

        pane.keys("a")
        shown = pane.wait_for("Press Enter to Continue")
        # The escape byte and the smiley are glyphs: the screen was not cleared by them.
        check("Box ╔═╗ smile ☺ esc ←[2J end" in shown, "bulletin drawn as glyphs:\n" + shown)
        check("Last line" in shown, "the whole bulletin is drawn:\n" + shown)
        styled = [line for line in pane.styled().splitlines() if "Box" in line][0]
        check("\x1b[93m" in styled or re.search(r"\x1b\[1m.*\x1b\[33m", styled),
              "the yellow line is bright yellow: " + repr(styled))

        pane.keys("Enter")
        pane.wait_for("Selection:")
        pane.keys("x")
        after = pane.wait_for("STTY-END")
        check("EXIT=0" in after, "orderly exit status 0:\n" + after)
        check(not pane.alternate(), "the main screen is back")
        flags = stty_flags(after)
        check({"icanon", "echo", "isig", "icrnl"} <= flags,
              "terminal back in line mode with echo: " + " ".join(sorted(flags)))
    finally:
        pane.stop()


def break_visit(workdir, homedir):
    pane = run_door(workdir, homedir, "break")
    try:
        pane.wait_for("Selection:")
        pane.keys("C-\\")
        after = pane.wait_for("STTY-END")
        check("EXIT=255" in after, "Ctrl-\\ ends the door as Ctrl-Break:\n" + after)
        check(not pane.alternate(), "the main screen is back after the break")
        flags = stty_flags(after)
        check({"icanon", "echo", "isig"} <= flags,
              "terminal given back after the break: " + " ".join(sorted(flags)))
    finally:
        pane.stop()


def main():
    if shutil.which("tmux") is None:
        print("tmux is not installed", file=sys.stderr)
        return 1
    workdir = tempfile.mkdtemp(prefix="tavlin-tmux-")
    try:
        homedir = os.path.join(workdir, "home")
        os.mkdir(homedir)
        with open(os.path.join(homedir, "CHECK.BUL"), "wb") as bulletin:
            bulletin.write(BULLETIN)
        with open(os.path.join(homedir, "Tavlin.TTL"), "wb") as title:
            title.write(b"Terminal Check Board\r\n")
        orderly_visit(workdir, homedir)
        break_visit(workdir, homedir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
