#!/usr/bin/env python3
"""Builds visual-marker records (FFF tags 0x26 and 0x27) from a list of entries, independently of
the part that reads and writes them.

An entry is (kind, id, data, label, rgb): kind 1 spot (x, y), 2 arrow (x1, y1, x2, y2, end1,
end2), 3 box (x, y, width, height); label a text; rgb a triple or None for no colour record.
Every field is 16-bit in the block's byte order, label characters 32-bit; the last entry has
entrySize 0.

Usage as a program: marker_oracle.py <folder> writes seed records for the fuzz target.
"""
import os
import struct
import sys

DATA_SIZE = {1: 4, 2: 12, 3: 8}


def label_size(label):
    return (4 * len(label) + 8) // 8 * 8


def entry(kind, fid, data, label, rgb, last, order='<'):
    ds = DATA_SIZE[kind]
    ls = label_size(label)
    ext = 8 if rgb is not None else 0
    size = 0 if last else 16 + ds + ls + ext
    out = struct.pack(order + '8H', size, 256, ds, ls, 16 + ds + ls if rgb is not None else 0, kind, fid, 0)
    out += struct.pack(order + '%dH' % (ds // 2), *data)
    out += b''.join(struct.pack(order + 'I', ord(c)) for c in label) + bytes(ls - 4 * len(label))
    if rgb is not None:
        out += struct.pack(order + '2H', 1, 0) + bytes([rgb[0], rgb[1], rgb[2], 0])
    return out


def record(entries, big=False):
    order = '>' if big else '<'
    out = struct.pack(order + '4H', 1, 8, 16, 0)
    for i, (kind, fid, data, label, rgb) in enumerate(entries):
        out += entry(kind, fid, data, label, rgb, i == len(entries) - 1, order)
    return out


def seeds():
    yield 'spots_arrow_box', record([(1, 1, (50, 100), 'Ab', (200, 100, 50)), (1, 2, (7, 8), '', (0, 0, 0)),
                                     (2, 1, (1, 2, 30, 40, 1, 0), 'arrow', (1, 2, 3)),
                                     (3, 1, (10, 20, 30, 40), 'box label', (9, 9, 9))])
    yield 'big_endian', record([(1, 1, (5, 6), 'x', (1, 1, 1)), (3, 1, (1, 1, 2, 2), '', None)], big=True)


if __name__ == '__main__':
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        # The fuzz input: one byte selecting the part's rescale, then the record.
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(bytes([0]) + data)
