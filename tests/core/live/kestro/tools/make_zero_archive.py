#!/usr/bin/env python3
"""Writes a zip archive byte by byte from the format's own layout, for archives that zipfile
will not make: make_zero_archive.py OUT COUNT SIZE LAYOUT [NAME FILE]...

COUNT directory entries "zeros00000", "zeros00001", ... each hold SIZE zero bytes, deflated.
LAYOUT "aliased" writes one local record that every one of those directory entries points at;
"distinct" writes a record of its own for each. Each NAME FILE pair then adds a stored entry
with the bytes of FILE under NAME, after the zero entries.
"""
import struct
import sys
import zlib

LOCAL = struct.Struct("<IHHHHHIIIHH")
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")
END = struct.Struct("<IHHHHIIH")
DOS_DATE = (2020 - 1980) << 9 | 1 << 5 | 1


def deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


class Writer:
    def __init__(self):
        self.body = bytearray()
        self.directory = bytearray()
        self.count = 0

    def record(self, name, method, crc, packed, size):
        offset = len(self.body)
        self.body += LOCAL.pack(0x04034B50, 20, 0, method, 0, DOS_DATE, crc, len(packed), size, len(name), 0)
        self.body += name + packed
        return offset

    def entry(self, name, method, crc, packed_size, size, offset):
        self.directory += CENTRAL.pack(0x02014B50, 20, 20, 0, method, 0, DOS_DATE, crc, packed_size, size,
                                       len(name), 0, 0, 0, 0, 0, offset)
        self.directory += name
        self.count += 1

    def bytes(self):
        end = END.pack(0x06054B50, 0, 0, self.count, self.count, len(self.directory), len(self.body), 0)
        return bytes(self.body + self.directory + end)


def main(argv):
    out, count, size, layout, rest = argv[1], int(argv[2]), int(argv[3]), argv[4], argv[5:]
    if layout not in ("aliased", "distinct") or len(rest) % 2 != 0 or count > 65535:
        raise SystemExit(__doc__)
    zeros = bytes(size)
    packed = deflate(zeros)
    crc = zlib.crc32(zeros)
    writer = Writer()
    shared = None
    for i in range(count):
        name = b"zeros%05d" % i
        if layout == "distinct" or shared is None:
            shared = writer.record(name, 8, crc, packed, size)
        writer.entry(name, 8, crc, len(packed), size, shared)
    for i in range(0, len(rest), 2):
        name = rest[i].encode()
        with open(rest[i + 1], "rb") as source:
            data = source.read()
        crc_stored = zlib.crc32(data)
        offset = writer.record(name, 0, crc_stored, data, len(data))
        writer.entry(name, 0, crc_stored, len(data), len(data), offset)
    with open(out, "wb") as target:
        target.write(writer.bytes())


if __name__ == "__main__":
    main(sys.argv)
