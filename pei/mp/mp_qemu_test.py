#!/usr/bin/env python3
"""Multi-processor start-up under QEMU.

  mp_qemu_test.py --fvbuild FVBUILD --manifest FVM -I DIR

Adds the MP probe module (platform/sec/firmware/mp_probe.cpp) to the PEI
flash image, keeps the DXE IPL stand-in from ending the run, and boots it
with several processor counts.  The probe starts the APs with the
multi-processor core and then runs a procedure on every AP.  The count must
be the number of processors QEMU started, the APIC IDs the ones QEMU gives
(0 to count - 1), sorted, with the boot processor first and every processor
healthy, and the procedure must have run on every AP.  Once more with
Corewake ahead of the probe: the probe's start-up then takes the processors
of Corewake's MP data HOB, as the S3 resume path does.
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

PROBE_GUID = "2C7E5A10-4D83-4B21-9E6F-13A8C4507D07"
WAIT = 120
# More than 255 processors need x2APIC, which QEMU offers with interrupt
# remapping in extended mode.
X2APIC = ["-device", "intel-iommu,intremap=on,eim=on"]
# (machine, -smp value, processors started, extra arguments)
VARIANTS = [("q35", "1", 1, []), ("pc", "4", 4, []), ("q35", "4,maxcpus=8", 4, []), ("q35", "64", 64, []),
            ("q35,kernel-irqchip=split", "288", 288, X2APIC)]


Failed = exception_qemu_test.Failed


def manifest_with_probe(text):
    # The probe starts the processors itself, so Corewake stays out.
    return manifest_with_probe_after_corewake(text, keep_corewake=False)


def manifest_with_probe_after_corewake(text, keep_corewake=True):
    if keep_corewake:
        return exception_qemu_test.manifest_with_probe(text).replace("ExceptionProbe", "MpProbe").replace(
            exception_qemu_test.PROBE_GUID, PROBE_GUID)
    text, found = re.subn(r"    # The processors' module[^\n]*\n(    #[^\n]*\n)*    file peim Corewake \{.*?\n    \}\n", "",
                          text, count=1, flags=re.S)
    if not found:
        raise Failed("the flash manifest's Corewake file is not where this test takes it out")
    probe = exception_qemu_test.manifest_with_probe(text)
    return (probe.replace("ExceptionProbe", "MpProbe")
                 .replace(exception_qemu_test.PROBE_GUID, PROBE_GUID))


def run(qemu, machine, accel, flash, work, smp, extra=()):
    debug = os.path.join(work, "debug-%s-%s.log" % (machine.replace(",", "_"), smp.replace(",", "_")))
    command = [qemu, "-machine", machine, "-accel", accel, "-cpu", "max", "-m", "256", "-smp", smp,
               "-nodefaults", "-display", "none", "-no-reboot", "-bios", flash,
               "-debugcon", "file:" + debug, "-global", "isa-debugcon.iobase=0x402"] + list(extra)
    _, err = exception_qemu_test.boot_until(
        command, debug, lambda text: "mp probe: procedure ran on" in text or "mp probe: no MP data" in text, WAIT)
    return exception_qemu_test.read_log(debug), err


def check(args):
    qemu = shutil.which(args.qemu)
    if qemu is None:
        raise Failed("%s is not installed (Debian package qemu-system-x86)" % args.qemu)
    accel = "kvm" if qemu_boot_test.kvm_usable() else "tcg"
    with tempfile.TemporaryDirectory() as work:
        flash = exception_qemu_test.build_flash(args, work, manifest_with_probe)
        for machine, smp, started, extra in VARIANTS:
            check_variant(qemu, machine, accel, flash, work, smp, started, extra)
        # After Corewake the probe finds its MP data HOB, as the S3 resume
        # path does: it takes those processors without counting them again
        # and re-initialises them with the boot processor's MTRRs.
        flash = exception_qemu_test.build_flash(args, work, manifest_with_probe_after_corewake)
        log = check_variant(qemu, "q35", accel, flash, work, "8", 8, [], "after Corewake")
        if "MpInitialize: the processors of the previous run's MP data at 0x" not in log:
            raise Failed("q35/%s -smp 8 after Corewake: the probe did not take Corewake's processors:\n%s"
                         % (accel, log[-4000:]))


def check_variant(qemu, machine, accel, flash, work, smp, started, extra, what=""):
    where = "%s/%s -smp %s%s" % (machine, accel, smp, " " + what if what else "")
    log, err = run(qemu, machine, accel, flash, work, smp, extra)
    count = re.search(r"^mp probe: count (\d+), BSP (\d+), APIC mode (\d+)$", log, re.M)
    if not count:
        raise Failed("%s: the probe reported no count (%s); end of the debug log:\n%s"
                     % (where, err.strip(), log[-4000:]))
    if int(count.group(1)) != started or int(count.group(2)) != 0:
        raise Failed("%s: %s processors, boot processor %s; QEMU started %d:\n%s"
                     % (where, count.group(1), count.group(2), started, log[-4000:]))
    cpus = re.findall(r"^mp probe: CPU (\d+) APIC ID (\d+) initial (\d+) health 0x([0-9A-F]+)$", log, re.M)
    ids = [int(c[1]) for c in cpus]
    if ids != list(range(started)):
        raise Failed("%s: APIC IDs %s, expected 0..%d in order" % (where, ids, started - 1))
    if any(c[3] != "0" for c in cpus):
        raise Failed("%s: unhealthy processors: %s" % (where, cpus))
    if "MpInitLib: Find %d processors in system." % started not in log:
        raise Failed("%s: no count message" % where)
    if (int(count.group(3)) == 2) != (started > 255):
        raise Failed("%s: APIC mode %s with %d processors" % (where, count.group(3), started))
    ran = re.search(r"^mp probe: procedure ran on (\d+) APs$", log, re.M)
    if not ran or int(ran.group(1)) != started - 1:
        raise Failed("%s: the procedure ran on %s of %d APs" % (where, ran.group(1) if ran else "?", started - 1))
    print("%s: %d processors found, sorted, and a procedure ran on each AP" % (where, started))
    return log

if __name__ == "__main__":
    sys.exit(exception_qemu_test.main(check, __doc__))
