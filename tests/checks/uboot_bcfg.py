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
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uboot_run  # noqa: E402
import uboot_shell  # noqa: E402

ADD = ("fs0:\r\n"
       "bcfg boot add 0 fs0:\\app.efi \"Check App\"\r\n"
       "bcfg boot dump -v\r\n")
LIST = ("fs0:\r\n"
        "bcfg boot dump -v\r\n")


def boot(args, disk, work, script, name):
    """One boot of the disk running fs0:\\script; the console text from
    bootefi on, and None or what went wrong."""
    verdict, text, _ = uboot_shell.boot_shell(args, disk, work, "-nomap -nointerrupt -exit fs0:\\%s" % script,
                                              args.shell_timeout, name=name)
    return (text[text.find("bootefi"):] if "bootefi" in text else text), (None if verdict == "ok" else verdict)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    uboot_shell.add_platform_arguments(parser)
    args = parser.parse_args()
    if not uboot_run.platform_present(args.qemu, args.rom, args.mtools, ("mformat", "mmd", "mcopy", "mtype")):
        return 1
    work = tempfile.mkdtemp(prefix="uboot-bcfg-")
    started = time.monotonic()
    try:
        disk = uboot_shell.ShellDisk(args, work)
        for name, text in (("add.nsh", ADD), ("list.nsh", LIST)):
            disk.put_text(work, name, text)
        disk.put(args.shell, "app.efi")

        first, reason = boot(args, disk.path, work, "add.nsh", "serial-1")
        option = re.compile(r"Option: (\w\w)\. Variable: (Boot[0-9A-F]{4})\s*\n  Desc    - Check App\n"
                            r"  DevPath - ([^\n]*app\.efi[^\n]*)\n  Optional- N", re.I)
        if reason is None and not re.search(r"Target = [0-9A-F]{4}\.", first):
            reason = "the first boot's bcfg add printed no option number"
        added = option.search(first) if reason is None else None
        if reason is None and added is None:
            reason = "the first boot's listing does not show the option"
        second = ""
        if reason is None:
            second, reason = boot(args, disk.path, work, "list.nsh", "serial-2")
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
