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


def sections(objdump, path):
    """Returns [(name, start address, size, flags)] from objdump -h output."""
    result = subprocess.run([objdump, "-h", path], capture_output=True, text=True)
    found = []
    lines = result.stdout.splitlines()
    for index, line in enumerate(lines):
        match = re.match(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s", line)
        if match and index + 1 < len(lines):
            found.append((match.group(1), int(match.group(3), 16), int(match.group(2), 16),
                          lines[index + 1].strip()))
    return found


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
    entry = header_field(text, "AddressOfEntryPoint")
    base = header_field(text, "ImageBase") or 0
    if not entry:
        problems.append("entry point address is zero")
    layout = sections(objdump, path)
    code = [(name, start - base, size) for name, start, size, flags in layout if "CODE" in flags]
    if entry and not any(start <= entry < start + size for _, start, size in code):
        problems.append("entry point %#x is outside every code section" % entry)
    for name, _, _, flags in layout:
        if "CODE" in flags and "READONLY" not in flags:
            problems.append("section %s is both writable and executable" % name)

    imports = data_directory(text, 1)
    if imports is None or imports[1] != 0 or "The Import Tables" in text:
        problems.append("image has an import table")
    delay = data_directory(text, 0xD)
    if delay is not None and delay[1] != 0:
        problems.append("image has a delay-import table")
    relocations = data_directory(text, 5)
    # An image with no absolute address has no relocations and says so by
    # leaving relocs-stripped (0x1) clear: it runs wherever it is loaded.
    stripped = (header_field(text, "Characteristics") or 0) & 0x1
    if (relocations is None or relocations[1] == 0) and stripped:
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
