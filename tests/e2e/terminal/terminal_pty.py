#!/usr/bin/python3
"""The runner's terminal front end on a pseudo-terminal.

The Shell runs on the pty as on a person's terminal: the terminal is in raw
mode while it runs; its size is the console's current mode (the mode
command lists it as the chosen one); a lone Esc is told from the start of a
sequence by the pause after it; colours arrive as SGR sequences; and
however the run ends (the exit command, Ctrl-], SIGTERM, SIGHUP, SIGABRT)
the terminal's settings are what they were before, with the colours reset
and the cursor shown.

usage: terminal_pty.py RUNNER SHELL
"""
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import fcntl

import pyte

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tmux_keys import report  # noqa: E402

COLUMNS, ROWS = 100, 30


class Pty:
    def __init__(self, runner, shell, volume):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.before = termios.tcgetattr(self.slave)
        self.stream = b""
        self.child = subprocess.Popen([runner, "--fs=" + volume, shell, "-nostartup", "-nomap"],
                                      stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                      start_new_session=True)

    def read(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    self.stream += os.read(self.master, 65536)
                except OSError:
                    return

    def wait_for(self, text, seconds=20.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if text in self.stream:
                return True
            self.read(0.1)
        return text in self.stream

    def send(self, data, pause=0.15):
        os.write(self.master, data)
        self.read(pause)

    def ended(self, seconds=20.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.child.poll() is None:
            self.read(0.1)
        self.read(0.2)
        return self.child.poll()

    def screen(self):
        screen = pyte.Screen(COLUMNS, ROWS)
        pyte.ByteStream(screen).feed(self.stream)
        return [row.rstrip() for row in screen.display]

    def close(self):
        if self.child.poll() is None:
            self.child.kill()
            self.child.wait()
        os.close(self.master)
        os.close(self.slave)


def raw_while_running(pty, problems):
    now = termios.tcgetattr(pty.slave)
    if now[3] & (termios.ICANON | termios.ECHO | termios.ISIG):
        problems.append("the terminal is not in raw mode while the run goes on")


def restored(pty, problems, how):
    after = termios.tcgetattr(pty.slave)
    if after != pty.before:
        problems.append("%s: the terminal's settings were not put back" % how)
    if b"\x1b[0m\x1b[?25h" not in pty.stream[-40:]:
        problems.append("%s: colours and cursor not reset at the end: %r" % (how, pty.stream[-24:]))


def case_mode_and_escape(runner, shell, volume):
    problems = []
    pty = Pty(runner, shell, volume)
    try:
        if not pty.wait_for(b"Shell>"):
            return ["no prompt"]
        raw_while_running(pty, problems)
        # The prompt's colour, EFI yellow, as an SGR sequence.
        if b"\x1b[0;93;40m" not in pty.stream:
            problems.append("no SGR sequence for the yellow prompt")
        pty.send(b"mode\r", 0.8)
        shown = pty.screen()
        if not any(row.strip().startswith("Col   100 Row    30  *") for row in shown):
            problems.append("the pane's size is not the current mode: %r" % [r for r in shown if "Col" in r])
        # Esc alone, then "[X": two keys and two characters, not a sequence.
        pty.send(b"cls\r", 0.5)
        pty.send(b"\x1b", 0.4)
        pty.send(b"[Xecho\r", 0.8)
        if "'[Xecho' is not recognized" not in "\n".join(pty.screen()):
            problems.append("a lone Esc was taken as the start of a sequence: %r" % pty.screen()[:4])
        # A sequence that arrives whole is one key: Up recalls "[Xecho".
        pty.send(b"\x1b[A", 0.4)
        if not any(row.endswith("Shell> [Xecho") for row in pty.screen()):
            problems.append("Up did not recall the line")
        pty.send(b"\x15\x1b", 0.4)
        pty.send(b"exit\r")
        if pty.ended() is None:
            problems.append("exit: the run did not end")
        restored(pty, problems, "exit")
    finally:
        pty.close()
    return problems


def case_ending(runner, shell, volume, how):
    problems = []
    pty = Pty(runner, shell, volume)
    try:
        if not pty.wait_for(b"Shell>"):
            return ["%s: no prompt" % how]
        raw_while_running(pty, problems)
        if how == "Ctrl-]":
            pty.send(b"\x1d")
        else:
            os.killpg(pty.child.pid, getattr(signal, how))
        if pty.ended() is None:
            problems.append("%s: the run did not end" % how)
        restored(pty, problems, how)
    finally:
        pty.close()
    return problems


def main():
    runner, shell = sys.argv[1], sys.argv[2]
    results = []
    with tempfile.TemporaryDirectory() as volume:
        results.append(("size, escape and colours", case_mode_and_escape(runner, shell, volume)))
        for how in ("Ctrl-]", "SIGTERM", "SIGHUP", "SIGABRT"):
            results.append(("ended by " + how, case_ending(runner, shell, volume, how)))
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
