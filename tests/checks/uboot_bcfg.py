#!/usr/bin/env python3
"""bcfg of the firmware build's Shell.efi on an independent UEFI platform.

Debian's u-boot for QEMU's x86-64 machine boots the shell from a GPT disk
(as uboot_shell.py does).  A first boot's script adds a boot option for a
real application on the system partition (the shell image itself, copied
as app.efi) and lists it; a second boot of the same disk lists the options
again, so the option must have reached the platform's variable store.  The
listing must name the option, its description and the application's file.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uboot_run  # noqa: E402
from uboot_shell import Console  # noqa: E402

ADD = ("fs0:\r\n"
       "bcfg boot add 0 fs0:\\app.efi \"Check App\"\r\n"
       "bcfg boot dump -v\r\n")
LIST = ("fs0:\r\n"
        "bcfg boot dump -v\r\n")


def boot(args, disk, work, script, log_name):
    """One boot of the disk running fs0:\\script; the console text, or None
    with the reason."""
    log = open(os.path.join(work, log_name), "w")
    command = [args.qemu, "-machine", "pc,accel=tcg", "-m", "256", "-display", "none", "-no-reboot",
               "-nic", "none", "-bios", args.rom, "-drive", "if=virtio,format=raw,file=" + disk,
               "-serial", "stdio", "-monitor", "none", "-parallel", "none"]
    qemu = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    console = Console(qemu, log)
    reason = None
    try:
        at = console.wait(r"Hit any key to stop autoboot", 0, args.timeout)
        if at is None:
            reason = "u-boot never offered to stop its autoboot"
        else:
            console.send("\r")
            at = console.wait(r"=> ", at, 60)
            if at is None:
                reason = "no u-boot prompt"
        if reason is None:
            console.send("setenv bootargs '-nomap -nointerrupt -exit fs0:\\%s'\r" % script)
            at = console.wait(r"=> ", at, 30)
            console.send("virtio scan\r")
            at = console.wait(r"=> ", at, 30)
            console.send("load virtio 0:1 ${kernel_addr_r} EFI/BOOT/BOOTX64.EFI\r")
            at = console.wait(r"bytes read", at, 60)
            if at is None:
                reason = "u-boot could not load the shell from the disk"
        if reason is None:
            console.send("bootefi ${kernel_addr_r}\r")
            at = console.wait(r"bootefi \$\{kernel_addr_r\}\n", at, 30)
            asked = console.wait(r"\x1b\[6n", at, 30)
            if asked is not None:
                console.send("\x1b[25;80R", pace=0)
                at = asked
            # Back in u-boot: its status report or its prompt (colours may
            # come first).
            at = console.wait(r"(Application failed, r = \d+|\n(\x1b\[[0-9;?]*[A-Za-z])*=> )", at,
                              args.shell_timeout)
            if at is None:
                reason = "the shell did not return to u-boot in time"
    finally:
        qemu.terminate()
        try:
            qemu.wait(timeout=10)
        except subprocess.TimeoutExpired:
            qemu.kill()
            qemu.wait()
        log.close()
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[78]", "", console.text)
    return (text[text.find("bootefi"):] if "bootefi" in text else text), reason


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--mtools", required=True)
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("--shell-timeout", type=float, default=120)
    parser.add_argument("shell")
    args = parser.parse_args()
    if not uboot_run.platform_present(args.qemu, args.rom, args.mtools, ("mformat", "mmd", "mcopy", "mtype")):
        return 1
    work = tempfile.mkdtemp(prefix="uboot-bcfg-")
    started = time.monotonic()
    try:
        disk = os.path.join(work, "disk.img")
        uboot_run.make_disk(disk, args.shell, args.mtools)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        target = "%s@@%d" % (disk, uboot_run.FIRST_LBA * 512)
        for name, text in (("add.nsh", ADD), ("list.nsh", LIST)):
            path = os.path.join(work, name)
            with open(path, "w", newline="") as out:
                out.write(text)
            subprocess.run([os.path.join(args.mtools, "mcopy"), "-i", target, path, "::/" + name], check=True,
                           capture_output=True, env=env)
        subprocess.run([os.path.join(args.mtools, "mcopy"), "-i", target, args.shell, "::/app.efi"], check=True,
                       capture_output=True, env=env)

        first, reason = boot(args, disk, work, "add.nsh", "serial-1.txt")
        option = re.compile(r"Option: (\w\w)\. Variable: (Boot[0-9A-F]{4})\s*\n  Desc    - Check App\n"
                            r"  DevPath - ([^\n]*app\.efi[^\n]*)\n  Optional- N", re.I)
        if reason is None and not re.search(r"Target = [0-9A-F]{4}\.", first):
            reason = "the first boot's bcfg add printed no option number"
        added = option.search(first) if reason is None else None
        if reason is None and added is None:
            reason = "the first boot's listing does not show the option"
        second = ""
        if reason is None:
            second, reason = boot(args, disk, work, "list.nsh", "serial-2.txt")
        again = option.search(second) if reason is None else None
        if reason is None and (again is None or again.group(2) != added.group(2)):
            reason = "the second boot's listing does not show %s" % added.group(2)
        if reason is not None:
            print("FAILED: %s" % reason)
            print("---- first boot:\n" + first[-5000:])
            print("---- second boot:\n" + second[-5000:])
            return 1
        print(second)
        print("bcfg added %s on u-boot and the next boot listed it (DevPath %s); %.1f s"
              % (added.group(2), again.group(3), time.monotonic() - started))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
