#!/usr/bin/env python3
"""Checks the boot volume the firmware build writes.

Two readers look at it: this script's own walk of the volume header, its FFS
files and their sections, and UEFIExtract (Debian's uefitool-cli), which
knows nothing of our code.  Both must list the expected files, in order, with
their types; each file carries its PE32+ image, placed to run in place (its
image base is the address it lies at once the volume is mapped at --base),
and a PEI module carries its dependency expression.

  boot_volume_check.py --base 0x820000 VOLUME NAME=TYPE...

NAME is the file's UI name, TYPE pei-core or peim.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

FILE_TYPES = {"pei-core": 0x04, "peim": 0x06}
# UEFIExtract's words for those types.
EXTRACT_TYPES = {"pei-core": "PEI core", "peim": "PEI module"}
SECTION_PE32, SECTION_PEI_DEPEX, SECTION_UI = 0x10, 0x1B, 0x15
FFS_PAD = 0xF0


class Refused(Exception):
    pass


def sum16(data):
    return sum(struct.unpack("<%dH" % (len(data) // 2), data)) & 0xFFFF


def guid_text(raw):
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


def sections(data):
    """Yields (type, offset of the body in data, body) of a file's sections."""
    offset = 0
    while offset + 4 <= len(data):
        size = int.from_bytes(data[offset:offset + 3], "little")
        kind = data[offset + 3]
        header = 4
        if size == 0xFFFFFF:
            if offset + 8 > len(data):
                raise Refused("section at 0x%x: extended header past the file" % offset)
            size, header = struct.unpack_from("<I", data, offset + 4)[0], 8
        if size < header or offset + size > len(data):
            raise Refused("section at 0x%x: size 0x%x past the file" % (offset, size))
        yield kind, offset + header, data[offset + header:offset + size]
        offset = (offset + size + 3) & ~3


def walk(volume):
    """Returns [(guid, type, body offset in the volume, body)] of the files."""
    if len(volume) < 0x48 or volume[40:44] != b"_FVH":
        raise Refused("no volume header")
    length, = struct.unpack_from("<Q", volume, 32)
    header_length, = struct.unpack_from("<H", volume, 48)
    ext_offset, = struct.unpack_from("<H", volume, 52)
    if length != len(volume):
        raise Refused("volume length 0x%x, file 0x%x" % (length, len(volume)))
    if header_length > len(volume) or sum16(volume[:header_length]) != 0:
        raise Refused("volume header checksum is wrong")
    offset = header_length
    if ext_offset:
        ext_size, = struct.unpack_from("<I", volume, ext_offset + 16)
        offset = ext_offset + ext_size
    files = []
    while True:
        offset = (offset + 7) & ~7
        if offset + 24 > len(volume) or volume[offset:offset + 24] == b"\xff" * 24:
            return files
        header = volume[offset:offset + 24]
        kind = header[18]
        size = int.from_bytes(header[20:23], "little")
        if size < 24 or offset + size > len(volume):
            raise Refused("file at 0x%x: size 0x%x past the volume" % (offset, size))
        # The header checksum leaves out its own state and file checksum.
        check = bytearray(header)
        check[17] = 0
        check[23] = 0
        if sum(check) & 0xFF != 0:
            raise Refused("file at 0x%x: header checksum is wrong" % offset)
        if kind != FFS_PAD:
            files.append((guid_text(header[0:16]), kind, offset + 24, volume[offset + 24:offset + size]))
        offset += size


def check_file(name, kind, base, entry):
    guid, found_kind, body_offset, body = entry
    if found_kind != FILE_TYPES[kind]:
        raise Refused("%s: file type 0x%x, expected %s" % (name, found_kind, kind))
    by_type = {}
    for section, offset, data in sections(body):
        by_type.setdefault(section, (body_offset + offset, data))
    if SECTION_UI not in by_type or by_type[SECTION_UI][1].decode("utf-16-le").rstrip("\0") != name:
        raise Refused("%s: no UI section with its name" % name)
    if SECTION_PE32 not in by_type:
        raise Refused("%s: no PE32 section" % name)
    image_offset, image = by_type[SECTION_PE32]
    if image[:2] != b"MZ" or len(image) < 0x40:
        raise Refused("%s: the PE32 section holds no image" % name)
    pe, = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", image, pe + 24)[0] != 0x20B:
        raise Refused("%s: the PE32 section holds no PE32+ image" % name)
    image_base, = struct.unpack_from("<Q", image, pe + 24 + 24)
    if image_base != base + image_offset:
        raise Refused("%s: image base 0x%x, but it lies at 0x%x" % (name, image_base, base + image_offset))
    depex = by_type.get(SECTION_PEI_DEPEX)
    if kind == "peim" and (depex is None or not depex[1] or depex[1][-1] != 0x08):
        raise Refused("%s: no dependency expression ending with END" % name)
    if kind == "pei-core" and depex is not None:
        raise Refused("%s: the PEI core carries a dependency expression" % name)
    return guid


def extract_files(path):
    """UEFIExtract's list of (guid, type word) of the volume's files."""
    tool = shutil.which("UEFIExtract")
    if tool is None:
        raise Refused("UEFIExtract is not installed (Debian package uefitool-cli)")
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "boot.fv")
        shutil.copyfile(path, copy)
        subprocess.run([tool, "boot.fv", "report"], cwd=work, capture_output=True, text=True)
        report = copy + ".report.txt"
        if not os.path.exists(report):
            raise Refused("UEFIExtract wrote no report")
        found = []
        with open(report) as lines:
            for line in lines:
                fields = [f.strip() for f in line.split("|")]
                if len(fields) >= 6 and fields[0] == "File" and fields[1] != "Pad":
                    match = re.match(r"-+ ([0-9A-F-]{36})", fields[5])
                    if match:
                        found.append((match.group(1), fields[1]))
        return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", type=lambda t: int(t, 0), required=True)
    parser.add_argument("volume")
    parser.add_argument("files", nargs="+", metavar="NAME=TYPE")
    args = parser.parse_args()
    expected = [tuple(f.split("=", 1)) for f in args.files]
    try:
        with open(args.volume, "rb") as f:
            volume = f.read()
        files = walk(volume)
        if len(files) != len(expected):
            raise Refused("%d files, expected %d (%s)" % (len(files), len(expected), " ".join(args.files)))
        guids = [check_file(name, kind, args.base, entry) for (name, kind), entry in zip(expected, files)]
        theirs = extract_files(args.volume)
        ours = [(guid, EXTRACT_TYPES[kind]) for guid, (name, kind) in zip(guids, expected)]
        if theirs != ours:
            raise Refused("UEFIExtract lists %s, we read %s" % (theirs, ours))
    except Refused as problem:
        print("%s: %s" % (args.volume, problem))
        return 1
    print("%s: %s" % (args.volume, ", ".join(args.files)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
