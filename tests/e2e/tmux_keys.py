"""What the terminal tests share: keys as tmux names them and as a terminal
sends them, a tmux pane to type into and read, the batch run that writes the
emulated console's own screen, the comparison of the two screens, and the
report of the cases."""
import os
import shutil
import subprocess
import time


def send(tmux, target, key):
    """Sends a key: ("-l", text, bytes) as literal text, else by tmux's key name."""
    if key[0] == "-l":
        subprocess.run(tmux + ["send-keys", "-t", target, "-l", key[1]], check=True)
    else:
        subprocess.run(tmux + ["send-keys", "-t", target, key[0]], check=True)


def settle(path, quiet=0.6, limit=20.0):
    """Waits until the file stops growing (bounded)."""
    start = time.monotonic()
    last, since = -1, time.monotonic()
    while time.monotonic() - start < limit:
        size = os.path.getsize(path) if os.path.exists(path) else 0
        if size != last:
            last, since = size, time.monotonic()
        elif size > 0 and time.monotonic() - since >= quiet:
            return
        time.sleep(0.1)


# Keys: (what tmux send-keys is given, the bytes a terminal sends).
UP = ("Up", b"\x1b[A")
DOWN = ("Down", b"\x1b[B")
RIGHT = ("Right", b"\x1b[C")
LEFT = ("Left", b"\x1b[D")
END = ("End", b"\x1b[4~")
ENTER = ("Enter", b"\r")
ESC = ("Escape", b"\x1b")
F2 = ("F2", b"\x1bOQ")
CTRL_Q = ("C-q", b"\x11")


def text(t):
    """Literal text as a key."""
    return ("-l", t, t.encode())


def line(t):
    """Text and then Enter."""
    return [text(t), ENTER]


def key_bytes(keys):
    """What a terminal sends for KEYS."""
    return b"".join(k[2] if k[0] == "-l" else k[1] for k in keys)


def xxd(path):
    """The file's dump by xxd, a line a list item."""
    return subprocess.run(["xxd", path], capture_output=True, check=True, text=True).stdout.splitlines()


def batch_screen(options, program, keys, work, rows):
    """Runs the runner with OPTIONS (the runner first) on PROGRAM (the image and
    its arguments) in batch with KEYS, and gives the first ROWS rows of the
    emulated console's screen."""
    with open(os.path.join(work, "keys"), "wb") as f:
        f.write(key_bytes(keys))
    screen = os.path.join(work, "screen")
    subprocess.run(options + ["--keys=" + os.path.join(work, "keys"), "--screen=" + screen] + program,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    with open(screen, encoding="utf-8") as f:
        return [row.rstrip() for row in f.read().split("\n")[:rows]]


class Pane:
    """A detached tmux session of its own (socket in WORK) of COLUMNS x ROWS
    that runs COMMAND a second after it starts, its output recorded to watch
    it settle."""

    def __init__(self, work, command, name, columns, rows):
        self.name, self.rows = name, rows
        self.sock = os.path.join(work, "tmux.sock")
        self.stream = os.path.join(work, "stream")
        self.tmux = ["tmux", "-S", self.sock, "-f", "/dev/null"]
        env = dict(os.environ, TERM="xterm")
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(columns), "-y", str(rows), "-s", name,
                                    "sleep 1; exec " + " ".join(command) + "; sleep 30"], check=True, env=env)
        subprocess.run(self.tmux + ["pipe-pane", "-o", "-t", name, "cat >> " + self.stream], check=True)
        settle(self.stream)

    def pause(self, key):
        """How long to wait after KEY before the next one."""
        return 0.1

    def keys(self, keys):
        for key in keys:
            send(self.tmux, self.name, key)
            time.sleep(self.pause(key))
        settle(self.stream)

    def screen(self):
        shown = subprocess.run(self.tmux + ["capture-pane", "-p", "-t", self.name], capture_output=True, check=True,
                               text=True).stdout
        rows = [row.rstrip() for row in shown.split("\n")]
        return (rows + [""] * self.rows)[:self.rows]

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], stderr=subprocess.DEVNULL)


def screen_problems(shown, expected, wanted):
    """Where the pane's rows SHOWN differ from the emulated console's EXPECTED,
    and from the rows (row, text) WANTED."""
    problems = []
    for row in range(len(shown)):
        want = expected[row] if row < len(expected) else ""
        if shown[row] != want:
            problems.append("row %d: tmux %r, emulated console %r" % (row, shown[row], want))
    for row, want in wanted:
        if shown[row] != want:
            problems.append("row %d: %r, wanted %r" % (row, shown[row], want))
    return problems


def keyed_run(work, batch, pane, keys, rows, finish, prompts):
    """Types KEYS twice: in batch (BATCH(folder) runs and gives the emulated
    console's screen) and in a pane (PANE(folder) starts it), each in a folder
    of its own below WORK; compares the screens (and the rows WANTED) and then
    types FINISH, after which a row must start with one of PROMPTS.  Gives the
    pane, closed (what it ran on stays in its folder), and the problems."""
    batch_work, live_work = os.path.join(work, "batch"), os.path.join(work, "live")
    os.mkdir(batch_work)
    os.mkdir(live_work)
    expected = batch(batch_work)
    live = pane(live_work)
    try:
        live.keys(keys)
        problems = screen_problems(live.screen(), expected, rows)
        live.keys(finish)
        time.sleep(0.5)
        shown = live.screen()
        if not any(row.startswith(prompts) for row in shown):
            problems.append("the editor did not end: %r" % shown[:2])
    finally:
        live.close()
    return live, problems


def missing(tools):
    """A failure line when one of TOOLS is not on the path, else None."""
    if any(shutil.which(tool) is None for tool in tools):
        return "FAIL %s are needed" % " and ".join(tools)
    return None


def report(results):
    """Prints each (name, problems) case and the count; the exit status."""
    failures = 0
    for name, problems in results:
        print(("FAIL " if problems else "ok   ") + name)
        for p in problems:
            print("  " + p)
        failures += 1 if problems else 0
    print("%d passed, %d failed" % (len(results) - failures, failures))
    return 1 if failures else 0
