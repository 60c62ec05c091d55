#!/usr/bin/env python3
"""Boardinit under QEMU: the machine it describes against the machine QEMU
was told to build.

  boardinit_qemu_test.py --machine pc|q35|microvm --fvbuild FVBUILD --manifest FVM -I DIR

Builds the PEI flash image from FVM (on microvm without Trustprobe, whose
waits need the ACPI PM timer microvm does not have) and boots it with
memory sizes below and above 4 GiB, with memory slots, processor counts
with hot-pluggable CPUs and -fw_cfg files.  From the DXE IPL stand-in's
HOB list and MTRR dump it checks:

  - the RAM resource HOBs cover what QEMU put below and above 4 GiB, less
    the legacy hole;
  - the MMIO and I/O HOBs, the DXE volume's HOB and the memory-type
    information are the machine's;
  - the 64-bit PCI window lies above RAM and hot-plug memory, aligned to its
    size (as an -fw_cfg file sets it), and the CPU HOB's width addresses it;
  - the boot and possible CPU counts are QEMU's -smp;
  - read back from the MTRRs, RAM is write-back and the legacy hole and
    the device range below 4 GiB uncached, at every boundary.

A run that outlives its time-out fails; so does a QEMU that cannot start.
"""
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "sec", "firmware"))
import qemu_boot_test  # noqa: E402  (exit codes, KVM probe, the HOB line parser)

GIB = 1 << 30
MIB = 1 << 20
FOUR_GB = 4 * GIB
UC, WB = 0, 6

# (-m value, RAM in bytes, -smp value, boot CPUs, possible CPUs, -fw_cfg
# 64-bit window in MiB or None, machine options)
VARIANTS = {
    "pc": [("512", 512 * MIB, "2", 2, 2, None, ""),
           ("4608M", 4608 * MIB, "1", 1, 1, None, ""),
           ("1G,slots=2,maxmem=8G", GIB, "4,maxcpus=8", 4, 8, 65536, "")],
    "q35": [("512", 512 * MIB, "2", 2, 2, None, ""),
            ("4608M", 4608 * MIB, "4,maxcpus=8", 4, 8, None, ""),
            ("1G,slots=2,maxmem=8G", GIB, "1", 1, 1, 0, "")],
    # Microvm has no RTC, and so no CMOS memory sizes, unless asked for one;
    # without it the size below 4 GiB comes from etc/e820.
    "microvm": [("512", 512 * MIB, "2", 2, 2, None, ",rtc=on"),
                ("4608M", 4608 * MIB, "1", 1, 1, 65536, ",rtc=on"),
                ("768M", 768 * MIB, "2", 2, 2, None, "")],
}


Failed = qemu_boot_test.Failed


def flash_manifest(text, machine):
    if machine != "microvm":
        return text
    trimmed = re.sub(r"    # The TPM block is touched only once it is mapped to be reached\.\n"
                     r"    file peim Trustprobe \{\n.*?\n    \}\n", "", text, count=1, flags=re.S)
    if trimmed == text:
        raise Failed("the flash manifest's Trustprobe file is not where this test takes it out")
    return trimmed


def mtrr_type(msrs, address):
    """The memory type the MTRR registers give ADDRESS, by the processor's rules."""
    default = msrs[0x2FF]
    if not default & 0x800:
        return UC
    if address < 0x100000 and default & 0x400:
        if address < 0x80000:
            msr, unit, base = 0x250, 0x10000, 0
        elif address < 0xC0000:
            msr, unit, base = 0x258 + (address - 0x80000) // 0x20000, 0x4000, 0x80000 + (address - 0x80000) // 0x20000 * 0x20000
        else:
            msr, unit, base = 0x268 + (address - 0xC0000) // 0x8000, 0x1000, 0xC0000 + (address - 0xC0000) // 0x8000 * 0x8000
        return (msrs[msr] >> (8 * ((address - base) // unit))) & 0xFF
    types = set()
    for index in range(msrs[0xFE] & 0xFF):
        base, mask = msrs[0x200 + 2 * index], msrs[0x201 + 2 * index]
        if mask & 0x800 and (address & mask & ~0xFFF) == (base & mask & ~0xFFF):
            types.add(base & 0xFF)
    if not types:
        return default & 0xFF
    if UC in types:
        return UC
    if types == {4, 6}:
        return 4
    if len(types) != 1:
        raise Failed("MTRRs of types %s overlap at 0x%x" % (sorted(types), address))
    return types.pop()


def expected_mmio(machine, low, uc32_base):
    if machine == "microvm":
        return [(0xA0000, 0x100000), (0xFEA00000, 0xFEA01000), (0xFEC00000, 0xFEC01000), (0xFEC10000, 0xFEC11000)]
    pci = 0xC0000000 if machine == "q35" else uc32_base
    out = [(0xA0000, 0x100000), (pci, 0xFC000000), (0xFEC00000, 0xFEC01000), (0xFED00000, 0xFED00400)]
    if machine == "q35":
        out.append((0xFED1C000, 0xFED20000))
    out.append((0xFEE00000, 0xFEF00000))
    return out


def check_run(machine, log, ram, cpus, possible, window_mb):
    hobs = qemu_boot_test.hob_lines(log.split("DXE IPL stand-in: HOB list", 1)[-1])
    resources = {}
    for kind, spans, rest in hobs:
        m = re.match(r" type (\d+) attributes 0x([0-9A-F]+) ", rest)
        if kind == "Resource" and m:
            resources.setdefault(int(m.group(1)), []).append((spans[0], int(m.group(2), 16)))
    low = qemu_boot_test.low_memory_limit(machine, ram)
    want_ram = [((0, 0xA0000), 0x3C07), ((0x100000, low), 0x3C07)]
    if ram > low:
        want_ram.append(((FOUR_GB, FOUR_GB + ram - low), 0x3C07))
    if resources.get(0) != want_ram:
        raise Failed("RAM HOBs %s, QEMU gave %s" % (resources.get(0), want_ram))
    uc32_base = FOUR_GB - (1 << ((FOUR_GB - low).bit_length() - 1)) if machine == "pc" else 0
    want_mmio = expected_mmio(machine, low, uc32_base)
    if [span for span, _ in resources.get(1, [])] != want_mmio:
        raise Failed("MMIO HOBs %s, expected %s" % (resources.get(1), want_mmio))
    io = {"pc": [(0xC000, 0x10000)], "q35": [(0x6000, 0x10000)], "microvm": None}[machine]
    if [span for span, _ in resources.get(2, [])] != (io or []):
        raise Failed("I/O HOBs %s, expected %s" % (resources.get(2), io))
    if machine == "q35" and [span for span, _ in resources.get(5, [])] != [(0xB0000000, 0xC0000000)]:
        raise Failed("no reserved MMCONFIG HOB: %s" % resources.get(5))
    if not any(kind == "Fv" and spans == [(0x900000, 0x1500000)] for kind, spans, _ in hobs):
        raise Failed("no FV HOB for the DXE volume at 0x900000")
    if not any(kind == "Guid" and rest.split()[:3] == ["4C19049F-4137-4DD3-9C10-8B97A83FFDFA", "data", "48"]
               for kind, _, rest in hobs):
        raise Failed("no memory-type information HOB of 48 bytes")

    counts = re.search(r"^MaxCpuCountInitialization: BootCpuCount=(\d+) mMaxCpuCount=(\d+)$", log, re.M)
    if not counts or (int(counts.group(1)), int(counts.group(2))) != (cpus, possible):
        raise Failed("CPU counts %s, QEMU has %d of %d" % (counts and counts.groups(), cpus, possible))

    # The 64-bit window: above RAM (and hot-plug memory), aligned to its
    # size; the CPU HOB addresses its end.
    window = re.search(r"^GetFirstNonAddress: Pci64Base=0x([0-9A-F]+) Pci64Size=0x([0-9A-F]+)$", log, re.M)
    cpu = re.search(r"^0x[0-9A-F]+ Cpu memory (\d+) bits io 16 bits$", log, re.M)
    if not cpu:
        raise Failed("no CPU HOB")
    ram_end = FOUR_GB + ram - low if ram > low else FOUR_GB
    hotplug = re.search(r"^GetFirstNonAddress: HotPlugMemoryEnd=0x([0-9A-F]+)$", log, re.M)
    if window_mb == 0:
        if window or "GetFirstNonAddress: disabling 64-bit PCI host aperture" not in log:
            raise Failed("a 64-bit window of 0 MiB did not disable the window")
        end = ram_end
    else:
        if not window:
            raise Failed("no 64-bit window")
        base, size = int(window.group(1), 16), int(window.group(2), 16)
        if size != (window_mb << 20 if window_mb is not None else 0x800000000):
            raise Failed("64-bit window of 0x%x bytes, asked for %s MiB" % (size, window_mb))
        floor = max(ram_end, int(hotplug.group(1), 16) if hotplug else 0)
        if base < floor or base % (1 << (size.bit_length() - 1)) != 0:
            raise Failed("64-bit window at 0x%x: not above 0x%x or not aligned to its size" % (base, floor))
        end = base + size
    width = max(36, (end - 1).bit_length())
    if int(cpu.group(1)) != width:
        raise Failed("CPU HOB of %s bits; 0x%x needs %d" % (cpu.group(1), end, width))

    # The MTRRs read back.
    msrs = {int(a, 16): int(v, 16) for a, v in re.findall(r"^DXE IPL stand-in: MTRR 0x([0-9A-F]+) 0x([0-9A-F]+)$",
                                                         log, re.M)}
    if 0x2FF not in msrs:
        raise Failed("the DXE IPL stand-in printed no MTRRs")
    uncached_from = {"pc": uc32_base, "q35": 0xB0000000, "microvm": low}[machine]
    points = [(0, WB), (0x9FFFF, WB), (0xA0000, UC), (0xFFFFF, UC), (0x100000, WB), (0x1500000, WB),
              (low - 1, WB), (uncached_from - 1, WB) if uncached_from > low else (low - 1, WB),
              (uncached_from, UC), (0xFEC00000, UC), (FOUR_GB - 1, UC)]
    if ram > low:
        points += [(FOUR_GB, WB), (FOUR_GB + ram - low - 1, WB)]
    for address, want in points:
        got = mtrr_type(msrs, address)
        if got != want:
            raise Failed("MTRRs give 0x%x type %d, expected %d" % (address, got, want))
    return len(hobs)


def check(args):
    qemu, accel = qemu_boot_test.qemu_and_accelerator(args.qemu)
    with tempfile.TemporaryDirectory() as work:
        flash = qemu_boot_test.build_flash(args.fvbuild, args.include,
                                           flash_manifest(open(args.manifest).read(), args.machine), work)
        for memory, ram, smp, cpus, possible, window_mb, options in VARIANTS[args.machine]:
            where = "%s%s/%s -m %s -smp %s" % (args.machine, options, accel, memory, smp)
            files = [("opt/vantor/X-PciMmio64Mb", "string=%d" % window_mb)] if window_mb is not None else []
            log = qemu_boot_test.boot_variant(qemu, args.machine, accel, flash, work, memory, smp, files, options)
            try:
                count = check_run(args.machine, log, ram, cpus, possible, window_mb)
            except Failed as problem:
                raise Failed("%s: %s\n%s" % (where, problem, log[-6000:]))
            print("%s: %d HOBs, RAM, MMIO, CPU counts, the 64-bit window and the MTRRs as QEMU was configured"
                  % (where, count))


if __name__ == "__main__":
    sys.exit(qemu_boot_test.variant_main(__doc__, check, lambda parser: parser.add_argument("--machine", choices=sorted(VARIANTS), required=True)))
