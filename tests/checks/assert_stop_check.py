#!/usr/bin/env python3
"""Checks how a host-build image stops at a failed assertion.

The library's default (gAssertStopsAtBreakpoint FALSE) is the endless wait;
the shell image defines the switch as TRUE and stops at a breakpoint.  The
check reads the switch the linker kept in IMAGE (a 64-bit ELF shared object
whose symbols are hidden but listed) and compares it with --expect.
"""
import argparse
import struct
import subprocess
import sys

SWITCH = "gAssertStopsAtBreakpoint"


def symbol_address(nm, path, name):
    result = subprocess.run([nm, "--defined-only", path], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("nm failed: " + result.stderr.strip())
    for line in result.stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == name:
            return int(fields[0], 16)
    return None


def byte_at(path, address):
    """The file byte behind a virtual address, through the PT_LOAD headers."""
    with open(path, "rb") as image:
        data = image.read()
    if len(data) < 64 or data[:4] != b"\x7fELF" or data[4] != 2:
        raise RuntimeError("not a 64-bit ELF file")
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    for index in range(phnum):
        kind, _, offset, vaddr, _, filesz, _, _ = struct.unpack_from("<IIQQQQQQ", data, phoff + index * phentsize)
        if kind == 1 and vaddr <= address < vaddr + filesz:
            return data[offset + address - vaddr]
    raise RuntimeError("address 0x%x lies in no loaded segment's file bytes" % address)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--expect", choices=["breakpoint", "wait"], required=True)
    parser.add_argument("image")
    args = parser.parse_args()
    try:
        address = symbol_address(args.nm, args.image, SWITCH)
        if address is None:
            print("%s: no %s in the image" % (args.image, SWITCH))
            return 1
        found = "breakpoint" if byte_at(args.image, address) != 0 else "wait"
    except RuntimeError as error:
        print("%s: %s" % (args.image, error))
        return 1
    if found != args.expect:
        print("%s: a failed assertion stops with the %s, expected the %s" % (args.image, found, args.expect))
        return 1
    print("%s: a failed assertion stops with the %s" % (args.image, found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
