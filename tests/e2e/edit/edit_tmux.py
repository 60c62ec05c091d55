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
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tmux_keys import send, settle  # noqa: E402

COLUMNS, ROWS = 80, 25

DOWN = ("Down", b"\x1b[B")
END = ("End", b"\x1b[4~")
ENTER = ("Enter", b"\r")
F2 = ("F2", b"\x1bOQ")
CTRL_Q = ("C-q", b"\x11")
CTRL_R = ("C-r", b"\x12")

ORIGINAL = {
    "crlf.txt": b"one\r\ntwo\r\nthree\r\n",
    "pets.txt": b"a cat\r\nthe cat sat\ncat",
}


def text(t):
    return ("-l", t, t.encode())


def line(t):
    return [text(t), ENTER]


def key_bytes(keys):
    return b"".join(k[2] if k[0] == "-l" else k[1] for k in keys)


def xxd(path):
    return subprocess.run(["xxd", path], capture_output=True, check=True, text=True).stdout.splitlines()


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


def batch_screen(runner, shell, keys, work):
    volume = files(work)
    with open(os.path.join(work, "keys"), "wb") as f:
        f.write(key_bytes(keys))
    screen = os.path.join(work, "screen")
    subprocess.run(command(runner, shell, volume)[:2] + ["--keys=" + os.path.join(work, "keys"),
                                                        "--screen=" + screen, shell, "-nostartup"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    with open(screen, encoding="utf-8") as f:
        return [row.rstrip() for row in f.read().split("\n")[:ROWS]]


class Pane:
    def __init__(self, runner, shell, work):
        self.volume = files(work)
        self.sock = os.path.join(work, "tmux.sock")
        self.stream = os.path.join(work, "stream")
        self.tmux = ["tmux", "-S", self.sock, "-f", "/dev/null"]
        run = " ".join(command(runner, shell, self.volume))
        env = dict(os.environ, TERM="xterm")
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), "-s", "ed",
                                    "sleep 1; exec " + run + "; sleep 30"], check=True, env=env)
        subprocess.run(self.tmux + ["pipe-pane", "-o", "-t", "ed", "cat >> " + self.stream], check=True)
        settle(self.stream)

    def keys(self, keys):
        for key in keys:
            send(self.tmux, "ed", key)
            time.sleep(0.1)
        settle(self.stream)

    def screen(self):
        shown = subprocess.run(self.tmux + ["capture-pane", "-p", "-t", "ed"], capture_output=True, check=True,
                               text=True).stdout
        rows = [row.rstrip() for row in shown.split("\n")]
        return (rows + [""] * ROWS)[:ROWS]

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], stderr=subprocess.DEVNULL)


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
            if not any(r.startswith("FS0:\\>") for r in pane.screen()):
                problems.append("the editor did not end: %r" % pane.screen()[:2])
            want_path = os.path.join(work, "wanted")
            with open(want_path, "wb") as f:
                f.write(wanted)
            after, want = xxd(os.path.join(pane.volume, edited)), xxd(want_path)
            if after != want:
                problems.append("xxd %r, wanted %r" % (after, want))
            left = sorted(os.listdir(pane.volume))
            if left != sorted(ORIGINAL):
                problems.append("files left on the volume: %r" % left)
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
