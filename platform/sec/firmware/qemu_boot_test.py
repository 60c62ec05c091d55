#!/usr/bin/env python3
"""Boots the PEI flash image under QEMU and checks what the debug port shows.

  qemu_boot_test.py boot --machine pc|q35 --flash FD --runner RUNNER
      The image boots through the SEC, Firstlight, Signalhub, Tokenseed,
      Signalsink, Clearwindow, Trustprobe (which finds no TPM) and the test
      modules to the DXE IPL stand-in, which ends the run through
      isa-debug-exit.  With KVM usable it boots under KVM and under TCG,
      else under TCG; as the BIOS ROM and as a read-only flash device.  The order in which modules were loaded and the HOB
      list (kinds, and which range holds which) must equal those of the
      emulated machine's run of the same boot volume (RUNNER --pei).
  qemu_boot_test.py broken --kind header-checksum|no-pei-core|not-in-place|fault --fvbuild FVBUILD
                    --manifest FVM -I DIR
      A flash image whose boot volume is broken that way (or whose PEI core
      is not laid out to run from flash) stops in the SEC with its message
      and status, never a hang; a PEI core that faults is reported by the
      SEC's exception handler.
  qemu_boot_test.py tpm --interface tis|crb [--version 1.2|2.0] --flash FD
      With a TPM 2.0 (swtpm, started in a temporary directory and always
      stopped) behind QEMU's TPM device on q35, Trustprobe finds it: over
      the FIFO interface after the TPM 1.2 command it refuses, over CRB
      without that command.  With --version 1.2 swtpm runs as a TPM 1.2
      (tis only), which answers that command.
  qemu_boot_test.py tokens --flash FD --runner RUNNER
      The emulated machine's PEI run of the boot volume leaves its HOBs;
      a DXE run on them starts Tokenbase from the flash image's DXE volume:
      the tokens Boardinit set and the DXE image's own read back.
  qemu_boot_test.py extract --flash FD
      UEFIExtract (uefitool-cli) reads the flash image: both volumes, the
      files in their order with their types, the volume-top file last; our
      own walk agrees on the boot volume and its images run in place.

A run that outlives its time-out fails; so does a QEMU that cannot start.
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "images", "boot"))
import boot_volume_check  # noqa: E402  (the volume walk and UEFIExtract's file list)

# isa-debug-exit makes QEMU exit with (value << 1) | 1; the values are
# platform/sec/firmware/sec_layout.h's.
EXIT_DXE_IPL = (0x10 << 1) | 1
EXIT_NO_PEI_CORE = (0x20 << 1) | 1
EXIT_EXCEPTION = (0x21 << 1) | 1
EXIT_NAMES = {EXIT_DXE_IPL: "the DXE IPL stand-in was reached", EXIT_NO_PEI_CORE: "the SEC found no PEI core",
              EXIT_EXCEPTION: "a processor exception", (0x22 << 1) | 1: "the PEI foundation returned",
              0: "the machine reset or powered off (a triple fault?)"}
TIME_OUT = 120
FOUR_GB = 1 << 32

# The files of the boot volume by UI name and type, in volume order.
BOOT_FILES = [("Firstlight", "pei-core"), ("Signalhub", "peim"), ("Tokenseed", "peim"), ("Signalsink", "peim"),
              ("Clearwindow", "peim"), ("Trustprobe", "peim"), ("Wick", "peim"), ("Boardinit", "peim"),
              ("Corewake", "peim"), ("Lantern", "peim"), ("DxeIplStandIn", "peim")]
MODULE_LETTERS = {
    "3B9D4E62-7A15-4C8F-B206-5E91D43A70C7": "R",  # Signalhub, the status-code router
    "9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50": "T",  # Tokenseed: the configuration database
    "5E2A7C31-9D04-4B6F-A138-7C50E2961BD4": "M",  # Signalsink: the status-code ring in memory
    "5D2A7C31-0E84-4F6B-9A13-7C40B25E81D9": "C",  # Clearwindow: the TPM block made reachable
    "2A7D90C4-61E3-4F28-9B15-C83E047A52E1": "P",  # Trustprobe: TPM detection
    "2C7E5A10-4D83-4B21-9E6F-13A8C4507D01": "L",  # Lantern
    "4D37A1E2-6C58-4B09-8E21-5A93C07F14B6": "B",  # Boardinit: describes the machine, installs memory
    "EDADEB9D-DDBA-48BD-9D22-C1C169C8C5C6": "K",  # Corewake: the processors
    "2C7E5A10-4D83-4B21-9E6F-13A8C4507D03": "W",  # Wick: registers for shadow
    "2C7E5A10-4D83-4B21-9E6F-13A8C4507D04": "H",  # the hand-off: DXE IPL stand-in
    "8E7A3C14-52D9-4B60-9F21-6C0BD347E518": "F",  # Firstlight copying itself into memory
}
# The dispatch the boot volume makes: the router, the database, the ring and
# the TPM modules first, then Corewake and the test modules, the move to
# memory, and the modules that asked to run again from there (Corewake does
# its work from that copy).
LOAD_ORDER = "RTMCPKLWBFTWKH"
# GUID HOBs the run must leave: Tokenseed's database, Signalsink's ring and
# Corewake's processor records.
GUID_HOBS = {"9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50": "Tokenseed's database",
             "060CC026-4C0D-4DDA-8F41-595FEF00A502": "Signalsink's ring",
             "58EB6A19-3699-4C68-A836-DACD8EDCAD4A": "Corewake's MP data",
             "D178F11D-8716-418E-A131-967D2AC42843": "Corewake's microcode patch record",
             "9E9F374B-8F16-4230-9824-5846EE766A97": "Corewake's self-test record"}
# Without a TPM device the probe finds none and the boot goes on.
NO_TPM = "TrustprobemEntryPoint: no TPM detected"
HOB_LINE = re.compile(r"^0x([0-9A-F]+) (\w+)(.*)$")
RANGE = re.compile(r"0x([0-9A-F]+)-0x([0-9A-F]+)")


class Failed(Exception):
    pass


def kvm_usable():
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
        return True
    except OSError:
        return False


def boot(qemu, machine, accel, flash, work, device="bios", extra=()):
    """Runs FLASH on MACHINE, as its BIOS ROM or as a read-only flash device;
    returns (exit status, debug log, seconds)."""
    log = os.path.join(work, "debug-%s-%s-%s.log" % (machine, accel, device))
    mapped = ["-bios", flash] if device == "bios" else ["-drive", "if=pflash,format=raw,readonly=on,file=" + flash]
    command = [qemu, "-machine", machine, "-accel", accel, "-cpu", "max", "-m", "256", "-nodefaults",
               "-display", "none", "-no-reboot"] + mapped + [
               "-debugcon", "file:" + log, "-global", "isa-debugcon.iobase=0x402",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"] + list(extra)
    start = time.monotonic()
    try:
        run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIME_OUT)
    except subprocess.TimeoutExpired:
        text = open(log, errors="replace").read() if os.path.exists(log) else ""
        raise Failed("%s/%s: no end after %d s; end of the debug log:\n%s" % (machine, accel, TIME_OUT, text[-3000:]))
    seconds = time.monotonic() - start
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    if run.returncode not in EXIT_NAMES and run.returncode != 0:
        raise Failed("%s/%s: QEMU failed (status %d): %s" % (machine, accel, run.returncode, run.stderr.strip()))
    return run.returncode, text, seconds


def low_memory_limit(machine, ram):
    """Where QEMU splits RAM of RAM bytes below and above 4 GiB on MACHINE."""
    if machine == "pc":
        return 0xC0000000 if ram >= 0xE0000000 else ram
    if machine == "q35":
        return 0x80000000 if ram >= 0xB0000000 else ram
    return 0xC0000000 if ram > 0xC0000000 else ram


def boot_variant(qemu, machine, accel, flash, work, memory, smp, files=(), board_options=""):
    """Runs FLASH as the BIOS of MACHINE with -m MEMORY, -smp SMP and -fw_cfg
    FILES ((name, spec) pairs) up to the DXE IPL stand-in; returns the debug
    log with carriage returns taken out.  Any other end fails."""
    log = os.path.join(work, "debug.log")
    if os.path.exists(log):
        os.unlink(log)
    command = [qemu, "-machine", machine + board_options, "-accel", accel, "-cpu", "max", "-m", memory,
               "-smp", smp, "-nodefaults", "-display", "none", "-no-reboot", "-bios", flash,
               "-debugcon", "file:" + log, "-global", "isa-debugcon.iobase=0x402",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
    for name, spec in files:
        command += ["-fw_cfg", "name=%s,%s" % (name, spec)]
    where = "%s -m %s -smp %s" % (machine, memory, smp)
    try:
        run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIME_OUT)
    except subprocess.TimeoutExpired:
        raise Failed("%s: no end after %d s" % (where, TIME_OUT))
    text = open(log, errors="replace").read().replace("\r", "") if os.path.exists(log) else ""
    if run.returncode != EXIT_DXE_IPL:
        raise Failed("%s: status %d (%s): %s\n%s" % (where, run.returncode, EXIT_NAMES.get(run.returncode, "?"),
                                                     run.stderr.strip(), text[-4000:]))
    return text


def build_flash(fvbuild, include, manifest_text, work):
    """The flash image fvbuild writes from MANIFEST_TEXT, in WORK."""
    manifest = os.path.join(work, "variant.fvm")
    with open(manifest, "w") as f:
        f.write(manifest_text)
    flash = os.path.join(work, "variant.fd")
    build = subprocess.run([fvbuild, "-o", flash] + sum((["-I", d] for d in include), []) + [manifest],
                           capture_output=True, text=True)
    if build.returncode != 0:
        raise Failed("fvbuild: " + build.stderr.strip())
    return flash


def qemu_and_accelerator(name):
    """The QEMU program NAME and the accelerator to run it with (KVM when
    usable)."""
    qemu = shutil.which(name)
    if qemu is None:
        raise Failed("%s is not installed (Debian package qemu-system-x86)" % name)
    return qemu, "kvm" if kvm_usable() else "tcg"


def variant_main(doc, check, add_arguments):
    """The command line of a test that boots a variant of the flash manifest:
    ADD_ARGUMENTS adds its own options to --fvbuild, --manifest, -I and
    --qemu; CHECK runs with the parsed arguments.  Returns the exit status."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_arguments(parser)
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


def load_order(log):
    return "".join(MODULE_LETTERS.get(m, "?") for m in re.findall(r"^Loading PEIM ([0-9A-F-]{36})$", log, re.M))


def hob_lines(text):
    """[(kind, [ranges], rest)] of the HOB lines in TEXT."""
    hobs = []
    for line in text.splitlines():
        match = HOB_LINE.match(line)
        if match:
            ranges = [(int(a, 16), int(b, 16)) for a, b in RANGE.findall(match.group(3))]
            hobs.append((match.group(2), ranges, match.group(3)))
    return hobs


def shape(hobs):
    """The HOB list without addresses: each HOB's kind and type words, and for
    each range the index of the first earlier range that holds it."""
    ranges = []
    out = []
    for kind, spans, rest in hobs:
        words = RANGE.sub("R", re.sub(r"\b0x[0-9A-F]{8,}\b", "A", rest))
        holders = []
        for span in spans:
            holder = next((i for i, (a, b) in enumerate(ranges) if a <= span[0] and span[1] <= b and (a, b) != span),
                          None)
            holders.append(holder)
            ranges.append(span)
        out.append((kind, words, tuple(holders)))
    return out


def boot_volume(flash, file_type=0x04, what="a PEI core file"):
    """The volume of FLASH that holds a file of FILE_TYPE (the PEI core by
    default), and its address."""
    data = open(flash, "rb").read()
    base = FOUR_GB - len(data)
    for offset in range(0, len(data), 0x1000):
        if data[offset + 40:offset + 44] != b"_FVH":
            continue
        length, = struct.unpack_from("<Q", data, offset + 32)
        volume = data[offset:offset + length]
        try:
            files = boot_volume_check.walk(volume)
        except boot_volume_check.Refused:
            continue
        if any(kind == file_type for _, kind, _, _ in files):
            return volume, base + offset
    raise Failed("%s: no volume holds %s" % (flash, what))


def host_run(runner, flash, work, machine="pc", extra=()):
    """The emulated machine's run of the flash image's boot volume on MACHINE,
    with the runner options EXTRA: (debug log, HOB text)."""
    if not os.access(runner, os.X_OK):
        raise Failed("the host build's runner is missing at %s: build the host preset first "
                     "(scripts/test.sh does)" % runner)
    volume, _ = boot_volume(flash)
    path = os.path.join(work, "boot.fv")
    with open(path, "wb") as f:
        f.write(volume)
    debug = os.path.join(work, "host-debug.log")
    run = subprocess.run([runner, "--pei=" + path, "--machine=" + machine, "--debug-port=" + debug] + list(extra),
                         stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=TIME_OUT)
    if run.returncode != 0:
        raise Failed("runner --pei failed (status %d): %s" % (run.returncode, run.stderr.strip()))
    return open(debug, errors="replace").read(), run.stdout


def check_boot(args):
    qemu = shutil.which(args.qemu)
    if qemu is None:
        raise Failed("%s is not installed (Debian package qemu-system-x86)" % args.qemu)
    accels = ["kvm", "tcg"] if kvm_usable() else ["tcg"]
    with tempfile.TemporaryDirectory() as work:
        host_log, host_hobs = host_run(args.runner, args.flash, work, args.machine)
        want_order, want_shape = load_order(host_log), shape(hob_lines(host_hobs))
        if want_order != LOAD_ORDER:
            raise Failed("the emulated machine loaded %s, expected %s:\n%s" % (want_order, LOAD_ORDER, host_log))
        if NO_TPM not in host_log:
            raise Failed("the emulated machine's run lacks %r:\n%s" % (NO_TPM, host_log))
        # Under every accelerator as the BIOS ROM; once as a flash device,
        # which takes a write to it for a command.
        for accel, device in [(accel, "bios") for accel in accels] + [(accels[0], "pflash")]:
            status, log, seconds = boot(qemu, args.machine, accel, args.flash, work, device)
            where = "%s/%s/%s" % (args.machine, accel, device)
            if status != EXIT_DXE_IPL:
                raise Failed("%s: status %d (%s); debug log:\n%s" % (where, status, EXIT_NAMES[status], log[-4000:]))
            # The SEC's start, the move to permanent memory and the end.
            for line in ["SEC: entering the PEI core at 0x", "Stack Hob: BaseAddress=0x", "Platform PEIM Loaded",
                         "SEC: temporary RAM released", NO_TPM, "DXE IPL Entry", "DXE IPL stand-in: end of PEI"]:
                if line not in log:
                    raise Failed("%s: the debug log lacks %r:\n%s" % (where, line, log))
            order = load_order(log)
            if order != want_order:
                raise Failed("%s: modules loaded %s, the emulated machine %s:\n%s" % (where, order, want_order, log))
            hobs = hob_lines(log.split("DXE IPL stand-in: HOB list", 1)[-1])
            named = {rest.split()[0] for kind, _, rest in hobs if kind == "Guid" and rest.split()}
            for guid, what in GUID_HOBS.items():
                if guid not in named:
                    raise Failed("%s: the HOB list lacks %s (%s):\n%s" % (where, what, guid, log))
            if shape(hobs) != want_shape:
                raise Failed("%s: the HOB list differs from the emulated machine's:\n%s\n---- emulated:\n%s"
                             % (where, "\n".join(k + r for k, _, r in hobs), host_hobs))
            print("%s: booted to the DXE IPL stand-in in %.2f s, modules %s, %d HOBs as on the emulated machine"
                  % (where, seconds, order, len(hobs)))


def variant(manifest, kind):
    """The manifest text with its boot volume broken that way."""
    text = open(manifest).read()
    if kind == "header-checksum":
        broken = text.replace("    name BootVolume\n", "    name BootVolume\n    break header-checksum\n", 1)
    elif kind == "fault":
        broken = text.replace('section pe32 "Firstlight.efi"', 'section pe32 "SecFaultProbe.efi"', 1)
    elif kind == "not-in-place":
        broken = text.replace("    file pei-core Firstlight {\n      xip\n", "    file pei-core Firstlight {\n", 1)
    else:
        broken = re.sub(r"    file pei-core Firstlight \{\n.*?\n    \}\n", "", text, count=1, flags=re.S)
    if broken == text:
        raise Failed("%s: the boot volume is not where this test breaks it" % manifest)
    return broken


def check_broken(args):
    qemu = shutil.which(args.qemu)
    if qemu is None:
        raise Failed("%s is not installed (Debian package qemu-system-x86)" % args.qemu)
    messages = {"header-checksum": "SEC: the volume at 0xFFF00000 fails its header checks",
                "no-pei-core": "SEC: no PEI core file in the volume at 0xFFF00000",
                "not-in-place": ", not where it lies"}
    with tempfile.TemporaryDirectory() as work:
        manifest = os.path.join(work, "broken.fvm")
        with open(manifest, "w") as f:
            f.write(variant(args.manifest, args.kind))
        flash = os.path.join(work, "broken.fd")
        build = subprocess.run([args.fvbuild, "-o", flash] + sum((["-I", d] for d in args.include), []) + [manifest],
                               capture_output=True, text=True)
        if build.returncode != 0:
            raise Failed("fvbuild: " + build.stderr.strip())
        accel = "kvm" if kvm_usable() else "tcg"
        status, log, seconds = boot(qemu, "pc", accel, flash, work)
        expected = EXIT_EXCEPTION if args.kind == "fault" else EXIT_NO_PEI_CORE
        if status != expected:
            raise Failed("status %d (%s), expected %d; debug log:\n%s" % (status, EXIT_NAMES[status], expected, log))
        if args.kind == "fault":
            # The probe's read faults where the PEI core was entered, in the
            # boot volume: the report names that instruction.
            entry = re.search(r"^SEC: entering the PEI core at 0x([0-9A-F]+)$", log, re.M)
            fault = re.search(r"^SEC: processor exception 13 #GP, error code 0x0, at RIP 0x([0-9A-F]+) ", log, re.M)
            if not entry or not fault or not 0 <= int(fault.group(1), 16) - int(entry.group(1), 16) < 0x100:
                raise Failed("no report of the probe's #GP at its entry:\n%s" % log)
        else:
            for line in [messages[args.kind], "SEC: no volume in flash holds a PEI core to enter"]:
                if line not in log:
                    raise Failed("the debug log lacks %r:\n%s" % (line, log))
        print("pc/%s: %s stopped in the SEC in %.2f s with status %d" % (accel, args.kind, seconds, status))


def check_tpm(args):
    qemu = shutil.which(args.qemu)
    swtpm = shutil.which("swtpm")
    if qemu is None or swtpm is None:
        raise Failed("qemu-system-x86_64 and swtpm are needed (Debian packages qemu-system-x86, swtpm)")
    accel = "kvm" if kvm_usable() else "tcg"
    with tempfile.TemporaryDirectory() as work:
        state = os.path.join(work, "tpm")
        os.mkdir(state)
        control = os.path.join(state, "ctrl")
        # --terminate: the emulator ends with QEMU's connection; it is
        # stopped here all the same whatever happens to the run.
        version = ["--tpm2"] if args.version == "2.0" else []
        emulator = subprocess.Popen([swtpm, "socket"] + version + ["--tpmstate", "dir=" + state,
                                     "--ctrl", "type=unixio,path=" + control, "--terminate"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            for _ in range(100):
                if os.path.exists(control) or emulator.poll() is not None:
                    break
                time.sleep(0.05)
            if not os.path.exists(control):
                raise Failed("swtpm did not start: %s" % emulator.communicate(timeout=5)[0])
            device = ["-chardev", "socket,id=chrtpm,path=" + control, "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                      "-device", "tpm-%s,tpmdev=tpm0" % args.interface]
            status, log, seconds = boot(qemu, "q35", accel, args.flash, work, extra=device)
        finally:
            if emulator.poll() is None:
                emulator.kill()
            emulator.wait(timeout=10)
    if status != EXIT_DXE_IPL:
        raise Failed("q35/%s/%s: status %d (%s); debug log:\n%s" % (accel, args.interface, status, EXIT_NAMES[status],
                                                                  log[-4000:]))
    found = "TrustprobemEntryPoint: TPM2 detected" if args.version == "2.0" else "TrustprobemEntryPoint: TPM1.2 detected"
    probe = "Tpm12TisTpmCommand Send - 00 C1 00 00 00 0A 00 00 00 F1"
    if found not in log or NO_TPM in log or (probe in log) != (args.interface == "tis"):
        raise Failed("q35/%s/%s: Trustprobe did not find the TPM %s as expected:\n%s"
                     % (accel, args.interface, args.version, log))
    print("q35/%s: Trustprobe found the TPM %s behind tpm-%s in %.2f s" % (accel, args.version, args.interface, seconds))
    # The emulated machine with a TPM of its own (libtpms) behind the same
    # interface: the same verdict.
    if args.runner:
        kind = "tis12" if args.version == "1.2" else {"tis": "fifo", "crb": "crb"}[args.interface]
        with tempfile.TemporaryDirectory() as work:
            host_log, _ = host_run(args.runner, args.flash, work, "q35", ["--tpm=" + kind])
        if found not in host_log or (probe in host_log) != (args.interface == "tis"):
            raise Failed("runner --tpm=%s: Trustprobe did not find the TPM %s:\n%s" % (kind, args.version, host_log))
        print("runner --tpm=%s: Trustprobe found the TPM %s too" % (kind, args.version))


def check_tokens(args):
    """The tokens Boardinit and Tokenseed leave in a PEI run of the flash
    image's boot volume, served by Tokenbase from the flash image's DXE
    volume (its database laid out by the firmware build) in a DXE run on
    that HOB list."""
    images = os.path.dirname(args.runner)
    with tempfile.TemporaryDirectory() as work:
        hobs = os.path.join(work, "hobs")
        host_run(args.runner, args.flash, work, "q35", ["--hob-output=" + hobs])
        volume, _ = boot_volume(args.flash, 0x07, "a DXE driver")
        dxe = os.path.join(work, "dxe.fv")
        with open(dxe, "wb") as f:
            f.write(volume)
        run = subprocess.run([args.runner, "--hob-list=" + hobs, "--dxe-volume=" + dxe, "--vars=" + os.path.join(work, "vars"),
                              "--driver=" + os.path.join(images, "Tokenbase.so"), os.path.join(images, "PcdCheck.so")],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIME_OUT)
    if run.returncode != 0:
        raise Failed("the DXE run failed (status %d): %s%s" % (run.returncode, run.stderr, run.stdout))
    # Boardinit set the CPU maximum (1 on this machine, not the build's 64)
    # and the 64-bit window; the DXE tokens are the DXE image's own.
    for line in ["max cpus 1\n", "pci64 size 0x800000000\n", "setup width 800\n", "timeout 3\n",
                 "set width Success, width 1024\n"]:
        if line not in run.stdout:
            raise Failed("the DXE run lacks %r:\n%s" % (line, run.stdout))
    print("the DXE run of Tokenbase from the flash image's DXE volume serves Boardinit's PEI tokens and its own")


def check_extract(args):
    volume, base = boot_volume(args.flash)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "boot.fv")
        with open(path, "wb") as f:
            f.write(volume)
        files = boot_volume_check.walk(volume)
        if len(files) != len(BOOT_FILES):
            raise Failed("boot volume: %d files, expected %d" % (len(files), len(BOOT_FILES)))
        guids = [boot_volume_check.check_file(name, kind, base, entry) for (name, kind), entry in zip(BOOT_FILES, files)]
    tool = shutil.which("UEFIExtract")
    if tool is None:
        raise Failed("UEFIExtract is not installed (Debian package uefitool-cli)")
    with tempfile.TemporaryDirectory() as work:
        shutil.copyfile(args.flash, os.path.join(work, "pei.fd"))
        run = subprocess.run([tool, "pei.fd", "report"], cwd=work, capture_output=True, text=True)
        report = os.path.join(work, "pei.fd.report.txt")
        if not os.path.exists(report):
            raise Failed("UEFIExtract wrote no report: " + run.stdout + run.stderr)
        rows = [[f.strip() for f in line.split("|")] for line in open(report)]
    volumes = [r for r in rows if len(r) >= 6 and r[0] == "Volume"]
    listed = [(re.sub(r"^-+ ", "", r[5]), r[1]) for r in rows if len(r) >= 6 and r[0] == "File" and r[1] != "Pad"]
    ours = [(g, boot_volume_check.EXTRACT_TYPES[kind]) for g, (_, kind) in zip(guids, BOOT_FILES)]
    ours.append(("1BA0062E-C779-4582-8566-336AE8F78F09", "SEC core"))
    # The DXE volume lies lowest, with the configuration database's driver.
    ours.insert(0, ("80CF7257-87AB-47F9-A3FE-D50B76D89541", "DXE driver"))
    if len(volumes) != 3 or [(g, t) for g, t in listed] != ours:
        raise Failed("UEFIExtract reads %d volumes with files %s; expected 3 with %s" % (len(volumes), listed, ours))
    warnings = (run.stdout + run.stderr).strip()
    if warnings:
        raise Failed("UEFIExtract complains: " + warnings)
    print("%s: UEFIExtract reads 3 volumes, %d files, the volume-top file last" % (args.flash, len(listed)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    modes = parser.add_subparsers(dest="mode", required=True)
    one = modes.add_parser("boot")
    one.add_argument("--machine", choices=["pc", "q35"], required=True)
    one.add_argument("--flash", required=True)
    one.add_argument("--runner", required=True)
    one.add_argument("--qemu", default="qemu-system-x86_64")
    two = modes.add_parser("broken")
    two.add_argument("--kind", choices=["header-checksum", "no-pei-core", "not-in-place", "fault"], required=True)
    two.add_argument("--fvbuild", required=True)
    two.add_argument("--manifest", required=True)
    two.add_argument("-I", dest="include", action="append", default=[])
    two.add_argument("--qemu", default="qemu-system-x86_64")
    tokens = modes.add_parser("tokens")
    tokens.add_argument("--flash", required=True)
    tokens.add_argument("--runner", required=True)
    three = modes.add_parser("extract")
    three.add_argument("--flash", required=True)
    four = modes.add_parser("tpm")
    four.add_argument("--interface", choices=["tis", "crb"], required=True)
    four.add_argument("--version", choices=["1.2", "2.0"], default="2.0")
    four.add_argument("--runner", help="also run the boot volume on the emulated machine with that TPM")
    four.add_argument("--flash", required=True)
    four.add_argument("--qemu", default="qemu-system-x86_64")
    args = parser.parse_args()
    try:
        {"boot": check_boot, "broken": check_broken, "extract": check_extract, "tpm": check_tpm,
         "tokens": check_tokens}[args.mode](args)
    except (Failed, boot_volume_check.Refused) as problem:
        print("FAILED: %s" % problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
