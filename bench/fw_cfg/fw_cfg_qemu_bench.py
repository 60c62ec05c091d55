#!/usr/bin/env python3
"""Reading a 16 MiB (--mib) fw_cfg file in PEI under QEMU, by DMA and by the data port.

  fw_cfg_qemu_bench.py --fvbuild FVBUILD --manifest FVM -I DIR [--machine pc|q35] [--runs N]

Boots the flash image with the fw_cfg probe module (see
pei/platform/fw_cfg_qemu_test.py) three ways and takes the median wall time
of each: with a 1-byte blob (the baseline boot), with a 16 MiB blob read by
DMA, and with the 16 MiB blob read by the data port (each once, neither
hashed nor cleared).  The differences from the baseline are the time of
each transport; the ratio port / DMA is printed.  KVM when usable, else TCG.  Not a test: it only reports.
"""
import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "pei", "platform"))
import fw_cfg_qemu_test  # noqa: E402
from fw_cfg_qemu_test import qemu_boot_test  # noqa: E402


def timed_boot(qemu, machine, accel, flash, work, files):
    start = time.monotonic()
    qemu_boot_test.boot_variant(qemu, machine, accel, flash, work, "512", "1", files)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--machine", choices=["pc", "q35"], default="q35")
    parser.add_argument("--fvbuild", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("-I", dest="include", action="append", default=[])
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=16, help="size of the file in MiB")
    args = parser.parse_args()
    qemu = shutil.which(args.qemu)
    if qemu is None:
        print("FAILED: %s is not installed" % args.qemu)
        return 1
    accel = "kvm" if qemu_boot_test.kvm_usable() else "tcg"
    qemu_boot_test.TIME_OUT = 1800  # the data port moves a byte per exit
    with tempfile.TemporaryDirectory() as work:
        flash = qemu_boot_test.build_flash(args.fvbuild, args.include,
                                           fw_cfg_qemu_test.manifest_with_probe(open(args.manifest).read()), work)
        small, big = os.path.join(work, "small.bin"), os.path.join(work, "big.bin")
        with open(small, "wb") as f:
            f.write(b"x")
        with open(big, "wb") as f:
            f.write(random.Random(16).randbytes(args.mib << 20))
        dma = [("opt/vantor/blob-passes", "string=dma")]
        port = [("opt/vantor/blob-passes", "string=port")]
        cases = {"baseline": [("opt/vantor/blob", "file=" + small)] + dma,
                 "dma": [("opt/vantor/blob", "file=" + big)] + dma,
                 "port": [("opt/vantor/blob", "file=" + big)] + port}
        times = {name: statistics.median(timed_boot(qemu, args.machine, accel, flash, work, files)
                                         for _ in range(args.runs)) for name, files in cases.items()}
    dma = max(times["dma"] - times["baseline"], 1e-6)
    port = max(times["port"] - times["baseline"], 1e-6)
    print("%s/%s, %d MiB fw_cfg file in PEI (median of %d boots): baseline boot %.3f s, DMA %.3f s, data port %.3f s,"
          " port / DMA %.1f" % (args.machine, accel, args.mib, args.runs, times["baseline"], dma, port, port / dma))
    if dma < 0.05:
        print("(the DMA read is within the boot-to-boot spread: the ratio is a lower bound at best)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
