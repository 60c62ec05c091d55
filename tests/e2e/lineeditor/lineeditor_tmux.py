#!/usr/bin/python3
"""The shell's line editor and console logger under tmux.

Lineprobe reads command lines through the line editor behind the console
logger.  For each keyed case it runs twice with the same keys: once in a
tmux pane as a person would see it, its terminal stream rendered by pyte,
and once in batch with a key file, where the run stops when the keys are
used up and writes the emulated console's own cell grid.  The two screens
must hold the same characters, and the named rows what the editor and the
logger should have put there.  The timed cases (Ctrl-S holding output,
Ctrl-C stopping it) run in tmux alone and are checked on pyte's screen.

The Shell itself, when given, runs the cases of SHELL_CASES the same way:
its prompt reads through the same editor behind the same logger.

usage: lineeditor_tmux.py RUNNER LINEPROBE [SHELL]
"""
import os
import subprocess
import sys
import tempfile
import time

import pyte

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tmux_keys import DOWN, END, ENTER, ESC, LEFT, RIGHT, UP, line, report, send, settle, text  # noqa: E402

COLUMNS, ROWS = 80, 25

# Keys: (what tmux send-keys is given, the bytes a terminal sends).
HOME = ("Home", b"\x1b[1~")
INSERT = ("IC", b"\x1b[2~")
DELETE = ("DC", b"\x1b[3~")
PAGE_UP = ("PPage", b"\x1b[5~")
PAGE_DOWN = ("NPage", b"\x1b[6~")
F7 = ("F7", b"\x1b[18~")
TAB = ("Tab", b"\t")
BACKSPACE = ("BSpace", b"\x7f")


# Each keyed case: name, keys, and rows (row, text) the screen must show.
CASES = [
    ("edited in place", [text("hello world")] + [LEFT] * 5 + [text("big "), HOME, text("say "), ENTER],
     [(0, "line> say hello big world"), (1, "said: say hello big world"), (2, "line>")]),
    ("overwrite after Insert", [text("abcdef"), HOME, INSERT, text("XY"), RIGHT, DELETE, ENTER, INSERT],
     [(1, "said: XYcef")]),
    ("backspace and escape", [text("abc"), BACKSPACE, ENTER, text("gone"), ESC, text("kept"), ENTER],
     [(1, "said: ab"), (2, "line> kept"), (3, "said: kept")]),
    ("history up and down", line("first") + line("second") + [UP, UP, UP, DOWN, ENTER],
     [(5, "said: first")]),
    ("F7 lists the history", line("one") + line("two") + [F7],
     [(4, "line>"), (5, " 1. one"), (6, " 2. two")]),
    ("a long line wraps", [text("w" * 100), HOME, text("Q")],
     [(0, "line> Q" + "w" * 73), (1, "w" * 27)]),
    ("the last row scrolls", line("lines 30") + [text("z" * 150), HOME, text("A"), END, text("B")],
     [(22, "row 30"), (23, "line> A" + "z" * 73), (24, "z" * 77 + "B")]),
    ("page up shows the history", line("lines 60") + [PAGE_UP, PAGE_UP],
     [(0, "row 13"), (24, "row 37")]),
    ("page down comes back", line("lines 60") + [PAGE_UP, PAGE_UP, PAGE_DOWN],
     [(0, "row 25")]),
    ("any key leaves the history", line("lines 60") + [PAGE_UP, text("x")],
     [(0, "row 37"), (24, "line> x")]),
    ("page break asks", line("pages 40"),
     [(23, "row 24"), (24, "Press ENTER to continue or 'Q' break:")]),
    ("page break continues", line("pages 40") + [ENTER],
     [(23, "row 40"), (24, "line>")]),
    ("page break Q stops the output", line("pages 40") + [text("q")],
     [(23, "Press ENTER to continue or 'Q' break:q"), (24, "line>")]),
    ("TAB after cd offers directories", [text("cd "), TAB, TAB],
     [(0, "line> cd tools")]),
    ("TAB walks the candidates", [text("type "), TAB, TAB],
     [(0, "line> type readme.txt")]),
]


# Cases for the Shell (started with -nostartup -nomap): its prompt's line editor.
SHELL_CASES = [
    ("shell: edited, refused, recalled and listed", [text("hel"), LEFT, text("x"), ENTER, UP, F7],
     [(3, "Shell> hexl"), (4, "'hexl' is not recognized as an internal or external command, operable program, o"),
      (6, "Shell> hexl"), (7, " 1. hexl"), (8, "Shell>")]),
    ("shell: page up over its banner", [ENTER] * 30 + [PAGE_UP],
     [(0, "UEFI Interactive Shell v2.2"), (3, "Shell>")]),
]


def batch_screen(runner, probe, volume, keys, work):
    key_file = os.path.join(work, "keys")
    screen_file = os.path.join(work, "screen")
    with open(key_file, "wb") as f:
        f.write(b"".join(k[2] if k[0] == "-l" else k[1] for k in keys))
    subprocess.run([runner, "--fs=" + volume, "--keys=" + key_file, "--screen=" + screen_file] + probe.split(" "),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    with open(screen_file, encoding="utf-8") as f:
        return [row.rstrip() for row in f.read().split("\n")[:ROWS]]


class Pane:
    """The probe in a tmux pane, its output stream recorded."""

    def __init__(self, runner, probe, volume, work):
        self.sock = os.path.join(work, "tmux.sock")
        self.stream = os.path.join(work, "stream")
        self.tmux = ["tmux", "-S", self.sock, "-f", "/dev/null"]
        command = " ".join([runner, "--fs=" + volume, probe])
        env = dict(os.environ, TERM="xterm")
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), "-s", "le",
                                    "sleep 1; exec " + command], check=True, env=env)
        subprocess.run(self.tmux + ["pipe-pane", "-o", "-t", "le", "cat >> " + self.stream], check=True)
        settle(self.stream)

    def keys(self, keys):
        for key in keys:
            send(self.tmux, "le", key)
            # A lone escape is told from a sequence by a pause after it.
            time.sleep(0.3 if key is ESC else 0.12)

    def screen(self):
        screen = pyte.Screen(COLUMNS, ROWS)
        pyte.ByteStream(screen).feed(open(self.stream, "rb").read())
        return screen

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], stderr=subprocess.DEVNULL)


def rows_of(screen):
    return [row.rstrip() for row in screen.display]


def check_rows(shown, rows, problems):
    for row, want in rows:
        if shown[row] != want:
            problems.append("row %d: %r, wanted %r" % (row, shown[row], want))


def keyed_case(runner, probe, volume, name, keys, rows):
    with tempfile.TemporaryDirectory() as work:
        expected = batch_screen(runner, probe, volume, keys, work)
        pane = Pane(runner, probe, volume, work)
        try:
            pane.keys(keys)
            settle(pane.stream)
            screen = pane.screen()
        finally:
            pane.close()
    shown = rows_of(screen)
    problems = []
    for row in range(ROWS):
        want = expected[row] if row < len(expected) else ""
        if shown[row] != want:
            problems.append("row %d: tmux %r, emulated console %r" % (row, shown[row], want))
    check_rows(shown, rows, problems)
    # The prompt is printed in yellow (pyte names it brown).
    prompt = next((r for r in range(ROWS) if shown[r].startswith("line>") or shown[r].startswith("Shell>")), None)
    if prompt is not None and screen.buffer[prompt][0].fg != "brown":
        problems.append("prompt colour %s" % screen.buffer[prompt][0].fg)
    return problems


def ticks(screen):
    return sum(1 for row in rows_of(screen) if row.startswith("tick "))


def ctrl_s_case(runner, probe, volume):
    """Ctrl-S holds the output until another key; nothing is lost."""
    problems = []
    with tempfile.TemporaryDirectory() as work:
        pane = Pane(runner, probe, volume, work)
        try:
            pane.keys(line("slow 15"))
            time.sleep(1.0)
            send(pane.tmux, "le", ("C-s",))
            time.sleep(0.6)
            held = ticks(pane.screen())
            time.sleep(1.5)
            still = ticks(pane.screen())
            if held == 0 or held >= 15 or still != held:
                problems.append("while held: %d ticks, then %d" % (held, still))
            send(pane.tmux, "le", ("C-s",))  # Ctrl-S again keeps the pause
            time.sleep(0.8)
            if ticks(pane.screen()) != held:
                problems.append("a second Ctrl-S let the output go on")
            pane.keys([text("g")])
            time.sleep(4.5)
            settle(pane.stream)
            shown = rows_of(pane.screen())
            if ticks(pane.screen()) != 15 or "tick 15" not in shown:
                problems.append("after the key: %d ticks" % ticks(pane.screen()))
            if shown[16] != "line>":
                problems.append("row 16: %r, wanted the prompt (the key was taken by the pause)" % shown[16])
        finally:
            pane.close()
    return problems


def ctrl_c_case(runner, probe, volume):
    """Ctrl-C stops a long command; the prompt comes back."""
    problems = []
    with tempfile.TemporaryDirectory() as work:
        pane = Pane(runner, probe, volume, work)
        try:
            pane.keys(line("slow 100"))
            time.sleep(1.2)
            send(pane.tmux, "le", ("C-c",))
            time.sleep(0.8)
            settle(pane.stream)
            shown = rows_of(pane.screen())
            count = ticks(pane.screen())
            if count == 0 or count >= 100:
                problems.append("%d ticks before the break" % count)
            if shown[count + 1] != "aborted" or shown[count + 2] != "line>":
                problems.append("rows after the ticks: %r, %r" % (shown[count + 1], shown[count + 2]))
        finally:
            pane.close()
    return problems


def main():
    runner, probe = sys.argv[1], sys.argv[2]
    shell = sys.argv[3] + " -nostartup -nomap" if len(sys.argv) > 3 else None
    with tempfile.TemporaryDirectory() as volume:
        os.mkdir(os.path.join(volume, "tools"))
        with open(os.path.join(volume, "notes.txt"), "w") as f:
            f.write("n")
        with open(os.path.join(volume, "readme.txt"), "w") as f:
            f.write("r")
        results = [(name, keyed_case(runner, probe, volume, name, keys, rows)) for name, keys, rows in CASES]
        results.append(("Ctrl-S holds the output", ctrl_s_case(runner, probe, volume)))
        results.append(("Ctrl-C stops the command", ctrl_c_case(runner, probe, volume)))
        if shell is not None:
            results += [(name, keyed_case(runner, shell, volume, name, keys, rows)) for name, keys, rows in SHELL_CASES]
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
