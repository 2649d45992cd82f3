"""A private tmux server for the end-to-end tests: a socket of its own, no configuration file,
and the few things the tests do with it (a session running a command, keys typed into a pane,
what a pane shows, waiting for a text to show, ending the server)."""

import subprocess
import time


class Tmux:
    """One tmux server. `socket` is a name under tmux's own directory, or a path when `path` is
    set; `env` is the environment its clients (and so a new server) run with. `target` is the
    pane a call names when it names none; `where` says what that pane is, for a failure."""

    def __init__(self, socket, target=None, where="the pane", env=None, path=False):
        self.command = ["tmux", "-S" if path else "-L", socket, "-f", "/dev/null"]
        self.target = target
        self.where = where
        self.env = env

    def run(self, *args, check=True):
        return subprocess.run([*self.command, *args], capture_output=True, text=True,
                              check=check, env=self.env)

    def new_session(self, command, columns=80, rows=25, name=None):
        self.run("new-session", "-d", "-s", name or self.target, "-x", str(columns),
                 "-y", str(rows), command)

    def pane(self, target):
        """The -t words naming a pane: `target`, else this server's own, else tmux's current."""
        target = target or self.target
        return ["-t", target] if target else []

    def keys(self, *keys, target=None):
        self.run("send-keys", *self.pane(target), *keys)

    def screen(self, target=None, styled=False):
        return self.run("capture-pane", "-p", *(["-e"] if styled else []),
                        *self.pane(target)).stdout

    def wait_screen(self, text, timeout=5.0, target=None):
        deadline = time.monotonic() + timeout
        while True:
            shown = self.screen(target)
            if text in shown:
                return shown
            if time.monotonic() > deadline:
                raise AssertionError("waited for %r on %s:\n%s"
                                     % (text, target or self.where, shown))
            time.sleep(0.05)

    def pane_pid(self, target=None):
        return int(self.show("#{pane_pid}", target))

    def show(self, text, target=None):
        """A pane's format `text` (such as #{cursor_x}) as tmux expands it."""
        return self.run("display-message", "-p", *self.pane(target), text).stdout

    def kill(self):
        self.run("kill-server", check=False)
