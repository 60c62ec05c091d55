#!/usr/bin/python3
"""edit on the real Shell under tmux.

Each case types its keys twice on fresh copies of the same files: once in
a tmux pane (send-keys), the pane read with capture-pane, and once in batch
with a key file, where the run stops when the keys are used up and writes
the emulated console's own cell grid.  The two screens must hold the same
characters, and the named rows what the editor should show.  Then the pane
gets the rest of its keys (save or not, and leave), and the file, dumped
with xxd, must be the original with only the edit made.

usage: edit_tmux.py RUNNER SHELL
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tmux_keys import (CTRL_Q, DOWN, END, ENTER, F2, Pane, batch_screen, keyed_run, line, missing,  # noqa: E402
                       report, text, xxd)

COLUMNS, ROWS = 80, 25

CTRL_R = ("C-r", b"\x12")

ORIGINAL = {
    "crlf.txt": b"one\r\ntwo\r\nthree\r\n",
    "pets.txt": b"a cat\r\nthe cat sat\ncat",
}


def files(work):
    """The volume every run starts from, in WORK."""
    volume = os.path.join(work, "volume")
    os.mkdir(volume)
    for name, data in ORIGINAL.items():
        with open(os.path.join(volume, name), "wb") as f:
            f.write(data)
    return volume


def command(runner, shell, volume):
    return [runner, "--fs=" + volume, shell, "-nostartup"]


def batch(runner, shell, keys, work):
    return batch_screen([runner, "--fs=" + files(work)], [shell, "-nostartup"], keys, work, ROWS)


def pane(runner, shell, work):
    volume = files(work)
    live = Pane(work, command(runner, shell, volume), "ed", COLUMNS, ROWS)
    live.volume = volume
    return live


OPEN_CRLF = line("fs0:") + line("edit crlf.txt")
OPEN_PETS = line("fs0:") + line("edit pets.txt")

# Each case: name, keys up to the screen compared, rows (row, text) it must
# show, the keys that end the edit, the file and the bytes it must hold.
CASES = [
    ("a CRLF file edited and saved",
     OPEN_CRLF + [DOWN, END, text(" 2"), ENTER, text("new")],
     [(0, "UEFI EDIT crlf.txt                    ASCII                Modified"),
      (2, "two 2"), (3, "new"), (4, "three"),
      (24, " 3,4                                                       |INS|   Help: Ctrl-E")],
     [F2, ENTER, CTRL_Q], "crlf.txt", b"one\r\ntwo 2\r\nnew\r\nthree\r\n"),
    ("Ctrl-Q on a modified buffer",
     OPEN_CRLF + [text("zz"), CTRL_Q],
     [(1, "zzone"), (24, "File modified. Save (Yes/No/Cancel) ?")],
     [text("n")], "crlf.txt", ORIGINAL["crlf.txt"]),
    ("search and replace all",
     OPEN_PETS + [CTRL_R] + line("cat") + line("dog") + [text("a")],
     [(1, "a dog"), (2, "the dog sat"), (3, "dog")],
     [F2, ENTER, CTRL_Q], "pets.txt", b"a dog\r\nthe dog sat\ndog"),
]


def keyed_case(runner, shell, name, keys, rows, finish, edited, wanted):
    with tempfile.TemporaryDirectory() as work:
        live, problems = keyed_run(work, lambda folder: batch(runner, shell, keys, folder),
                                   lambda folder: pane(runner, shell, folder), keys, rows, finish, ("FS0:\\>",))
        want_path = os.path.join(work, "wanted")
        with open(want_path, "wb") as f:
            f.write(wanted)
        after, want = xxd(os.path.join(live.volume, edited)), xxd(want_path)
        if after != want:
            problems.append("xxd %r, wanted %r" % (after, want))
        left = sorted(os.listdir(live.volume))
        if left != sorted(ORIGINAL):
            problems.append("files left on the volume: %r" % left)
    return problems


def main():
    runner, shell = sys.argv[1], sys.argv[2]
    if missing(("tmux", "xxd")):
        print(missing(("tmux", "xxd")))
        return 1
    return report([(c[0], keyed_case(runner, shell, *c)) for c in CASES])


if __name__ == "__main__":
    sys.exit(main())
