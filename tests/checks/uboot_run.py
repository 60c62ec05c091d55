#!/usr/bin/env python3
"""Starts a firmware-build application image on an independent UEFI platform.

The platform is Debian's u-boot build for QEMU's x86-64 machine.  The image
goes onto a FAT partition as the removable-media boot file, u-boot finds and
starts it, and the hypervisor's debug console (port 0x402) is captured.  The
check passes once the debug output matches the expected pattern, and fails
with the captured output when the time runs out first.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

DISK_BYTES = 32 * 1024 * 1024
PARTITION_START = 2048  # sectors: the usual 1 MiB alignment
SECTOR = 512


def make_disk(path, image, mtools):
    """A disk with one FAT16 partition holding IMAGE as EFI/BOOT/BOOTX64.EFI."""
    sectors = DISK_BYTES // SECTOR
    with open(path, "wb") as disk:
        disk.truncate(DISK_BYTES)
        mbr = bytearray(SECTOR)
        # Active, FAT16 with LBA addressing (0x0e), CHS fields unused.
        mbr[446:462] = struct.pack("<B3sB3sII", 0x80, b"\xfe\xff\xff", 0x0E, b"\xfe\xff\xff",
                                   PARTITION_START, sectors - PARTITION_START)
        mbr[510:512] = b"\x55\xaa"
        disk.write(mbr)
    target = "%s@@%d" % (path, PARTITION_START * SECTOR)
    run = lambda tool, *args: subprocess.run([os.path.join(mtools, tool), "-i", target] + list(args),
                                             check=True, capture_output=True, text=True)
    run("mformat", "-T", str(sectors - PARTITION_START), "-h", "64", "-s", "32", "::")
    run("mmd", "::/EFI", "::/EFI/BOOT")
    run("mcopy", image, "::/EFI/BOOT/BOOTX64.EFI")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--rom", required=True, help="u-boot.rom of u-boot-qemu (qemu-x86_64)")
    parser.add_argument("--mtools", required=True, help="folder of mformat, mmd and mcopy")
    parser.add_argument("--expect", required=True, help="pattern the debug output must match")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("image")
    args = parser.parse_args()

    missing = []
    if not (os.path.isfile(args.qemu) and os.access(args.qemu, os.X_OK)):
        missing.append("qemu-system-x86_64 (package qemu-system-x86)")
    if not os.path.isfile(args.rom):
        missing.append("%s (package u-boot-qemu)" % args.rom)
    if not all(os.path.isfile(os.path.join(args.mtools, t)) for t in ("mformat", "mmd", "mcopy")):
        missing.append("mformat, mmd, mcopy (package mtools)")
    if missing:
        print("cannot start the UEFI platform; missing: %s.  scripts/test.sh installs them." % "; ".join(missing))
        return 1

    expect = re.compile(args.expect)
    work = tempfile.mkdtemp(prefix="uboot-run-")
    try:
        disk = os.path.join(work, "disk.img")
        debug = os.path.join(work, "debug.txt")
        serial = os.path.join(work, "serial.txt")
        make_disk(disk, args.image, args.mtools)
        with open(serial, "wb") as serial_out:
            qemu = subprocess.Popen(
                [args.qemu, "-machine", "pc", "-m", "256", "-nographic", "-no-reboot", "-nic", "none",
                 "-bios", args.rom, "-drive", "if=ide,format=raw,file=" + disk,
                 "-debugcon", "file:" + debug, "-global", "isa-debugcon.iobase=0x402",
                 "-serial", "stdio", "-monitor", "none"],
                stdin=subprocess.DEVNULL, stdout=serial_out, stderr=subprocess.STDOUT)
            start = time.monotonic()
            matched = False
            text = ""
            while time.monotonic() - start < args.timeout:
                if os.path.exists(debug):
                    with open(debug, "rb") as captured:
                        text = captured.read().decode("ascii", "replace").replace("\r", "")
                    if expect.search(text):
                        matched = True
                        break
                if qemu.poll() is not None:
                    break
                time.sleep(0.2)
            elapsed = time.monotonic() - start
            if qemu.poll() is None:
                qemu.terminate()
                try:
                    qemu.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    qemu.kill()
                    qemu.wait()
        if matched:
            sys.stdout.write(text)
            print("%s ran on u-boot in %.1f s" % (os.path.basename(args.image), elapsed))
            return 0
        with open(serial, "rb") as captured:
            console = captured.read().decode("utf-8", "replace")
        print("debug output did not match %r within %.0f s" % (args.expect, args.timeout))
        print("---- debug port:\n" + text)
        print("---- end of the u-boot console:\n" + "\n".join(console.splitlines()[-40:]))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
