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
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tmux_keys import send, settle  # noqa: E402

COLUMNS, ROWS = 80, 25

UP = ("Up", b"\x1b[A")
DOWN = ("Down", b"\x1b[B")
RIGHT = ("Right", b"\x1b[C")
LEFT = ("Left", b"\x1b[D")
ENTER = ("Enter", b"\r")
ESC = ("Escape", b"\x1b")
F2 = ("F2", b"\x1bOQ")
CTRL_G = ("C-g", b"\x07")
CTRL_Q = ("C-q", b"\x11")
CTRL_S = ("C-s", b"\x13")
CTRL_T = ("C-t", b"\x14")
CTRL_D = ("C-d", b"\x04")
CTRL_X = ("C-x", b"\x18")


def text(t):
    return ("-l", t, t.encode())


def line(t):
    return [text(t), ENTER]


def key_bytes(keys):
    return b"".join(k[2] if k[0] == "-l" else k[1] for k in keys)


def xxd(path):
    return subprocess.run(["xxd", path], capture_output=True, check=True, text=True).stdout.splitlines()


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


def batch_screen(runner, shell, keys, work):
    volume, disk = files(work)
    with open(os.path.join(work, "keys"), "wb") as f:
        f.write(key_bytes(keys))
    screen = os.path.join(work, "screen")
    subprocess.run([runner, "--fs=" + volume, "--disk=" + disk, "--keys=" + os.path.join(work, "keys"),
                    "--screen=" + screen, shell, "-nostartup"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    with open(screen, encoding="utf-8") as f:
        return [row.rstrip() for row in f.read().split("\n")[:ROWS]]


class Pane:
    def __init__(self, runner, shell, work):
        self.volume, self.disk = files(work)
        self.sock = os.path.join(work, "tmux.sock")
        self.stream = os.path.join(work, "stream")
        self.tmux = ["tmux", "-S", self.sock, "-f", "/dev/null"]
        run = " ".join(command(runner, shell, self.volume, self.disk))
        env = dict(os.environ, TERM="xterm")
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), "-s", "hx",
                                    "sleep 1; exec " + run + "; sleep 30"], check=True, env=env)
        subprocess.run(self.tmux + ["pipe-pane", "-o", "-t", "hx", "cat >> " + self.stream], check=True)
        settle(self.stream)

    def keys(self, keys):
        for key in keys:
            send(self.tmux, "hx", key)
            time.sleep(0.3 if key is ESC else 0.1)
        settle(self.stream)

    def screen(self):
        shown = subprocess.run(self.tmux + ["capture-pane", "-p", "-t", "hx"], capture_output=True, check=True,
                               text=True).stdout
        rows = [row.rstrip() for row in shown.split("\n")]
        return (rows + [""] * ROWS)[:ROWS]

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], stderr=subprocess.DEVNULL)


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
    problems = []
    with tempfile.TemporaryDirectory() as work:
        batch = os.path.join(work, "batch")
        os.mkdir(batch)
        expected = batch_screen(runner, shell, keys, batch)
        live = os.path.join(work, "live")
        os.mkdir(live)
        pane = Pane(runner, shell, live)
        try:
            pane.keys(keys)
            shown = pane.screen()
            for row in range(ROWS):
                if shown[row] != expected[row]:
                    problems.append("row %d: tmux %r, emulated console %r" % (row, shown[row], expected[row]))
            for row, want in rows:
                if shown[row] != want:
                    problems.append("row %d: %r, wanted %r" % (row, shown[row], want))
            pane.keys(finish)
            time.sleep(0.5)
            if not any(r.startswith("Shell>") or r.startswith("FS0:\\>") for r in pane.screen()):
                problems.append("the editor did not end: %r" % pane.screen()[:2])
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
        finally:
            pane.close()
    return problems


def main():
    runner, shell = sys.argv[1], sys.argv[2]
    if shutil.which("tmux") is None or shutil.which("xxd") is None:
        print("FAIL tmux and xxd are needed")
        return 1
    results = [(c[0], keyed_case(runner, shell, *c)) for c in CASES]
    failures = 0
    for name, problems in results:
        print(("FAIL " if problems else "ok   ") + name)
        for p in problems:
            print("  " + p)
        failures += 1 if problems else 0
    print("%d passed, %d failed" % (len(results) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
