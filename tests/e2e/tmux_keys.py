"""What the tmux tests share: sending keys to a pane and waiting for its
recorded output to settle."""
import os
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
