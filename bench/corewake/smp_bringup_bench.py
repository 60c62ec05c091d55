#!/usr/bin/env python3
"""Processor bring-up time: the firmware's multi-processor core against the
Linux kernel's SMP bring-up, on the same QEMU configuration.

  smp_bringup_bench.py --fvbuild FVBUILD --manifest FVM -I DIR [--smp 64] [--runs 3] [--accel kvm|tcg]
                       [--cpu MODEL] [--kernel-args ARGS] [--timeout SECONDS]

Firmware: the MP probe module (platform/sec/firmware/mp_probe.cpp) in the
PEI flash image prints the PM-timer time from its call of the
multi-processor core to "all processors found".  Linux: Debian's kernel
(package linux-image-amd64) with a tiny initramfs; the time between "smp:
Bringing up secondary CPUs" and "smp: Brought up" in its log, read by the
init from /dev/kmsg with the kernel's own timestamps (as dmesg shows them)
and written to the serial port before it powers the machine off.  The kernel
boots quiet, so no console output slows it down, and it is the ELF image
inside the compressed one, entered through its PVH entry point: under this
machine's /dev/kvm the decompressor alone ran for more than 280 s, and an
emulated serial port takes milliseconds a line.  Both sides under the same
accelerator (KVM by default), q35, 256 MiB, the same -smp and the same
processor model (--cpu, -cpu max by default).  Prints every run, the medians
and their ratio.

Under this machine's /dev/kvm (a software hypervisor) no configuration boots
the kernel to its SMP bring-up: its processor stops for good at its first lock
cmpxchg16b (the slab allocator; --cpu max,-cx16 passes it), then at its first
xrstor (the FPU set-up; the model keeps XSAVE even with -xsave, the kernel
argument noxsave passes it), then at the int3 of its own self-test, which no
option skips.  --accel tcg compares the two on QEMU's own processor emulation.
"""
import argparse
import glob
import lzma
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "pei", "mp"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "sec", "firmware"))
import mp_qemu_test  # noqa: E402
import exception_qemu_test  # noqa: E402

# Copies the kernel's SMP lines from its log to the serial port as
# "kmsg MICROSECONDS TEXT", then powers off.
INIT_C = r"""
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>
int main (void) {
  char record[2048];
  mkdir ("/dev", 0755);
  mount ("devtmpfs", "/dev", "devtmpfs", 0, 0);
  int out = open ("/dev/ttyS0", O_WRONLY | O_NOCTTY);
  int log = open ("/dev/kmsg", O_RDONLY | O_NONBLOCK);
  for (;;) {
    ssize_t n = read (log, record, sizeof record - 1);
    if (n <= 0) break;
    record[n] = 0;
    /* "priority,sequence,microseconds,flags;text" */
    char *text = strchr (record, ';');
    char *us = strchr (record, ',');
    us = us ? strchr (us + 1, ',') : 0;
    if (!text || !us || !strstr (text, "smp: ")) continue;
    char line[2100] = "kmsg ";
    strncat (line, us + 1, strcspn (us + 1, ",;"));
    strcat (line, " ");
    strncat (line, text + 1, sizeof line - strlen (line) - 1);
    write (out, line, strlen (line));
  }
  sync ();
  reboot (RB_POWER_OFF);
  for (;;) pause ();
}
"""

# Payload signatures of a compressed kernel image and their decompressors.
PAYLOADS = [(b"\xfd7zXZ\x00", lambda data: lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data)),
            (b"\x1f\x8b\x08\x00", lambda data: zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data))]
PVH_ENTRY_NOTE = 18


def has_pvh_entry(elf):
    """Whether an ELF64 image carries the note that names its PVH entry point."""
    if elf[:4] != b"\x7fELF" or len(elf) < 64:
        return False
    phoff = struct.unpack_from("<Q", elf, 0x20)[0]
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    for index in range(phnum):
        if phoff + (index + 1) * phentsize > len(elf):
            return False
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", elf, phoff + index * phentsize)
        at, end = offset, min(offset + size, len(elf))
        while kind == 4 and at + 12 <= end:
            name_size, desc_size, note = struct.unpack_from("<III", elf, at)
            if note == PVH_ENTRY_NOTE:
                return True
            at += 12 + (name_size + 3 & ~3) + (desc_size + 3 & ~3)
    return False


def kernel_elf(image, work):
    """The ELF kernel inside a compressed image, or the image itself when no
    payload with a PVH entry is found in it."""
    data = open(image, "rb").read()
    for magic, decompress in PAYLOADS:
        at = data.find(magic)
        while at >= 0:
            try:
                elf = decompress(data[at:])
            except (lzma.LZMAError, zlib.error):
                elf = b""
            if has_pvh_entry(elf):
                path = os.path.join(work, "vmlinux")
                with open(path, "wb") as f:
                    f.write(elf)
                return path
            at = data.find(magic, at + 1)
    return image


def cpio_newc(entries):
    """A newc archive of (name, mode, data) entries."""
    out = bytearray()
    def pad(n):
        return b"\0" * ((4 - n % 4) % 4)
    for ino, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], 1):
        name_bytes = name.encode() + b"\0"
        header = "070701" + "".join("%08X" % v for v in (ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0,
                                                          len(name_bytes), 0))
        out += header.encode() + name_bytes
        out += pad(110 + len(name_bytes))
        out += data + pad(len(data))
    return bytes(out)


def initramfs(work):
    source = os.path.join(work, "init.c")
    binary = os.path.join(work, "init")
    with open(source, "w") as f:
        f.write(INIT_C)
    subprocess.run(["gcc", "-static", "-Os", "-o", binary, source], check=True)
    image = os.path.join(work, "initramfs.cpio")
    with open(image, "wb") as f:
        f.write(cpio_newc([("init", 0o100755, open(binary, "rb").read())]))
    return image


def linux_run(qemu, kernel, initrd, smp, work, accel, cpu, kernel_args, timeout):
    serial = os.path.join(work, "linux.log")
    if os.path.exists(serial):
        os.unlink(serial)  # a run that does not start must not read the last one's log
    command = [qemu, "-machine", "q35", "-accel", accel, "-cpu", cpu, "-m", "256", "-smp", smp, "-nodefaults",
               "-display", "none", "-no-reboot", "-kernel", kernel, "-initrd", initrd, "-serial", "file:" + serial,
               "-append", "console=ttyS0 edd=off panic=-1 quiet " + kernel_args]
    # The init powers the machine off once it has copied the lines.
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    text = open(serial, errors="replace").read() if os.path.exists(serial) else ""
    start = re.search(r"^kmsg (\d+) smp: Bringing up secondary CPUs", text, re.M)
    end = re.search(r"^kmsg (\d+) smp: Brought up \d+ nodes?, (\d+) CPUs", text, re.M)
    if not start or not end:
        raise RuntimeError("no SMP bring-up lines from the kernel within %d s:\n%s" % (timeout, text[-2000:]))
    return float(end.group(1)) - float(start.group(1)), int(end.group(2))


def firmware_run(qemu, flash, smp, work, accel, cpu):
    for stale in glob.glob(os.path.join(work, "debug-*.log")):
        os.unlink(stale)
    # The later -cpu option is the one QEMU takes.
    log, _ = mp_qemu_test.run(qemu, "q35", accel, flash, work, smp, ["-cpu", cpu])
    found = re.search(r"^mp probe: (\d+) processors found in (\d+) us$", log, re.M)
    if not found:
        raise RuntimeError("the probe printed no time:\n" + log[-2000:])
    return float(found.group(2)), int(found.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fvbuild", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("-I", dest="include", action="append", default=[])
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--kernel", default=(sorted(glob.glob("/boot/vmlinuz-*")) or [""])[-1])
    parser.add_argument("--smp", default="64")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--accel", choices=["kvm", "tcg"], default="kvm")
    parser.add_argument("--cpu", default="max", help="processor model of both sides")
    parser.add_argument("--kernel-args", default="", help="more arguments on the kernel's command line")
    parser.add_argument("--timeout", type=int, default=600, help="seconds a kernel run may take")
    args = parser.parse_args()
    qemu = shutil.which(args.qemu)
    if qemu is None or not os.path.exists(args.kernel):
        print("needs qemu-system-x86 and linux-image-amd64")
        return 1
    with tempfile.TemporaryDirectory() as work:
        flash = exception_qemu_test.build_flash(args, work, mp_qemu_test.manifest_with_probe)
        initrd = initramfs(work)
        kernel = kernel_elf(args.kernel, work)
        ours, theirs = [], []
        for _ in range(args.runs):
            us, count = firmware_run(qemu, flash, args.smp, work, args.accel, args.cpu)
            ours.append(us)
            us, linux_count = linux_run(qemu, kernel, initrd, args.smp, work, args.accel, args.cpu,
                                        args.kernel_args, args.timeout)
            theirs.append(us)
        a, b = statistics.median(ours), statistics.median(theirs)
        print("firmware runs (us): %s; Linux runs (us): %s" % (", ".join("%.0f" % v for v in ours),
                                                           ", ".join("%.0f" % v for v in theirs)))
        print("firmware: %d processors found in %.0f us (median of %d)" % (count, a, args.runs))
        print("Linux %s%s: %d CPUs brought up in %.0f us (median of %d)"
              % (os.path.basename(args.kernel), " (PVH entry)" if kernel != args.kernel else "", linux_count, b,
                 args.runs))
        print("ratio firmware / Linux: %.2f" % (a / b))
    return 0


if __name__ == "__main__":
    sys.exit(main())
