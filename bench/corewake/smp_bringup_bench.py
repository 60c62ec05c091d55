#!/usr/bin/env python3
"""Processor bring-up time: the firmware's multi-processor core against the
Linux kernel's SMP bring-up, on the same QEMU configuration.

  smp_bringup_bench.py --fvbuild FVBUILD --manifest FVM -I DIR [--smp 64] [--runs 3] [--accel kvm|tcg]

Firmware: the MP probe module (platform/sec/firmware/mp_probe.cpp) in the
PEI flash image prints the PM-timer time from its call of the
multi-processor core to "all processors found".  Linux: Debian's kernel
(package linux-image-amd64) with a tiny initramfs whose init powers the
machine off; the time between "smp: Bringing up secondary CPUs" and "smp:
Brought up" in its log.  Both under the same accelerator (KVM by default),
q35, -cpu max and the same -smp; the firmware run has 256 MiB, the kernel
1 GiB.  Prints the medians and their ratio.  Where the kernel does not get
past its decompressor under nested KVM, --accel tcg compares the two on
QEMU's own processor emulation, where the PM timer and the kernel's clock
both follow the host's time.
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "pei", "mp"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "sec", "firmware"))
import mp_qemu_test  # noqa: E402
import exception_qemu_test  # noqa: E402

INIT_C = r"""
#include <sys/reboot.h>
#include <unistd.h>
int main (void) { sync (); reboot (RB_POWER_OFF); for (;;) pause (); }
"""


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


def linux_run(qemu, kernel, initrd, smp, work, accel):
    serial = os.path.join(work, "linux.log")
    if os.path.exists(serial):
        os.unlink(serial)  # a run that does not start must not read the last one's log
    command = [qemu, "-machine", "q35", "-accel", accel, "-cpu", "max", "-m", "1024", "-smp", smp, "-nodefaults",
               "-display", "none", "-no-reboot", "-kernel", kernel, "-initrd", initrd, "-serial", "file:" + serial,
               "-append", "console=ttyS0 edd=off panic=-1 printk.time=1"]
    # The log is read as it grows; the run ends once the bring-up is done.
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 240
    text = ""
    try:
        while time.monotonic() < deadline and process.poll() is None:
            text = open(serial, errors="replace").read() if os.path.exists(serial) else ""
            if re.search(r"smp: Brought up \d+ nodes?, \d+ CPUs", text):
                break
            time.sleep(0.2)
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
    text = open(serial, errors="replace").read() if os.path.exists(serial) else ""
    start = re.search(r"\[\s*([0-9.]+)\] smp: Bringing up secondary CPUs", text)
    end = re.search(r"\[\s*([0-9.]+)\] smp: Brought up \d+ nodes?, (\d+) CPUs", text)
    if not start or not end:
        raise RuntimeError("no SMP bring-up lines in the kernel log:\n" + text[-2000:])
    return (float(end.group(1)) - float(start.group(1))) * 1e6, int(end.group(2))


def firmware_run(qemu, flash, smp, work, accel):
    for stale in glob.glob(os.path.join(work, "debug-*.log")):
        os.unlink(stale)
    log, _ = mp_qemu_test.run(qemu, "q35", accel, flash, work, smp)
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
    args = parser.parse_args()
    qemu = shutil.which(args.qemu)
    if qemu is None or not os.path.exists(args.kernel):
        print("needs qemu-system-x86 and linux-image-amd64")
        return 1
    with tempfile.TemporaryDirectory() as work:
        flash = exception_qemu_test.build_flash(args, work, mp_qemu_test.manifest_with_probe)
        initrd = initramfs(work)
        ours, theirs = [], []
        for _ in range(args.runs):
            us, count = firmware_run(qemu, flash, args.smp, work, args.accel)
            ours.append(us)
            us, linux_count = linux_run(qemu, args.kernel, initrd, args.smp, work, args.accel)
            theirs.append(us)
        a, b = statistics.median(ours), statistics.median(theirs)
        print("firmware runs (us): %s; Linux runs (us): %s" % (", ".join("%.0f" % v for v in ours),
                                                           ", ".join("%.0f" % v for v in theirs)))
        print("firmware: %d processors found in %.0f us (median of %d)" % (count, a, args.runs))
        print("Linux %s: %d CPUs brought up in %.0f us (median of %d)" % (os.path.basename(args.kernel),
                                                                        linux_count, b, args.runs))
        print("ratio firmware / Linux: %.2f" % (a / b))
    return 0


if __name__ == "__main__":
    sys.exit(main())
