#!/usr/bin/python3
"""hexedit on the real Shell under tmux.

Each case types its keys twice on fresh copies of the same files: once in
a tmux pane (send-keys), the pane read with capture-pane, and once in batch
with a key file, where the run stops when the keys are used up and writes
the emulated console's own cell grid.  The two screens must hold the same
characters, and the named rows what the editor should show.  Then the pane
gets the rest of its keys (save and leave), and the edited file or disk
image, dumped with xxd, must differ from the original only where the edit
was made.

usage: hexedit_tmux.py RUNNER SHELL
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tmux_keys import (CTRL_Q, DOWN, ENTER, ESC, F2, RIGHT, Pane, batch_screen, keyed_run, line,  # noqa: E402
                       missing, report, text, xxd)

COLUMNS, ROWS = 80, 25

CTRL_G = ("C-g", b"\x07")
CTRL_S = ("C-s", b"\x13")
CTRL_T = ("C-t", b"\x14")
CTRL_D = ("C-d", b"\x04")
CTRL_X = ("C-x", b"\x18")


def files(work):
    """The volume and the disk image every run starts from, in WORK."""
    volume = os.path.join(work, "volume")
    os.mkdir(volume)
    with open(os.path.join(volume, "data.bin"), "wb") as f:
        f.write(bytes(0x30 + (i * 7) % 0x40 for i in range(100)))
    with open(os.path.join(work, "disk.img"), "wb") as f:
        f.write(bytes(0x41 + (i % 26) for i in range(8 * 512)))
    return volume, os.path.join(work, "disk.img")


def command(runner, shell, volume, disk):
    return [runner, "--fs=" + volume, "--disk=" + disk, shell, "-nostartup"]


def batch(runner, shell, keys, work):
    volume, disk = files(work)
    return batch_screen([runner, "--fs=" + volume, "--disk=" + disk], [shell, "-nostartup"], keys, work, ROWS)


class HexPane(Pane):
    """The pane, given time after Esc to tell it from the start of a sequence."""

    def __init__(self, runner, shell, work):
        self.volume, self.disk = files(work)
        super().__init__(work, command(runner, shell, self.volume, self.disk), "hx", COLUMNS, ROWS)

    def pause(self, key):
        return 0.3 if key is ESC else 0.1


# Each case: name, keys up to the screen compared, rows (row, text) it must
# show, the keys that save and leave, the file edited (None: the volume's
# data.bin, "disk": the image) and the xxd lines that must change, as
# (line index, new line).
CASES = [
    ("a byte of a file",
     line("fs0:") + line("hexedit data.bin") + [DOWN, RIGHT, RIGHT, text("7e")],
     [(0, "UEFI HEXEDIT data.bin               Modified"),
      (2, "      10 60 67 7e 35 3c 43 4a 51  58 5f 66 6d 34 3b 42 49  `g~5<CJQX_fm4;BI")],
     [CTRL_Q, text("y")], "data.bin",
     [(1, "00000010: 6067 7e35 3c43 4a51 585f 666d 343b 4249  `g~5<CJQX_fm4;BI")]),
    ("a byte of a disk range, with the warning",
     line("hexedit -d blk0 1 1") + [CTRL_G, text("10"), ENTER, text("5a"), F2],
     [(0, "UEFI HEXEDIT blk0                   Offset 1 | Size 1Modified"),
      (2, "      10 5a 4a 4b 4c 4d 4e 4f 50  51 52 53 54 55 56 57 58  ZJKLMNOPQRSTUVWX"),
      (24, "Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ?")],
     [text("y"), CTRL_Q], "disk",
     [(33, "00000210: 5a4a 4b4c 4d4e 4f50 5152 5354 5556 5758  ZJKLMNOPQRSTUVWX")]),
    ("a block cut from a file",
     line("fs0:") + line("hexedit data.bin") + [RIGHT, CTRL_T, RIGHT, RIGHT, CTRL_D, CTRL_X],
     [(1, "       0 30 4c 53 5a 61 68 6f 36  3d 44 4b 52 59 60 67 6e  0LSZaho6=DKRY`gn")],
     [CTRL_Q, text("y")], "data.bin", None),
]


def keyed_case(runner, shell, name, keys, rows, finish, edited, changed):
    with tempfile.TemporaryDirectory() as work:
        pane, problems = keyed_run(work, lambda folder: batch(runner, shell, keys, folder),
                                   lambda folder: HexPane(runner, shell, folder), keys, rows, finish,
                                   ("Shell>", "FS0:\\>"))
        os.mkdir(os.path.join(work, "original"))
        original = files(os.path.join(work, "original"))
        path = pane.disk if edited == "disk" else os.path.join(pane.volume, edited)
        before = xxd(original[1] if edited == "disk" else os.path.join(original[0], edited))
        after = xxd(path)
        if changed is not None:
            want = list(before)
            for index, new in changed:
                want[index] = new
            if after != want:
                diff = [(i, a, b) for i, (a, b) in enumerate(zip(after, want)) if a != b]
                problems.append("xxd differs beyond the edit (%d lines, %d wanted): %r"
                                % (len(after), len(want), diff[:3]))
        elif len(after) != len(before) or after[0].split()[1] != "304c":
            problems.append("the cut is not in the file: %r" % after[:1])
    return problems


def main():
    runner, shell = sys.argv[1], sys.argv[2]
    if missing(("tmux", "xxd")):
        print(missing(("tmux", "xxd")))
        return 1
    return report([(c[0], keyed_case(runner, shell, *c)) for c in CASES])


if __name__ == "__main__":
    sys.exit(main())
