#!/usr/bin/env python3
"""fw_cfg as QEMU presents it, read by the PEI-phase access code.

  fw_cfg_qemu_test.py --machine pc|q35 --fvbuild FVBUILD --manifest FVM -I DIR

Adds the fw_cfg probe module (platform/sec/firmware/fw_cfg_probe.cpp) to the
PEI flash image, makes the DXE IPL stand-in wait for it, and boots the image
with several memory sizes (below and above 4 GiB, with memory slots),
processor counts and -fw_cfg files.  What the module prints must be what
QEMU was given: the DMA transport, the boot CPU count, the possible CPUs by the CPU hot-plug registers, RAM in etc/e820
(split at QEMU's low-memory limit of the machine), a random blob read by DMA
and by the data port with the same hash as the file, and the boolean and
decimal parsers' verdicts on the named files.

A run that outlives its time-out fails; so does a QEMU that cannot start.
"""
import os
import random
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "sec", "firmware"))
import qemu_boot_test  # noqa: E402  (exit codes, KVM probe)

GIB = 1 << 30
MIB = 1 << 20
FOUR_GB = 4 * GIB
PROBE_GUID = "2C7E5A10-4D83-4B21-9E6F-13A8C4507D05"
DONE_PPI = "6A1F3C23-9B47-4E15-A30D-52E8719C4B06"

# (-m value, RAM in bytes, -smp value, boot CPUs, possible CPUs)
VARIANTS = [("512", 512 * MIB, "2", 2, 2),
            ("4608M", 4608 * MIB, "1", 1, 1),
            ("1G,slots=2,maxmem=8G", GIB, "4,maxcpus=8", 4, 8)]
BRIDGES = {"pc": 0x1237, "q35": 0x29C0}


Failed = qemu_boot_test.Failed


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def manifest_with_probe(text):
    text = text.replace("guid MemoryDiscoveredPpi",
                        "guid FwCfgProbe %s\nguid FwCfgProbeDonePpi %s\nguid MemoryDiscoveredPpi"
                        % (PROBE_GUID, DONE_PPI), 1)
    handoff = '      section pei-depex "MemoryDiscoveredPpi AND MasterBootModePpi AND WickShadowedPpi"\n'
    if handoff not in text:
        raise Failed("the flash manifest's hand-off file is not where this test extends it")
    text = text.replace(handoff, handoff.replace('Ppi"\n', 'Ppi AND FwCfgProbeDonePpi"\n'), 1)
    probe = ('    file peim FwCfgProbe {\n      xip\n      section pei-depex "TRUE"\n'
             '      section pe32 "FwCfgProbe.efi"\n      section ui "FwCfgProbe"\n    }\n')
    return text.replace("    file peim Handoff {\n", probe + "    file peim Handoff {\n", 1)


def check(args):
    qemu, accel = qemu_boot_test.qemu_and_accelerator(args.qemu)
    with tempfile.TemporaryDirectory() as work:
        flash = qemu_boot_test.build_flash(args.fvbuild, args.include, manifest_with_probe(open(args.manifest).read()),
                                           work)
        blob = random.Random(21).randbytes(300 * 1024 + 7)
        blob_path = os.path.join(work, "blob.bin")
        with open(blob_path, "wb") as f:
            f.write(blob)
        word_path = os.path.join(work, "word.txt")
        with open(word_path, "w") as f:
            f.write("on\n")
        number_path = os.path.join(work, "number.txt")
        with open(number_path, "w") as f:
            f.write(" \t0042\n")
        files = [("opt/vantor/blob", "file=" + blob_path), ("opt/vantor/flag", "string=Enabled"),
                 ("opt/vantor/word", "file=" + word_path), ("opt/vantor/number", "file=" + number_path)]
        for memory, ram, smp, cpus, possible in VARIANTS:
            where = "%s/%s -m %s -smp %s" % (args.machine, accel, memory, smp)
            log = qemu_boot_test.boot_variant(qemu, args.machine, accel, flash, work, memory, smp, files)
            lines = [l[len("fw_cfg probe: "):] for l in log.splitlines() if l.startswith("fw_cfg probe: ")]
            if not lines:
                raise Failed("%s: the probe module printed nothing:\n%s" % (where, log[-4000:]))
            want = ["supported 1, DMA 1", "boot CPUs %d" % cpus,
                    "host bridge 0x%04X, CPUs %d of %d" % (BRIDGES[args.machine], cpus, possible)]
            for line in want:
                if line not in lines:
                    raise Failed("%s: no %r in %s" % (where, line, lines))
            ram_entries = []
            for line in lines:
                m = re.match(r"e820 0x([0-9A-F]+) 0x([0-9A-F]+) (\d+)$", line)
                if m and m.group(3) == "1":
                    ram_entries.append((int(m.group(1), 16), int(m.group(2), 16)))
            low = qemu_boot_test.low_memory_limit(args.machine, ram)
            expected = [(0, low)] + ([(FOUR_GB, ram - low)] if ram > low else [])
            if ram_entries != expected:
                raise Failed("%s: RAM in etc/e820 is %s, QEMU was given %s" % (where, ram_entries, expected))
            blob_lines = ["blob %d bytes by %s, hash 0x%08X" % (len(blob), how, fnv1a(blob)) for how in ("DMA", "port")]
            for line in blob_lines:
                if line not in lines:
                    raise Failed("%s: no %r in %s" % (where, line, lines))
            verdicts = {"opt/vantor/flag bool Success 1", "opt/vantor/number decimal Success 42"}
            missing = verdicts - set(lines)
            if missing or not any(l.startswith("opt/vantor/word bool ") and "Success" not in l for l in lines):
                raise Failed("%s: parser verdicts %s lack %s or a refusal of 'on'" % (where, lines, missing))
            print("%s: transport, CPUs, %d RAM ranges, the blob by both transports and the parsers agree with QEMU"
                  % (where, len(ram_entries)))


if __name__ == "__main__":
    sys.exit(qemu_boot_test.variant_main(__doc__, check, lambda parser: parser.add_argument("--machine", choices=["pc", "q35"], required=True)))
