#!/usr/bin/env python3
"""Checks that a firmware-build image is a PE32+ file a UEFI platform can load.

The image must be PE32+ for x86-64 with the expected subsystem, have an entry
point, carry base relocations (the platform loads it wherever it found pages),
and import nothing: an image reaches other code only through the tables it is
handed, so an import or an unresolved symbol means a stray library call.
"""
import argparse
import re
import subprocess
import sys

SUBSYSTEM_NAMES = {10: "EFI application", 11: "EFI boot service driver", 12: "EFI runtime driver"}


def data_directory(dump, index):
    """Returns (rva, size) of data-directory entry INDEX from objdump -p output."""
    match = re.search(r"^Entry %x ([0-9a-fA-F]+) ([0-9a-fA-F]+) " % index, dump, re.MULTILINE)
    if match is None:
        return None
    return int(match.group(1), 16), int(match.group(2), 16)


def header_field(dump, name):
    match = re.search(r"^%s\s+([0-9a-fA-F]+)" % re.escape(name), dump, re.MULTILINE)
    return int(match.group(1), 16) if match else None


def check(path, objdump, nm, subsystem):
    problems = []
    dump = subprocess.run([objdump, "-p", path], capture_output=True, text=True)
    if dump.returncode != 0:
        return ["objdump -p failed: " + dump.stderr.strip()]
    text = dump.stdout

    if "file format pei-x86-64" not in text:
        problems.append("not a PE image for x86-64 (objdump format is not pei-x86-64)")
    if header_field(text, "Magic") != 0x20B:
        problems.append("optional header magic is not 020b (PE32+)")
    found = header_field(text, "Subsystem")
    if found != subsystem:
        problems.append("subsystem is %s, expected %#x (%s)"
                        % ("missing" if found is None else "%#x" % found, subsystem,
                           SUBSYSTEM_NAMES.get(subsystem, "?")))
    if not header_field(text, "AddressOfEntryPoint"):
        problems.append("entry point address is zero")

    imports = data_directory(text, 1)
    if imports is None or imports[1] != 0 or "The Import Tables" in text:
        problems.append("image has an import table")
    delay = data_directory(text, 0xD)
    if delay is not None and delay[1] != 0:
        problems.append("image has a delay-import table")
    relocations = data_directory(text, 5)
    if relocations is None or relocations[1] == 0:
        problems.append("no base-relocation directory: the image cannot be loaded at another address")
    if re.search(r"^\s*relocations stripped", text, re.MULTILINE):
        problems.append("relocations stripped flag is set")

    undefined = subprocess.run([nm, "--undefined-only", path], capture_output=True, text=True)
    names = [line.split()[-1] for line in undefined.stdout.splitlines()
             if line.strip() and not line.endswith(":") and "no symbols" not in line]
    if undefined.returncode != 0 and "no symbols" not in undefined.stderr:
        problems.append("llvm-nm failed: " + undefined.stderr.strip())
    if names:
        problems.append("undefined symbols remain: " + ", ".join(sorted(names)))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--nm", default="llvm-nm")
    parser.add_argument("--subsystem", type=lambda v: int(v, 0), required=True)
    parser.add_argument("image")
    args = parser.parse_args()
    problems = check(args.image, args.objdump, args.nm, args.subsystem)
    for problem in problems:
        print("%s: %s" % (args.image, problem))
    if problems:
        return 1
    print("%s: PE32+ x86-64, subsystem %#x, relocatable, no imports" % (args.image, args.subsystem))
    return 0


if __name__ == "__main__":
    sys.exit(main())
