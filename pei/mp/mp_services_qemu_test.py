#!/usr/bin/env python3
"""The MP services PPIs under QEMU.

  mp_services_qemu_test.py --fvbuild FVBUILD --manifest FVM -I DIR

Adds a test module (platform/sec/firmware/mp_services_probe.cpp) that waits
for the MP services PPI Corewake installs, keeps the DXE IPL stand-in from
ending the run, and boots with several processor counts.  The module calls
every member; the count must be the number of processors QEMU started,
each processor described with its APIC ID, and the procedures must have run
on every AP (or every processor), once each.  Every AP's MTRRs are the boot
processor's.  The boot processor's role moves to the last AP and back.
"""
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "sec", "firmware"))
import qemu_boot_test  # noqa: E402  (KVM probe)
import exception_qemu_test  # noqa: E402  (the probe manifest)

PROBE_GUID = "2C7E5A10-4D83-4B21-9E6F-13A8C4507D08"
MP_PPI_GUID = "EE16160A-E8BE-47A6-820A-C6900DB0250A"
WAIT = 120
# (machine, -smp value, processors started)
VARIANTS = [("q35", "1", 1, []), ("pc", "4", 4, []), ("q35", "4,maxcpus=8", 4, []), ("q35", "64", 64, []),
            ("q35,kernel-irqchip=split", "288", 288, ["-device", "intel-iommu,intremap=on,eim=on"])]

Failed = exception_qemu_test.Failed


def manifest_with_probe(text):
    probe = exception_qemu_test.manifest_with_probe(text)
    probe = probe.replace("guid NeverPpi", "guid MpServicesPpi %s\nguid NeverPpi" % MP_PPI_GUID, 1)
    return (probe.replace("ExceptionProbe", "MpServicesProbe")
                 .replace(exception_qemu_test.PROBE_GUID, PROBE_GUID)
                 .replace('section pei-depex "TRUE"\n      section pe32 "MpServicesProbe.efi"',
                          'section pei-depex "MpServicesPpi"\n      section pe32 "MpServicesProbe.efi"'))


def run(qemu, machine, accel, flash, work, smp, extra):
    debug = os.path.join(work, "debug-%s-%s.log" % (machine.replace(",", "_"), smp.replace(",", "_")))
    command = [qemu, "-machine", machine, "-accel", accel, "-cpu", "max", "-m", "256", "-smp", smp,
               "-nodefaults", "-display", "none", "-no-reboot", "-bios", flash,
               "-debugcon", "file:" + debug, "-global", "isa-debugcon.iobase=0x402"] + list(extra)
    _, err = exception_qemu_test.boot_until(
        command, debug, lambda text: "mp services: done" in text or "mp services: not found" in text, WAIT)
    return exception_qemu_test.read_log(debug), err


def expect(where, log, pattern, *values):
    found = re.search("^mp services: " + pattern + "$", log, re.M)
    if not found:
        raise Failed("%s: no line %r; end of the debug log:\n%s" % (where, pattern, log[-4000:]))
    got = tuple(found.groups())
    if got != tuple(str(v) for v in values):
        raise Failed("%s: %r gave %s, expected %s" % (where, pattern, got, values))


def check(args):
    qemu = shutil.which(args.qemu)
    if qemu is None:
        raise Failed("%s is not installed (Debian package qemu-system-x86)" % args.qemu)
    accel = "kvm" if qemu_boot_test.kvm_usable() else "tcg"
    with tempfile.TemporaryDirectory() as work:
        flash = exception_qemu_test.build_flash(args, work, manifest_with_probe)
        for machine, smp, n, extra in VARIANTS:
            where = "%s/%s -smp %s" % (machine, accel, smp)
            log, err = run(qemu, machine, accel, flash, work, smp, extra)
            if "mp services: done" not in log:
                raise Failed("%s: the probe did not finish (%s); end of the debug log:\n%s"
                             % (where, err.strip(), log[-4000:]))
            expect(where, log, r"count (\S+) (\d+) enabled (\d+)", "Success", n, n)
            expect(where, log, r"one output (\S+) (\d+), none (.+)", "Success", n, "Invalid Parameter")
            cpus = re.findall(r"^mp services: CPU (\d+) Success ID (\d+) flags 0x([0-9A-F]+) ", log, re.M)
            if [int(c[1]) for c in cpus] != list(range(n)):
                raise Failed("%s: processor IDs %s, expected 0..%d" % (where, cpus, n - 1))
            if [int(c[2], 16) for c in cpus] != [7] + [6] * (n - 1):
                raise Failed("%s: status flags %s" % (where, [c[2] for c in cpus]))
            expect(where, log, r"info past the end (.+)", "Not Found")
            expect(where, log, r"WhoAmI (\S+) (\d+)", "Success", 0)
            if n == 1:
                expect(where, log, r"StartupAllAPs (.+) ran (\d+) marked (\d+)", "Not started", 0, 0)
            else:
                expect(where, log, r"StartupAllAPs (.+) ran (\d+) marked (\d+)", "Success", n - 1, n - 1)
                expect(where, log, r"single-threaded (.+) ran (\d+) marked (\d+)", "Success", n - 1, n - 1)
                expect(where, log, r"stuck AP (.+), then (.+) marked (\d+)", "Time out", "Success", 1)
                expect(where, log, r"disabled (.+) enabled (\d+), run (.+) ran (\d+), on it (.+)",
                       "Success", n - 1, "Success" if n > 2 else "Not started", n - 2, "Invalid Parameter")
                expect(where, log, r"enabled (.+) enabled (\d+), run (.+) ran (\d+)", "Success", n, "Success", n - 1)
            expect(where, log, r"StartupThisAP ran on (\d+) APs, own number (.+)", n - 1, "Invalid Parameter")
            expect(where, log, r"StartupAllCPUs (.+) ran (\d+) marked (\d+)", "Success", n, n)
            if n > 1:
                # Every AP took the boot processor's MTRRs, which Boardinit
                # programmed (MTRRs enabled in the default type).
                found = re.search(r"^mp services: MTRRs (.+) compared on (\d+) APs, (\d+) differ from the boot "
                                  r"processor's; default 0x([0-9A-F]+), ", log, re.M)
                if not found or found.groups()[:3] != ("Success", str(n - 1), "0") or not int(found.group(4), 16) & 0x800:
                    raise Failed("%s: the APs' MTRRs are not the boot processor's: %s" % (where, found and found.group(0)))
                # Every AP put back the boot processor's control registers
                # and GDT after its INIT (which leaves the caches off).
                found = re.search(r"^mp services: control registers (.+) compared on (\d+) APs, (\d+) differ from the "
                                  r"boot processor's; CR0 0x([0-9A-F]+)", log, re.M)
                if not found or found.groups()[:3] != ("Success", str(n - 1), "0") or int(found.group(4), 16) & 0x60000000:
                    raise Failed("%s: the APs' control registers are not the boot processor's: %s"
                                 % (where, found and found.group(0)))
                # The last AP becomes the boot processor: it answers WhoAmI,
                # carries the flag, reaches PEI services and runs procedures
                # on the others, the old boot processor among them.
                expect(where, log, r"switched (.+), WhoAmI (.+) (\d+), flags 0x(\w+) 0x(\w+), service (.+), "
                       r"run (.+) ran (\d+) old (\d+) new (\d+)", "Success", "Success", n - 1, "6", "7", "Success",
                       "Success", n - 1, 1, 0)
                # Back to processor 0 with the other left disabled.
                expect(where, log, r"back (.+), WhoAmI (.+) (\d+), enabled (\d+), flags 0x(\w+) 0x(\w+), own (.+), "
                       r"past (.+), disabled (.+)", "Success", "Success", 0, n - 1, "7", "4", "Invalid Parameter",
                       "Not Found", "Invalid Parameter" if n > 2 else "Success")
                expect(where, log, r"after the switches (.+) ran (\d+) marked (\d+)", "Success", n - 1, n - 1)
            print("%s: %d processors counted and described; procedures ran on every AP, one AP, "
                  "one at a time and on every processor%s" % (where, n, "; the boot processor's role moved to "
                                                             "CPU %d and back" % (n - 1) if n > 1 else ""))


if __name__ == "__main__":
    sys.exit(exception_qemu_test.main(check, __doc__))
