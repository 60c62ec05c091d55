#!/usr/bin/env python3
"""Boots the firmware build's Shell.efi on an independent UEFI platform.

The platform is Debian's u-boot build for QEMU's x86-64 machine, as in
uboot_run.py.  The shell goes onto the FAT system partition of a GPT disk as
\\EFI\\BOOT\\BOOTX64.EFI, with the test scripts beside it.  The serial console
(u-boot's and, once it runs, the shell's) is kept in a file and driven: the
autoboot is stopped, the shell is loaded and started with a command line in
"bootargs" (its load options), and its output and exit status are checked.
Which interfaces the platform lacks shows in the shell's own messages (the
fall-backs), and the check reports them.
"""
import argparse
import codecs
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uboot_run  # noqa: E402  (the disk layout and the platform checks)

# t.nsh: the echo of each line with the prompt is the script's output; a
# file-system change; a command that is not there; a command of a command
# set (Debug1's mode: its strings reach the platform's HII database); the
# shell image itself
# started as an application (a nested shell, with the platform's LoadImage)
# with its output redirected into a file; last the script redirected onto
# itself, which the shell refuses, ending the script (and, with -exit, the
# shell) with EFI_INVALID_PARAMETER.
SCRIPT = ("# the check script\r\n"
          "fs0:\r\n"
          "nosuchcommand %1\r\n"
          "@mode\r\n"
          "@\\EFI\\BOOT\\BOOTX64.EFI -nomap -noversion -nointerrupt -exit fs0:\\inner.nsh nested-arg > out.txt\r\n"
          "@t.nsh > t.nsh\r\n"
          "@never reached\r\n")
INNER = "nosuchinner %1\r\n"

EXPECT = [
    r"UEFI Interactive Shell v2\.2",
    r"Zorvik",
    r"UEFI v2\.\d+ \(Das U-Boot",
    r"Shell> fs0:",
    r"FS0:\\> nosuchcommand argument-one",
    r"'nosuchcommand' is not recognized as an internal or external command",
    r"Available modes for console output device\.\n  Col +\d+ Row +\d+",
    r"Unable to redirect file\.",
    r"Script Error Status: Invalid Parameter \(line number 6\)",
]
NOT_EXPECTED = [r"never reached", r"ASSERT", r"nosuchinner nested-arg", r"'mode' is not recognized"]
# What the nested shell wrote into out.txt.
OUT_EXPECT = [r"nosuchinner nested-arg", r"'nosuchinner' is not recognized"]
# Messages of the shell's fall-backs, and what they say is missing.
FALLBACKS = [
    (r"No SimpleTextInputEx was found", "the extended text input (Ctrl-C and Ctrl-S keys)"),
]
# And what the debug port says the shell did without.
DEBUG_FALLBACKS = [
    (r"refused with skipped ids", "string packages with skipped ids in the HII database "
     "(each was offered again with the gaps filled)"),
    (r"the strings of \w+ could not be added", "the string packages of some command sets, in both forms "
     "(those sets stay out)"),
    (r"the image's handle went with it", "an application's handle after it returns (deleted with it)"),
]


class Console:
    """QEMU's serial line: everything read is kept (and logged), and text can
    be sent."""

    def __init__(self, process, log):
        self.process = process
        self.text = ""
        self.log = log
        self.lock = threading.Lock()
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        while True:
            chunk = self.process.stdout.read1(4096) if hasattr(self.process.stdout, "read1") else \
                self.process.stdout.read(1)
            if not chunk:
                return
            # A character's bytes may come in two reads.
            decoded = self.decoder.decode(chunk).replace("\r", "")
            with self.lock:
                self.text += decoded
            self.log.write(decoded)
            self.log.flush()

    def wait(self, pattern, start, timeout):
        """Waits until pattern appears after offset start; returns the end of
        the match, or None when the time runs out or QEMU ends."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                found = regex.search(self.text, start)
            if found:
                return found.end()
            if self.process.poll() is not None:
                return None
            time.sleep(0.1)
        return None

    def send(self, text, pace=0.02):
        # u-boot's console reads the serial line one byte at a time.
        for char in text:
            self.process.stdin.write(char.encode())
            self.process.stdin.flush()
            time.sleep(pace)


def stop_qemu(qemu):
    """Ends QEMU, killing it when it does not end in ten seconds."""
    qemu.terminate()
    try:
        qemu.wait(timeout=10)
    except subprocess.TimeoutExpired:
        qemu.kill()
        qemu.wait()


def plain(text):
    """Console text without colours and cursor moves."""
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[78]", "", text)


def add_platform_arguments(parser):
    """The options of every u-boot check of the shell: QEMU, u-boot, the
    mtools, the two time limits and the shell image."""
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--mtools", required=True)
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("--shell-timeout", type=float, default=120)
    parser.add_argument("shell")


class ShellDisk:
    """WORK/disk.img: the GPT disk with the shell as the boot file, and
    mtools access to its system partition."""

    def __init__(self, args, work):
        self.mtools = args.mtools
        self.path = os.path.join(work, "disk.img")
        uboot_run.make_disk(self.path, args.shell, args.mtools)
        self.target = "%s@@%d" % (self.path, uboot_run.FIRST_LBA * 512)
        self.env = dict(os.environ, MTOOLS_SKIP_CHECK="1")

    def tool(self, name, *rest, check=True):
        """Runs one of the mtools on the partition; its completed process."""
        return subprocess.run([os.path.join(self.mtools, name), "-i", self.target] + list(rest), check=check,
                              capture_output=True, env=self.env)

    def put(self, source, name):
        self.tool("mcopy", source, "::/" + name)

    def put_text(self, work, name, text):
        """Writes TEXT (line ends as given) into WORK/NAME and onto the
        partition."""
        path = os.path.join(work, name)
        with open(path, "w", newline="") as out:
            out.write(text)
        self.put(path, name)


def boot_shell(args, disk, work, bootargs, shell_timeout, drive=None, name="serial"):
    """Boots u-boot from DISK (serial kept in WORK/NAME.txt, debug port in
    WORK/NAME-debug.txt, or WORK/debug.txt for the first name), stops its
    autoboot, and starts EFI/BOOT/BOOTX64.EFI with BOOTARGS as its load
    options until it returns into u-boot.  DRIVE, when given, is called with
    the console and the offset where the shell started, once the shell runs,
    and returns None or what went wrong; it may type at the shell.
    Returns (verdict, the console text without colours and cursor moves,
    seconds the shell ran); the verdict is "ok" or what went wrong."""
    log = open(os.path.join(work, name + ".txt"), "w")
    debug = os.path.join(work, "debug.txt" if name == "serial" else name + "-debug.txt")
    command = [args.qemu, "-machine", "pc,accel=tcg", "-m", "256", "-display", "none", "-no-reboot",
               "-nic", "none", "-bios", args.rom, "-drive", "if=virtio,format=raw,file=" + disk,
               "-serial", "stdio", "-monitor", "none", "-parallel", "none",
               "-debugcon", "file:" + debug, "-global", "isa-debugcon.iobase=0x402"]
    qemu = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    console = Console(qemu, log)
    verdict = "ok"
    shell_time = 0.0
    try:
        at = console.wait(r"Hit any key to stop autoboot", 0, args.timeout)
        if at is None:
            verdict = "u-boot never offered to stop its autoboot"
        else:
            console.send("\r")
            at = console.wait(r"=> ", at, 60)
        if verdict == "ok" and at is None:
            verdict = "no u-boot prompt"
        if verdict == "ok":
            console.send("setenv bootargs '%s'\r" % bootargs)
            at = console.wait(r"=> ", at, 30)
            console.send("virtio scan\r")
            at = console.wait(r"=> ", at, 30)
            console.send("load virtio 0:1 ${kernel_addr_r} EFI/BOOT/BOOTX64.EFI\r")
            at = console.wait(r"bytes read", at, 60)
            if at is None:
                verdict = "u-boot could not load the shell from the disk"
        shell_started = time.monotonic()
        if verdict == "ok":
            console.send("bootefi ${kernel_addr_r}\r")
            at = console.wait(r"bootefi \$\{kernel_addr_r\}\n", at, 30)
            # u-boot asks the terminal where its cursor is, to learn the
            # console's size: a terminal of 80 x 25 answers.
            asked = console.wait(r"\x1b\[6n", at, 30)
            if asked is not None:
                console.send("\x1b[25;80R", pace=0)
                at = asked
            if drive is not None:
                trouble = drive(console, at)
                if trouble is not None:
                    verdict = trouble
        if verdict == "ok":
            # The shell returns into u-boot, which reports the status (a
            # colour reset may come before its prompt).
            at = console.wait(r"(Application failed, r = \d+|\n(?:\x1b\[[0-9;?]*[A-Za-z])*=> )", at, shell_timeout)
            if at is None:
                verdict = "the shell did not return to u-boot in time"
        shell_time = time.monotonic() - shell_started
    finally:
        stop_qemu(qemu)
        log.close()
    return verdict, plain(console.text), shell_time


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    add_platform_arguments(parser)
    args = parser.parse_args()
    if not uboot_run.platform_present(args.qemu, args.rom, args.mtools, ("mformat", "mmd", "mcopy", "mtype")):
        return 1

    work = tempfile.mkdtemp(prefix="uboot-shell-")
    started = time.monotonic()
    try:
        disk = ShellDisk(args, work)
        for name, text in (("t.nsh", SCRIPT), ("inner.nsh", INNER)):
            disk.put_text(work, name, text)
        verdict, text, shell_time = boot_shell(args, disk.path, work, "-nomap -nointerrupt -exit fs0:\\t.nsh argument-one",
                                               args.shell_timeout)
        shell_part = text[text.find("bootefi"):] if "bootefi" in text else ""
        written = disk.tool("mtype", "::/out.txt", check=False).stdout
        out_text = written[2:].decode("utf-16-le", "replace") if written[:2] == b"\xff\xfe" else ""
        if verdict == "ok":
            for pattern in EXPECT:
                if not re.search(pattern, shell_part):
                    verdict = "the shell's output does not match %r" % pattern
                    break
        if verdict == "ok":
            for pattern in NOT_EXPECTED:
                if re.search(pattern, shell_part):
                    verdict = "the shell's output has %r" % pattern
                    break
        if verdict == "ok":
            for pattern in OUT_EXPECT:
                if not re.search(pattern, out_text):
                    verdict = "out.txt (%r) does not match %r" % (written[:200], pattern)
                    break
        status = re.search(r"Application failed, r = (\d+)", shell_part)
        if verdict == "ok" and (status is None or int(status.group(1)) != 2):
            verdict = "the shell's exit status is %s, expected 2 (EFI_INVALID_PARAMETER)" % (
                status.group(1) if status else "success")
        if verdict != "ok":
            print("FAILED: %s" % verdict)
            print("---- serial console:\n" + text[-6000:])
            print("---- debug port:\n" + uboot_run.read_text(os.path.join(work, "debug.txt"))[-4000:])
            return 1
        print(shell_part)
        print("---- out.txt, written by the nested shell:\n" + out_text)
        debug = uboot_run.read_text(os.path.join(work, "debug.txt"))
        lacked = [what for pattern, what in FALLBACKS if re.search(pattern, shell_part)]
        lacked += [what for pattern, what in DEBUG_FALLBACKS if re.search(pattern, debug)]
        print("the platform lacked: %s" % ("; ".join(lacked) if lacked else "nothing the shell checks for"))
        refilled = len(re.findall(r"refused with skipped ids", debug))
        left_out = re.findall(r"the strings of (\w+) could not be added", debug)
        print("string packages offered again with the gaps filled: %d; command sets left out: %s"
              % (refilled, ", ".join(left_out) if left_out else "none"))
        print("Shell.efi ran its script on u-boot (tcg): the shell took %.1f s, the whole run %.1f s"
              % (shell_time, time.monotonic() - started))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
