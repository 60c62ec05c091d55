#!/usr/bin/env python3
"""A relocated range's former place faults under QEMU.

  guard_qemu_test.py --fvbuild FVBUILD --manifest FVM -I DIR

Adds a test module (platform/sec/firmware/guard_probe.cpp) after Corewake
that records one page as a relocated range before memory exists and reads
it once Corewake has done its work.  On both PC machines Corewake must have
marked that page, and only that page, not present: the module's read is a
page fault, reported on COM1 with CR2 at the page and the module's image.
"""
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "sec", "firmware"))
import qemu_boot_test  # noqa: E402  (KVM probe)
import exception_qemu_test  # noqa: E402  (the probe manifest and the serial run)

PROBE_GUID = "2C7E5A10-4D83-4B21-9E6F-13A8C4507D09"
GUARD = 0x60000

Failed = exception_qemu_test.Failed


def manifest_with_probe(text):
    return (exception_qemu_test.manifest_with_probe(text).replace("ExceptionProbe", "GuardProbe")
            .replace(exception_qemu_test.PROBE_GUID, PROBE_GUID))


def check(args):
    qemu = shutil.which(args.qemu)
    if qemu is None:
        raise Failed("%s is not installed (Debian package qemu-system-x86)" % args.qemu)
    accel = "kvm" if qemu_boot_test.kvm_usable() else "tcg"
    with tempfile.TemporaryDirectory() as work:
        flash = exception_qemu_test.build_flash(args, work, manifest_with_probe)
        for machine in ("pc", "q35"):
            where = "%s/%s" % (machine, accel)
            serial, log = exception_qemu_test.run(qemu, machine, accel, flash, work)
            if "Corewake: 0x%X-0x%X not present: Success" % (GUARD, GUARD + 0x1000) not in log:
                raise Failed("%s: Corewake did not mark the page:\n%s" % (where, log[-3000:]))
            if "guard probe: 0x%X present 0, 0x%X present 1" % (GUARD, GUARD + 0x1000) not in log:
                raise Failed("%s: the page tables are not as expected:\n%s" % (where, log[-3000:]))
            if "without a fault" in log:
                raise Failed("%s: the read of the guard page did not fault" % where)
            if not re.search(r"^!!!! X64 Exception Type - 0E\(#PF - Page-Fault\)  CPU Apic ID - 00000000 !!!!$",
                             serial, re.M):
                raise Failed("%s: no #PF report on COM1:\n%s" % (where, serial))
            cr2 = re.search(r"^CR0  - [0-9A-F]{16}, CR2 - ([0-9A-F]{16}), ", serial, re.M)
            if not cr2 or int(cr2.group(1), 16) != GUARD:
                raise Failed("%s: CR2 is not the guard page:\n%s" % (where, serial))
            if not re.search(r"^ExceptionData - 0000000000000000  I:0 R:0 U:0 W:0 P:0 ", serial, re.M):
                raise Failed("%s: not a read of a page that is not present:\n%s" % (where, serial))
            if "Find image based on IP" not in serial:
                raise Failed("%s: the report does not find the probe's image:\n%s" % (where, serial))
            print("%s: the former place of the relocated range faults, reported on COM1" % where)


if __name__ == "__main__":
    sys.exit(exception_qemu_test.main(check, __doc__))
