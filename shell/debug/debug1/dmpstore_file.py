#!/usr/bin/python3
"""Reads and writes dmpstore save files on their own, as a check that
nobody here wrote on the shell's side of the format.

  dmpstore_file.py read FILE
      One line per record: name, GUID (8-4-4-4-12), attributes and data
      in hexadecimal, separated by '|'; exit 1 with a reason on a bad file.
  dmpstore_file.py write FILE NAME:GUID:ATTRIBUTES:HEXDATA ...
      Writes the records in the order given.

A record is NameSize (u32) DataSize (u32) Name (UCS-2 with its NUL)
VendorGuid (16 bytes) Attributes (u32) Data CRC32 (u32), little-endian,
the CRC-32 (zlib's) covering everything before it in the record.
"""
import struct
import sys
import uuid
import zlib


def read(path):
    data = open(path, 'rb').read()
    at = 0
    lines = []
    while at < len(data):
        if len(data) - at < 8:
            raise ValueError('record header cut short at %d' % at)
        name_size, data_size = struct.unpack_from('<II', data, at)
        size = name_size + data_size + 32
        if size > len(data) - at:
            raise ValueError('record at %d runs past the end of the file' % at)
        record = data[at:at + size]
        (crc,) = struct.unpack_from('<I', record, size - 4)
        if zlib.crc32(record[:size - 4]) != crc:
            raise ValueError('bad CRC in the record at %d' % at)
        name = record[8:8 + name_size].decode('utf-16-le').rstrip('\0')
        guid = uuid.UUID(bytes_le=record[8 + name_size:24 + name_size])
        (attributes,) = struct.unpack_from('<I', record, 24 + name_size)
        value = record[28 + name_size:28 + name_size + data_size]
        lines.append('%s|%s|%x|%s' % (name, str(guid).upper(), attributes, value.hex()))
        at += size
    return lines


def write(path, specs):
    out = b''
    for spec in specs:
        name, guid, attributes, hexdata = spec.split(':')
        encoded = (name + '\0').encode('utf-16-le')
        value = bytes.fromhex(hexdata)
        body = struct.pack('<II', len(encoded), len(value)) + encoded + uuid.UUID(guid).bytes_le
        body += struct.pack('<I', int(attributes, 16)) + value
        out += body + struct.pack('<I', zlib.crc32(body))
    open(path, 'wb').write(out)


if __name__ == '__main__':
    if sys.argv[1] == 'read':
        try:
            print('\n'.join(read(sys.argv[2])))
        except ValueError as error:
            print(error)
            sys.exit(1)
    else:
        write(sys.argv[2], sys.argv[3:])
