#!/usr/bin/env python3
"""Writes the seed corpus of the record-parts fuzz target: one valid record per part, each
prefixed by the part's selector byte and the record's revision (little-endian 16-bit).

Usage: record_parts_seeds.py <folder>   (the repository keeps them in fuzz/corpus/RecordPartsFuzz)
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import distance_oracle  # noqa: E402  (prints its cases on import; harmless)


def geometry(pixel_size, width, height):
    return struct.pack('<14HBBH', pixel_size, width, height, 0, 0, 0, width - 1, 0, height - 1, 0, 0, 0, 0, 0,
                       0, 0, 0)


def png(width, height, pixels, channels):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    colour = {1: 0, 3: 2, 4: 6}[channels]
    rows = b''.join(b'\0' + pixels[y * width * channels:(y + 1) * width * channels] for y in range(height))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, colour, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows, 1)) + chunk(b'IEND', b''))


def seeds():
    mask = bytes((x * y) % 2 for y in range(6) for x in range(8))
    rgba = bytes(range(4 * 4 * 3))
    alt_record = struct.pack('<HHHHiih2x32B4xHBBB3x', 53, 1, 1, 2, 100, 400, 0, *range(32), 10, 120, 128, 128)
    alt_raw = struct.pack('<HHHHiih2x32B4xHBBB3x', 53, 1, 0, 1, 100, 400, 0, *([0] * 32), 3, 0, 0, 0)
    gps = bytearray(184)
    struct.pack_into('<I', gps, 0, 1)
    gps[8:10] = b'N\0'
    gps[10:12] = b'E\0'
    struct.pack_into('<ddfI', gps, 16, 59.5, 18.25, 12.0, 1556713800)
    gps[88:94] = b'WGS84\0'
    struct.pack_into('<H', gps, 178, 53)
    meta = struct.pack('<iiiII33s33s33sxfiifBxh', 1, 2, 3, 1, 1556713800, b'0' * 32, b'1' * 32, b'2' * 32, 2.5, 4, 5,
                       0.5, 1, 90)
    exif = bytearray(2960)
    exif[40:59] = b'2019:05:01 12:30:00'
    struct.pack_into('<I', exif, 2808, 1)
    struct.pack_into('<dd', exif, 2824, 59.5, 18.25)
    struct.pack_into('<I', exif, 2844, 123456)
    struct.pack_into('<d', exif, 2904, 90.0)
    struct.pack_into('<iiiB', exif, 2912, 1, 2, 3, 1)
    struct.pack_into('<Iiii', exif, 2936, 2500, 1, 2, 500)
    return {
        'distance-scalar-map': (0, 256, distance_oracle.cases['scalar1_map34']),
        'distance-big-endian': (0, 256, distance_oracle.cases['big_endian_in']),
        'distance-foreign': (0, 256, distance_oracle.cases['foreign_in']),
        'ir-pixels': (1, 101, geometry(2, 4, 3) + bytes(range(24))),
        'visual-pixels': (2, 100, geometry(3, 2, 2) + bytes(range(12))),
        'mask-png': (3, 100, alt_record + geometry(1, 8, 6) + png(8, 6, mask, 1)),
        'mask-raw': (3, 100, alt_raw + geometry(1, 8, 6) + mask),
        'overlay-png': (4, 100, struct.pack('<HHHH', 53, 1, 1, 0) + geometry(4, 4, 3) + png(4, 3, rgba, 4)),
        'gps': (5, 100, bytes(gps)),
        'jpeg-meta': (6, 102, meta),
        'exif': (7, 102, bytes(exif)),
    }


if __name__ == '__main__':
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (selector, revision, record) in seeds().items():
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(bytes([selector]) + struct.pack('<H', revision) + record)
