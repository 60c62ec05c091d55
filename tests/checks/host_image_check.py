#!/usr/bin/env python3
"""Checks that a host-build image imports only what a firmware image may use.

A host image is a shared object whose symbols are all hidden.  It may leave
undefined only the hardware-seam routines (resolved against the emulated
machine of the program that loads it) and the block copies and fills the
compiler emits on its own; anything else is a library call that the firmware
build has no library for.  It must export nothing, so that two images loaded
together never bind to each other's routines, and its ELF entry address must
be set, since that is how a loader finds the image entry point.
"""
import argparse
import struct
import subprocess
import sys

from seam import seam_routines

COMPILER_HELPERS = {"memcpy", "memmove", "memset", "memcmp"}


def elf_entry(path):
    with open(path, "rb") as image:
        header = image.read(64)
    if len(header) < 64 or header[:4] != b"\x7fELF" or header[4] != 2:
        return None
    return struct.unpack_from("<Q", header, 24)[0]


def dynamic_symbols(nm, path, which):
    result = subprocess.run([nm, "-D", which, path], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("nm failed: " + result.stderr.strip())
    symbols = []
    for line in result.stdout.splitlines():
        fields = line.split()
        if fields:
            symbols.append(fields[-1].split("@")[0])
    return symbols


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--seam", required=True, help="include/base/hw.h")
    parser.add_argument("--entry", required=True)
    parser.add_argument("image")
    args = parser.parse_args()

    allowed = seam_routines(args.seam) | COMPILER_HELPERS
    problems = []
    if len(allowed) == len(COMPILER_HELPERS):
        problems.append("no routines found in %s" % args.seam)
    entry = elf_entry(args.image)
    if entry is None:
        problems.append("not a 64-bit ELF file")
    elif entry == 0:
        problems.append("ELF entry address is zero: entry point %s missing" % args.entry)
    try:
        stray = sorted(set(dynamic_symbols(args.nm, args.image, "--undefined-only")) - allowed)
        exported = sorted(dynamic_symbols(args.nm, args.image, "--defined-only"))
    except RuntimeError as error:
        problems.append(str(error))
        stray, exported = [], []
    if stray:
        problems.append("calls outside the image that firmware cannot resolve: " + ", ".join(stray))
    if exported:
        problems.append("exports symbols (visibility is not hidden): " + ", ".join(exported))

    for problem in problems:
        print("%s: %s" % (args.image, problem))
    if problems:
        return 1
    print("%s: imports only the hardware seam, exports nothing, entry %#x" % (args.image, entry))
    return 0


if __name__ == "__main__":
    sys.exit(main())
