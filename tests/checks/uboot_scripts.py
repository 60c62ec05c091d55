#!/usr/bin/env python3
"""The script suite of tests/e2e/scripts on an independent UEFI platform.

The same .nsh scripts and files the runner's suite uses go onto the FAT
system partition of a GPT disk beside the firmware build's Shell.efi, and
the check application (which hands lines to the shell protocol's
Execute); Debian's u-boot for QEMU's x86-64 machine starts the shell (as
uboot_shell.py does) with no script, so that one boot runs them all: each
is typed at the shell's prompt with its output redirected into a file of
its own, except the one that pauses, which answers its prompts on the
serial console and is read from there.  The exit script goes last: its
exit code ends the shell and must reach u-boot.

Each transcript must be the stored one.  The differences the platform
gives are listed in EXPECTED_DIFFERENCES with their reasons; each must
still show (so the list cannot go stale), and anything else fails.
"""
import argparse
import difflib
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uboot_run  # noqa: E402
import uboot_shell  # noqa: E402

SUITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "scripts")
# The scripts read from files, in the order typed.  The runner's exit
# status for the last is 100 plus the shell's.
FILED = ["flow", "loops", "thenlast", "noendif", "execute"]
PAUSING = "general"
LAST = "exit"
RUNNER_EXIT = {"exit": 116}

# (script, what the runner printed, what the shell printed on u-boot, why):
# a line that differs in exactly this way is accepted and reported.
EXPECTED_DIFFERENCES = [
]
# What the debug port says the shell did without on the platform.
DEBUG_FALLBACKS = [
    (r"waiting with the break event refused", "waits on an event of no wait kind (the break event): "
     "pause waited on the key alone"),
]


def plain_wait(console, pattern, start, timeout):
    """Waits until PATTERN matches the console text from raw offset START
    on with colours and cursor moves left out; the raw length then, or
    None."""
    regex = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with console.lock:
            text = console.text
        if regex.search(uboot_shell.plain(text[start:])):
            return len(text)
        if console.process.poll() is not None:
            return None
        time.sleep(0.1)
    return None


def type_line(console, line, at, timeout, answers=()):
    """Types LINE at the prompt; for each (pattern, keys) of ANSWERS waits
    for the pattern and types the keys; then waits for the next prompt.
    The raw offset after it, or None."""
    console.send(line + "\r")
    # AT is past the prompt the line is typed after.
    after = "^" + re.escape(line) + r"\n[\s\S]*"
    for pattern, keys in answers:
        if plain_wait(console, after + pattern, at, timeout) is None:
            return None
        console.send(keys)
        after += pattern + r"[\s\S]*"
    return plain_wait(console, after + r"FS0:\\> $", at, timeout)


def compare(name, expected, got):
    """The lines that differ other than as listed, and the listed
    differences seen."""
    seen = []
    unexplained = []
    matcher = difflib.SequenceMatcher(a=expected, b=got, autojunk=False)
    for op, a1, a2, b1, b2 in matcher.get_opcodes():
        if op == "equal":
            continue
        ours, theirs = expected[a1:a2], got[b1:b2]
        for row in EXPECTED_DIFFERENCES:
            if row[0] == name and len(ours) == len(theirs) and all(
                    re.fullmatch(row[1], o) and re.fullmatch(row[2], t) for o, t in zip(ours, theirs)):
                seen.append(row)
                break
        else:
            unexplained.append("%s: runner %r, u-boot %r" % (name, ours, theirs))
    return unexplained, seen


def self_test():
    """compare() must refuse a changed line, a missing one and an extra
    one, and accept only the listed way of differing."""
    global EXPECTED_DIFFERENCES
    stored = ["one", "FS0:\\w1.nsh", "three", ""]
    listed = ("loops", r"FS0:\\w1\.nsh", r"FS0:\\W1\.NSH", "a platform that gives upper-case names")
    saved, EXPECTED_DIFFERENCES = EXPECTED_DIFFERENCES, [listed]
    try:
        cases = [
            (["one", "FS0:\\w1.nsh", "three", ""], 0, 0),
            (["one", "FS0:\\W1.NSH", "three", ""], 0, 1),
            (["one", "FS0:\\W1.NSH", "three", ""], 1, 0),   # listed for another script
            (["one", "FS0:\\w1.nsh", "THREE", ""], 1, 0),
            (["one", "three", ""], 1, 0),
            (["one", "FS0:\\w1.nsh", "three", "four", ""], 1, 0),
        ]
        for index, (got, unexplained, seen) in enumerate(cases):
            name = "flow" if index == 2 else "loops"
            more, rows = compare(name, stored, got)
            if (len(more), len(rows)) != (unexplained, seen):
                print("FAILED: compare(%r) gave %s, %s" % (got, more, rows))
                return 1
    finally:
        EXPECTED_DIFFERENCES = saved
    print("compare refuses what is not listed")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    parser = argparse.ArgumentParser(description=__doc__)
    uboot_shell.add_platform_arguments(parser)
    parser.add_argument("--check", required=True, help="the ShellCheck application, copied as check.efi")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (disk, serial log)")
    args = parser.parse_args()
    if not uboot_run.platform_present(args.qemu, args.rom, args.mtools, ("mformat", "mmd", "mcopy", "mtype")):
        return 1
    work = tempfile.mkdtemp(prefix="uboot-scripts-")
    started = time.monotonic()
    try:
        disk = uboot_shell.ShellDisk(args, work)
        volume = os.path.join(SUITE, "volume")
        for name in sorted(os.listdir(volume)):
            disk.put(os.path.join(volume, name), name)
        disk.put(args.check, "check.efi")

        def drive(console, at):
            at = plain_wait(console, r"Shell> $", at, args.shell_timeout)
            if at is None:
                return "the shell showed no prompt"
            console.send("fs0:\r")
            at = plain_wait(console, r"FS0:\\> $", at, 30)
            if at is None:
                return "fs0: did not become the current directory"
            # pause waits for a key twice: once after its prompt, once (-q)
            # after the line that runs it.
            at = type_line(console, PAUSING + ".nsh", at, args.shell_timeout,
                           [(r"Enter 'q' to quit, any other key to continue:\n", "x"),
                            (r"FS0:\\> pause -q\n", "q")])
            if at is None:
                return "%s.nsh did not come back to the prompt" % PAUSING
            for name in FILED:
                at = type_line(console, "%s.nsh > %s.out" % (name, name), at, args.shell_timeout)
                if at is None:
                    return "%s.nsh did not come back to the prompt" % name
            console.send("%s.nsh > %s.out\r" % (LAST, LAST))
            return None

        verdict, text, shell_time = uboot_shell.boot_shell(args, disk.path, work, "-nomap -noversion -nointerrupt",
                                                           args.shell_timeout, drive)
        transcripts = {}
        typed = re.escape("FS0:\\> %s.nsh" % PAUSING) + r"\n([\s\S]*?)FS0:\\> " + re.escape(FILED[0])
        found = re.search(typed, text)
        if verdict == "ok" and found is None:
            verdict = "the console does not show %s.nsh's run" % PAUSING
        if found is not None:
            transcripts[PAUSING] = found.group(1)
        for name in FILED + [LAST]:
            written = disk.tool("mtype", "::/%s.out" % name, check=False).stdout
            if written[:2] != b"\xff\xfe":
                if verdict == "ok":
                    verdict = "%s.out is not a UCS-2 file: %r" % (name, written[:80])
                continue
            transcripts[name] = written[2:].decode("utf-16-le", "replace").replace("\r\n", "\n")
        status = re.search(r"Application failed, r = (\d+)", text)
        code = int(status.group(1)) if status else 0
        if verdict == "ok" and code + 100 != RUNNER_EXIT[LAST]:
            verdict = "the shell's exit status on u-boot is %d, the runner's %d" % (code, RUNNER_EXIT[LAST] - 100)
        unexplained, seen = [], []
        for name, got in sorted(transcripts.items()):
            with open(os.path.join(SUITE, "expected", name + ".txt")) as stored:
                expected = stored.read().split("\n")
            more, rows = compare(name, expected, got.split("\n"))
            unexplained += more
            seen += rows
        stale = [row for row in EXPECTED_DIFFERENCES if row not in seen]
        if verdict == "ok" and unexplained:
            verdict = "transcripts differ from the runner's:\n  " + "\n  ".join(unexplained)
        if verdict == "ok" and stale:
            verdict = "listed differences no longer seen: %s" % stale
        if verdict != "ok":
            print("FAILED: %s" % verdict)
            for name, got in sorted(transcripts.items()):
                print("---- %s on u-boot:\n%s" % (name, got))
            print("---- serial console:\n" + text[-6000:])
            print("---- debug port:\n" + uboot_run.read_text(os.path.join(work, "debug.txt"))[-3000:])
            return 1
        for name, got in sorted(transcripts.items()):
            print("---- %s on u-boot:\n%s" % (name, got))
        print("differences from the runner, as listed:")
        for row in EXPECTED_DIFFERENCES:
            print("  %s: runner %r, u-boot %r: %s" % row)
        if not EXPECTED_DIFFERENCES:
            print("  none")
        debug = uboot_run.read_text(os.path.join(work, "debug.txt"))
        lacked = [what for pattern, what in DEBUG_FALLBACKS if re.search(pattern, debug)]
        print("the platform lacked: %s" % ("; ".join(lacked) if lacked else "nothing the shell checks for"))
        print("the script suite (%d scripts) ran on u-boot (tcg) in one boot: the shell took %.1f s, the whole "
              "run %.1f s" % (len(transcripts), shell_time, time.monotonic() - started))
        return 0
    finally:
        if args.keep:
            print("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
