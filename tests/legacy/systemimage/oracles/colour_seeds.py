#!/usr/bin/env python3
"""Writes the seed corpora of the palette-file and colour-records fuzz targets: valid ".pal"
files, and palette and fusion blocks each prefixed by a selector byte (even: palette, odd:
fusion) and the block's revision (little-endian 16-bit).

Usage: colour_seeds.py <corpus folder>   (the repository keeps them in fuzz/corpus)
"""
import os
import struct
import sys


def pal_file(count, method=0, special=True):
    text = '# seed\n[version]\nname=seed %d\n[noOfColors]\n%d\n[stretch]\n1\n[method]\n%d\n' % (count, count, method)
    if special:
        text += '[specialColors]\n' + ''.join('%d,%d,%d\n' % (200 + i, 100 + i, 50 + i) for i in range(6))
    text += '[palette]\n'
    for i in range(count):
        text += ('%d\n' % i) if method else '%d,%d,%d\n' % (16 + i * 219 // max(count - 1, 1), 128 + i % 7, 128 - i % 5)
    return text.encode()


def palette_block(count, revision, order='<'):
    record = struct.pack(order + 'HHBB18B2xBBHB17x32s32s', count, 0, 0, 1, *range(60, 78), 0, 1, 53, 3,
                         b'seed.pal', b'seed palette')
    colours = b''.join(bytes((16 + i, 128 + i % 9, 128 - i % 9)) for i in range(count))
    return bytes([0]) + struct.pack('<H', revision) + record + colours


def fusion_block(revision, size, order='<', mode=1, use_level_span=7, zoom=1.0, rotate=0.0, blend=0.5):
    record = struct.pack(order + 'fhhHHHHHBBff6h6hiIBBBxIfhh20x', zoom, 2, -1, 0, 15, 0, 11, 53, 0, 1, rotate, blend,
                         *range(12), 30000, 2000, mode, use_level_span, 0, 31, 2.0, -1, -1)
    return bytes([1]) + struct.pack('<H', revision) + record[:size]


def main():
    root = sys.argv[1]
    pal = os.path.join(root, 'PaletteFileFuzz')
    records = os.path.join(root, 'ColourRecordsFuzz')
    os.makedirs(pal, exist_ok=True)
    os.makedirs(records, exist_ok=True)
    for name, data in [('ramp-224', pal_file(224)), ('short-7', pal_file(7, special=False)),
                       ('method-2', pal_file(5, method=2))]:
        open(os.path.join(pal, name), 'wb').write(data)
    seeds = [('palette-105', palette_block(20, 105)), ('palette-104', palette_block(3, 104)),
             ('palette-103-big-endian', palette_block(2, 103, '>')),
             ('fusion-102', fusion_block(102, 96)), ('fusion-101', fusion_block(101, 96, mode=2)),
             ('fusion-100-big-endian', fusion_block(100, 64, '>', mode=3)),
             ('fusion-blend-rotated', fusion_block(102, 96, zoom=1.6, rotate=12.0, blend=0.3))]
    for name, data in seeds:
        open(os.path.join(records, name), 'wb').write(data)


main()
