#!/usr/bin/env python3
"""The exception handlers under QEMU, reporting on COM1.

  exception_qemu_test.py --fvbuild FVBUILD --manifest FVM -I DIR

Adds the exception probe module (platform/sec/firmware/exception_probe.cpp)
to the PEI flash image and keeps the DXE IPL stand-in from ending the run.
The probe installs the firmware's handlers from permanent memory and
executes an invalid opcode.  On both PC machines the serial port must then
show the #UD report, with RIP inside the probe's image as the PEI
foundation loaded it, and the image lookup naming that image's base and
entry point.  The processor stops in a pause loop afterwards, so the run
ends when the report is complete (or fails after a time-out).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "sec", "firmware"))
import qemu_boot_test  # noqa: E402  (KVM probe)

PROBE_GUID = "2C7E5A10-4D83-4B21-9E6F-13A8C4507D06"
NEVER_PPI = "6A1F3C24-9B47-4E15-A30D-52E8719C4B06"
WAIT = 60


class Failed(Exception):
    pass


def manifest_with_probe(text):
    text = text.replace("guid MemoryDiscoveredPpi",
                        "guid ExceptionProbe %s\nguid NeverPpi %s\nguid MemoryDiscoveredPpi"
                        % (PROBE_GUID, NEVER_PPI), 1)
    # The hand-off file's dependency gains a PPI nobody installs.
    handoff = re.search(r'    file peim Handoff \{\n      xip\n      section pei-depex "([^"]*)"\n', text)
    if not handoff:
        raise Failed("the flash manifest's hand-off file is not where this test extends it")
    text = (text[:handoff.start(1)] + handoff.group(1) + " AND NeverPpi" + text[handoff.end(1):])
    probe = ('    file peim ExceptionProbe {\n      xip\n      section pei-depex "TRUE"\n'
             '      section pe32 "ExceptionProbe.efi"\n      section ui "ExceptionProbe"\n    }\n')
    return text.replace("    file peim Handoff {\n", probe + "    file peim Handoff {\n", 1)


def boot_until(command, watched, done, wait):
    """Runs COMMAND until the file WATCHED holds a text DONE(text) accepts, QEMU
    stops or WAIT seconds pass; returns QEMU's standard error."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and process.poll() is None:
            text = open(watched, errors="replace").read() if os.path.exists(watched) else ""
            if done(text):
                break
            time.sleep(0.2)
    finally:
        if process.poll() is None:
            process.kill()
        _, err = process.communicate()
    return process.returncode, err.decode(errors="replace")


def read_log(path):
    return open(path, errors="replace").read().replace("\r", "") if os.path.exists(path) else ""


def run(qemu, machine, accel, flash, work):
    """Boots until the serial report is complete; returns (serial, debug)."""
    serial = os.path.join(work, "serial-%s.log" % machine)
    debug = os.path.join(work, "debug-%s.log" % machine)
    command = [qemu, "-machine", machine, "-accel", accel, "-cpu", "max", "-m", "256", "-nodefaults",
               "-display", "none", "-no-reboot", "-bios", flash, "-serial", "file:" + serial,
               "-debugcon", "file:" + debug, "-global", "isa-debugcon.iobase=0x402"]
    status, err = boot_until(command, serial, lambda text: re.search(
        r"!!!! (Find image based on IP.*|Can't find image information\.) !!!!\r?\n", text), WAIT)
    log = read_log(debug)
    text = read_log(serial)
    if not text:
        raise Failed("%s/%s: nothing on COM1 (status %s, %s); end of the debug log:\n%s"
                     % (machine, accel, status, err.strip(), log[-3000:]))
    return text, log


def build_flash(args, work, extend):
    """Writes the flash image of ARGS's manifest as EXTEND changes it; returns its path."""
    manifest = os.path.join(work, "probe.fvm")
    with open(manifest, "w") as f:
        f.write(extend(open(args.manifest).read()))
    flash = os.path.join(work, "probe.fd")
    build = subprocess.run([args.fvbuild, "-o", flash] + sum((["-I", d] for d in args.include), []) + [manifest],
                           capture_output=True, text=True)
    if build.returncode != 0:
        raise Failed("fvbuild: " + build.stderr.strip())
    return flash


def check(args):
    qemu = shutil.which(args.qemu)
    if qemu is None:
        raise Failed("%s is not installed (Debian package qemu-system-x86)" % args.qemu)
    accel = "kvm" if qemu_boot_test.kvm_usable() else "tcg"
    with tempfile.TemporaryDirectory() as work:
        flash = build_flash(args, work, manifest_with_probe)
        for machine in ("pc", "q35"):
            where = "%s/%s" % (machine, accel)
            serial, log = run(qemu, machine, accel, flash, work)
            if "exception probe: handlers installed: Success" not in log:
                raise Failed("%s: the probe did not install the handlers:\n%s" % (where, log[-3000:]))
            # Where the PEI foundation put the probe's image (the last load is
            # the copy in permanent memory).
            loads = re.findall(r"^Loading PEIM %s\nLoading PEIM at 0x0*([0-9A-F]+) EntryPoint=0x0*([0-9A-F]+)"
                               % PROBE_GUID, log, re.M)
            if not loads:
                raise Failed("%s: no load of the probe in the debug log:\n%s" % (where, log[-3000:]))
            base, entry = (int(v, 16) for v in loads[-1])
            if not re.search(r"^!!!! X64 Exception Type - 06\(#UD - Invalid Opcode\)  CPU Apic ID - 00000000 !!!!$",
                             serial, re.M):
                raise Failed("%s: no #UD report on COM1:\n%s" % (where, serial))
            if "ExceptionData" in serial:
                raise Failed("%s: #UD has no error code, yet the report shows one:\n%s" % (where, serial))
            rip = re.search(r"^RIP  - ([0-9A-F]{16}), CS  - ([0-9A-F]{16}), RFLAGS - ([0-9A-F]{16})$", serial, re.M)
            if not rip or not 0 < int(rip.group(1), 16) - base < 0x10000:
                raise Failed("%s: RIP is not inside the probe loaded at 0x%X:\n%s" % (where, base, serial))
            for line in ("RAX  - ", "R15 - ", "CR0  - ", "GDTR - ", "IDTR - ", "FXSAVE_STATE - "):
                if line not in serial:
                    raise Failed("%s: the register dump has no %r:\n%s" % (where, line, serial))
            found = re.search(r"^!!!! Find image based on IP\(0x([0-9A-F]+)\) \(No PDB\)  "
                              r"\(ImageBase=([0-9A-F]{16}), EntryPoint=([0-9A-F]{16})\) !!!!$", serial, re.M)
            if not found:
                raise Failed("%s: the image lookup did not find the probe:\n%s" % (where, serial))
            if int(found.group(2), 16) != base or int(found.group(3), 16) != entry:
                raise Failed("%s: the lookup names base 0x%s and entry 0x%s, the probe was loaded at 0x%X "
                             "with entry 0x%X" % (where, found.group(2), found.group(3), base, entry))
            print("%s: #UD in the probe reported on COM1 with its image at 0x%X" % (where, base))


def main(check=check, doc=__doc__):
    """The command line both probe tests share."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fvbuild", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("-I", dest="include", action="append", default=[])
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    args = parser.parse_args()
    try:
        check(args)
    except Failed as problem:
        print("FAILED: %s" % problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
