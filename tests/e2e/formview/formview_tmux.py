#!/usr/bin/python3
"""The form browser, Formview and the sample driver under tmux.

For each case the runner shows the sample form set twice with the same
keys: once in a tmux pane as a person would see it, its terminal stream
rendered by pyte, and once in batch with a key file, where the run stops
when the keys are used up and writes the engine's own cell grid.  The two
screens must hold the same characters, and chosen cells the colours the
display engine's attributes map to.

usage: formview_tmux.py RUNNER FORMVIEW FORMSAMPLE FORMSHOW
"""
import os
import subprocess
import sys
import tempfile
import time

import pyte

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tmux_keys import DOWN, ENTER, ESC, RIGHT, UP, send, settle  # noqa: E402

FORM_SET = "6A1D0F32-2C4B-4E71-8B5A-139E407C2101"
COLUMNS, ROWS = 80, 25

# Keys: (what tmux send-keys is given, the bytes a terminal sends).
SPACE = ("Space", b" ")
F10 = ("F10", b"\x1b[21~")
F9 = ("F9", b"\x1b[20~")


def char(c):
    return ("-l", c, c.encode())


# Each case: name, keys, and cells (row, column, text, foreground,
# background) whose colours are checked, by pyte's names for the terminal
# colours (it names the bright ones as the plain ones: EFI yellow is
# "brown").
CASES = [
    ("first screen", [], [(1, 34, "Form Sample", "white", "blue"),
                          (4, 3, "Statements", "blue", "white"),
                          (5, 3, "Firmware", "white", "black")]),
    ("checkbox toggled", [DOWN, SPACE], [(6, 30, "[ ]", "white", "black"),
                                         (7, 30, "[100]", "black", "white"),
                                         (24, 52, "Configuration changed", "brown", "black")]),
    ("number being typed", [DOWN, DOWN, ENTER, char("5")], [(22, 26, "<Enter>=Complete Entry", "white", "black")]),
    ("one-of chooser", [DOWN, DOWN, DOWN, DOWN, ENTER], [(11, 34, "Medium", "white", "cyan"), (10, 34, "Low", "white", "blue")]),
    ("ordered list moved", [DOWN, DOWN, DOWN, DOWN, DOWN, ENTER, DOWN, char("+")], []),
    ("string editor", [DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, ENTER, char("x")], []),
    ("date part stepped", [UP, UP, UP, UP, UP, RIGHT, char("+")], []),
    ("F10 asks", [F10], [(10, 27, "Save configuration changes?", "white", "blue")]),
    ("F9 asks", [F9], []),
    ("Esc with a changed form", [DOWN, SPACE, ESC], []),
    ("the second form", [UP, UP, ENTER], [(1, 33, "More Settings", "white", "blue")]),
]


def batch_screen(runner, images, keys, work):
    key_file = os.path.join(work, "keys")
    screen_file = os.path.join(work, "screen")
    with open(key_file, "wb") as f:
        f.write(b"".join(k[2] if k[0] == "-l" else k[1] for k in keys))
    subprocess.run([runner, "--keys=" + key_file, "--screen=" + screen_file, "-d", images[0], "-d", images[1],
                    images[2], FORM_SET], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    with open(screen_file, encoding="utf-8") as f:
        return [line.rstrip("\n").rstrip() for line in f.read().split("\n")[:ROWS]]


def tmux_screen(runner, images, keys, work):
    sock = os.path.join(work, "tmux.sock")
    stream = os.path.join(work, "stream")
    tmux = ["tmux", "-S", sock, "-f", "/dev/null"]
    command = " ".join([runner, "-d", images[0], "-d", images[1], images[2], FORM_SET])
    env = dict(os.environ, TERM="xterm")
    subprocess.run(tmux + ["new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), "-s", "fv",
                           "sleep 1; exec " + command], check=True, env=env)
    try:
        subprocess.run(tmux + ["pipe-pane", "-o", "-t", "fv", "cat >> " + stream], check=True)
        settle(stream)
        for key in keys:
            send(tmux, "fv", key)
            # A lone escape is told from a sequence by a pause after it.
            time.sleep(0.3 if key is ESC else 0.15)
        settle(stream)
        screen = pyte.Screen(COLUMNS, ROWS)
        pyte.ByteStream(screen).feed(open(stream, "rb").read())
        return screen
    finally:
        subprocess.run(tmux + ["kill-server"], stderr=subprocess.DEVNULL)


def main():
    runner, images = sys.argv[1], sys.argv[2:5]
    failures = 0
    for name, keys, cells in CASES:
        with tempfile.TemporaryDirectory() as work:
            expected = batch_screen(runner, images, keys, work)
            screen = tmux_screen(runner, images, keys, work)
            shown = [line.rstrip() for line in screen.display]
            problems = []
            for row in range(ROWS):
                want = expected[row] if row < len(expected) else ""
                if shown[row] != want:
                    problems.append("row %d: tmux %r, engine %r" % (row, shown[row], want))
            for row, column, text, fg, bg in cells:
                got = "".join(screen.buffer[row][column + i].data for i in range(len(text)))
                first = screen.buffer[row][column]
                if got != text or first.fg != fg or first.bg != bg:
                    problems.append("cell (%d, %d): %r %s on %s, wanted %r %s on %s" %
                                    (row, column, got, first.fg, first.bg, text, fg, bg))
            if problems:
                failures += 1
                print("FAIL %s" % name)
                for p in problems:
                    print("  " + p)
            else:
                print("ok   %s" % name)
    print("%d passed, %d failed" % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
