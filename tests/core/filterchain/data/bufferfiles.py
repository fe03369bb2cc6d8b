#!/usr/bin/env python3
"""Reads and writes the matrix files of buffer exports from the formats' own descriptions,
independently of the C++ code.

    bufferfiles.py mat FILE        prints one line per Level 4 MAT record:
                                     "record TYPE MROWS NCOLS IMAGF NAMLEN NAME CRC"
                                   where CRC is the CRC-32 of the matrix turned back into rows
                                   (the file stores it column by column)
    bufferfiles.py mio FILE        prints "mio TYPE D0 D1 D2 D3 SIZE CRC" (CRC of the payload)
    bufferfiles.py malformed DIR   writes mio files whose tables are refused and prints
                                   "case NAME PATH" for each

MAT Level 4: five little-endian 32-bit integers (type, mrows, ncols, imagf, namlen), the name
with its zero byte, then mrows x ncols elements in column-major order. The type's digits
P (precision: 0 double, 1 single, 2 int32, 3 int16, 4 uint16, 5 uint8) sit in the tens.
mio: five native 32-bit integers (element type, d0..d3), then the elements.
"""
import os
import struct
import sys
import zlib

MAT_ELEMENT = {0: 8, 1: 4, 2: 4, 3: 2, 4: 2, 5: 1}
MIO_ELEMENT = {0: 1, 1: 1, 2: 2, 3: 2, 4: 4, 5: 4, 6: 8, 7: 8, 8: 16, 9: 16, 10: 2, 11: 4, 12: 8}


def read_mat(path):
    data = open(path, 'rb').read()
    pos = 0
    while pos < len(data):
        mtype, mrows, ncols, imagf, namlen = struct.unpack_from('<5i', data, pos)
        pos += 20
        name = data[pos:pos + namlen]
        pos += namlen
        size = MAT_ELEMENT[(mtype // 10) % 10]
        count = mrows * ncols
        payload = data[pos:pos + count * size]
        pos += count * size
        rows = bytearray(count * size)
        for column in range(ncols):
            for row in range(mrows):
                source = (column * mrows + row) * size
                target = (row * ncols + column) * size
                rows[target:target + size] = payload[source:source + size]
        text = name[:-1].decode('ascii') if name.endswith(b'\0') else '<unterminated>'
        print('record', mtype, mrows, ncols, imagf, namlen, text, zlib.crc32(bytes(rows)))


def read_mio(path):
    data = open(path, 'rb').read()
    etype, d0, d1, d2, d3 = struct.unpack_from('=5i', data, 0)
    payload = data[20:]
    print('mio', etype, d0, d1, d2, d3, len(payload), zlib.crc32(payload))


def malformed(directory):
    def write(name, etype, dims, payload):
        path = os.path.join(directory, name + '.mio')
        with open(path, 'wb') as f:
            f.write(struct.pack('=5i', etype, *dims) + payload)
        print('case', name, path)

    write('d0-is-2', 0, (2, 1, 4, 4), bytes(32))
    write('five-channels', 0, (1, 5, 4, 4), bytes(80))
    write('element-type-4', 4, (1, 1, 4, 4), bytes(64))
    write('negative-height', 2, (1, 1, -4, 4), bytes(32))
    write('zero-width', 2, (1, 1, 4, 0), b'')
    write('huge-dimensions', 2, (1, 1, 0x7fffffff, 0x7fffffff), bytes(64))
    write('overflowing-size', 12, (0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff), bytes(64))
    write('three-channels-as-16-bit', 2, (1, 3, 4, 4), bytes(96))
    write('truncated-payload', 2, (1, 1, 4, 4), bytes(31))
    write('header-alone', 11, (1, 1, 4, 4), b'')
    path = os.path.join(directory, 'short-header.mio')
    with open(path, 'wb') as f:
        f.write(struct.pack('=3i', 2, 1, 1))
    print('case', 'short-header', path)


if __name__ == '__main__':
    command, argument = sys.argv[1], sys.argv[2]
    {'mat': read_mat, 'mio': read_mio, 'malformed': malformed}[command](argument)
