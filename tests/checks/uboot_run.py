#!/usr/bin/env python3
"""Starts a firmware-build image on an independent UEFI platform.

The platform is Debian's u-boot build for QEMU's x86-64 machine.  The image
goes onto the FAT system partition of a GPT disk as the removable-media boot
file; u-boot finds it, loads it (applying its relocations) and starts it.
The hypervisor's debug console (port 0x402) and the serial console are
captured.  The check passes when the debug output matches every expected
pattern and u-boot went on past the image without reporting a failed status
("Application failed"); it fails, with both captures, when the image fails,
u-boot stops, or the time runs out first.  KVM is used when /dev/kvm is
usable, TCG otherwise.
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
import uuid
import zlib

SECTOR = 512
DISK_SECTORS = 64 * 1024 * 1024 // SECTOR
FIRST_LBA = 2048                       # the usual 1 MiB alignment
ENTRIES = 128
ENTRY_SIZE = 128
ENTRY_SECTORS = ENTRIES * ENTRY_SIZE // SECTOR
LAST_LBA = DISK_SECTORS - 1 - ENTRY_SECTORS - 1
ESP_TYPE = uuid.UUID("C12A7328-F81F-11D2-BA4B-00A0C93EC93B")
# Fixed GUIDs: the same image gives the same disk.
DISK_GUID = uuid.UUID("6F1E2A40-0C3B-4E5D-9A71-2B8C4D6E0F10")
PART_GUID = uuid.UUID("6F1E2A41-0C3B-4E5D-9A71-2B8C4D6E0F10")

# After a boot file returns successfully u-boot's boot scan goes on to the
# next device or method; these mark that it did.
AFTER_IMAGE = re.compile(r"(EFI LOAD FAILED: continuing|Scanning|No EFI system partition|Boot failed|=> |Retrieving file|BOOTP|"
                         r"missing environment variable|## Application terminated|EFI boot manager)",
                         re.IGNORECASE)
FAILED = re.compile(r"Application failed|Synchronous Abort|Unhandled exception|### ERROR ###|"
                    r"Could not load EFI image|Loading Image failed", re.IGNORECASE)


def gpt_header(current, backup, entries_lba, entries_crc):
    fields = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x00010000, 92, 0, 0, current, backup,
                         FIRST_LBA, LAST_LBA, DISK_GUID.bytes_le, entries_lba, ENTRIES, ENTRY_SIZE,
                         entries_crc)
    crc = zlib.crc32(fields) & 0xFFFFFFFF
    fields = fields[:16] + struct.pack("<I", crc) + fields[20:]
    return fields + bytes(SECTOR - len(fields))


def make_disk(path, image, mtools):
    """A GPT disk with one FAT system partition holding IMAGE as
    EFI/BOOT/BOOTX64.EFI."""
    entry = struct.pack("<16s16sQQQ72s", ESP_TYPE.bytes_le, PART_GUID.bytes_le, FIRST_LBA, LAST_LBA, 0,
                        "EFI system".encode("utf-16-le"))
    entries = entry + bytes(ENTRIES * ENTRY_SIZE - len(entry))
    entries_crc = zlib.crc32(entries) & 0xFFFFFFFF
    with open(path, "wb") as disk:
        disk.truncate(DISK_SECTORS * SECTOR)
        mbr = bytearray(SECTOR)
        # The protective MBR: one partition of type 0xEE over the disk.
        mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\x00\x02\x00", 0xEE, b"\xff\xff\xff", 1,
                                   min(DISK_SECTORS - 1, 0xFFFFFFFF))
        mbr[510:512] = b"\x55\xaa"
        disk.write(mbr)
        disk.write(gpt_header(1, DISK_SECTORS - 1, 2, entries_crc))
        disk.write(entries)
        disk.seek((DISK_SECTORS - 1 - ENTRY_SECTORS) * SECTOR)
        disk.write(entries)
        disk.write(gpt_header(DISK_SECTORS - 1, 1, DISK_SECTORS - 1 - ENTRY_SECTORS, entries_crc))
    target = "%s@@%d" % (path, FIRST_LBA * SECTOR)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")

    def run(tool, *args):
        subprocess.run([os.path.join(mtools, tool), "-i", target] + list(args), check=True,
                       capture_output=True, text=True, env=env)

    run("mformat", "-T", str(LAST_LBA - FIRST_LBA + 1), "-h", "64", "-s", "32", "-F", "::")
    run("mmd", "::/EFI", "::/EFI/BOOT")
    run("mcopy", image, "::/EFI/BOOT/BOOTX64.EFI")


def platform_present(qemu, rom, mtools, tools=("mformat", "mmd", "mcopy")):
    """True when QEMU, the u-boot image and the mtools are there; else says
    what is missing."""
    missing = []
    if not (os.path.isfile(qemu) and os.access(qemu, os.X_OK)):
        missing.append("qemu-system-x86_64 (package qemu-system-x86)")
    if not os.path.isfile(rom):
        missing.append("%s (package u-boot-qemu)" % rom)
    if not all(os.path.isfile(os.path.join(mtools, t)) for t in tools):
        missing.append("%s (package mtools)" % ", ".join(tools))
    if missing:
        print("cannot start the UEFI platform; missing: %s.  scripts/test.sh installs them." % "; ".join(missing))
    return not missing


def kvm_usable():
    try:
        fd = os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC)
    except OSError:
        return False
    os.close(fd)
    return True


def read_text(path):
    try:
        with open(path, "rb") as captured:
            return captured.read().decode("utf-8", "replace").replace("\r", "")
    except FileNotFoundError:
        return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--rom", required=True, help="u-boot.rom of u-boot-qemu (qemu-x86_64)")
    parser.add_argument("--mtools", required=True, help="folder of mformat, mmd and mcopy")
    parser.add_argument("--expect", action="append", required=True,
                        help="a pattern the debug output must match; repeatable")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--accel", choices=("auto", "kvm", "tcg"), default="auto")
    parser.add_argument("image")
    args = parser.parse_args()

    if not platform_present(args.qemu, args.rom, args.mtools):
        return 1

    expects = [re.compile(pattern) for pattern in args.expect]
    # u-boot's first stage does what KVM cannot emulate on some hosts (it
    # reports an internal error and stops the guest): TCG then runs it.
    accels = [args.accel] if args.accel != "auto" else (["kvm", "tcg"] if kvm_usable() else ["tcg"])
    work = tempfile.mkdtemp(prefix="uboot-run-")
    try:
        disk = os.path.join(work, "disk.img")
        make_disk(disk, args.image, args.mtools)
        for accel in accels:
            verdict, text, console, qemu_output, elapsed = run_once(args, accel, disk, work, expects)
            if verdict == "kvm failed" and accel != accels[-1]:
                continue
            break
        if verdict == "ok":
            sys.stdout.write(text)
            print("---- end of the u-boot console:\n" + "\n".join(console.splitlines()[-12:]))
            print("%s ran on u-boot (%s) and returned in %.1f s" % (os.path.basename(args.image), accel, elapsed))
            return 0
        print("FAILED: %s (%s, %.1f s)" % (verdict, accel, elapsed))
        for expect in expects:
            if not expect.search(text):
                print("the debug output does not match %r" % expect.pattern)
        print("---- debug port:\n" + text)
        print("---- end of the u-boot console:\n" + "\n".join(console.splitlines()[-40:]))
        if qemu_output.strip():
            print("---- QEMU:\n" + qemu_output[-3000:])
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_once(args, accel, disk, work, expects):
    """One boot under ACCEL: returns (verdict, debug text, console, QEMU's
    own output, seconds); the verdict is "ok", "kvm failed" or a reason."""
    debug = os.path.join(work, "debug-%s.txt" % accel)
    serial = os.path.join(work, "serial-%s.txt" % accel)
    log = os.path.join(work, "qemu-%s.txt" % accel)
    command = [args.qemu, "-machine", "pc,accel=" + accel, "-m", "256", "-display", "none",
               "-no-reboot", "-nic", "none", "-bios", args.rom,
               "-drive", "if=ide,format=raw,file=" + disk,
               "-debugcon", "file:" + debug, "-global", "isa-debugcon.iobase=0x402",
               "-serial", "file:" + serial, "-monitor", "none", "-parallel", "none"]
    with open(log, "wb") as log_out:
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log_out, stderr=subprocess.STDOUT)
    start = time.monotonic()
    verdict = None
    text = console = ""
    while time.monotonic() - start < args.timeout:
        text, console, qemu_output = read_text(debug), read_text(serial), read_text(log)
        matched = all(expect.search(text) for expect in expects)
        started = console.lower().find("bootx64.efi")
        if "KVM internal error" in qemu_output:
            verdict = "kvm failed"
            break
        if FAILED.search(console):
            verdict = "u-boot reports that the image failed"
            break
        if started >= 0 and AFTER_IMAGE.search(console, started + 1):
            # The image returned: what it wrote is all there will be.
            text = read_text(debug)
            matched = all(expect.search(text) for expect in expects)
            verdict = "ok" if matched else "the image returned without the expected debug output"
            break
        if qemu.poll() is not None:
            verdict = "QEMU ended (status %d) before the image was seen to finish" % qemu.returncode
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
    if verdict is None:
        verdict = "no verdict within %.0f s: the time-out counts as a failure" % args.timeout
    return verdict, read_text(debug), read_text(serial), read_text(log), elapsed


if __name__ == "__main__":
    sys.exit(main())
