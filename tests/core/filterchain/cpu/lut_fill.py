#!/usr/bin/env python3
"""Oracle of the LUT filter's temperature-linear fill, from its definition, with the Python
standard library (single precision emulated with struct). Prints one line per case of
LutFillTest.cpp: the outcome, the limited scale ends and the crc32 of the table bytes."""
import struct
import zlib

# (colours, shift, low, high, scale min, scale max), as in the test's table.
CASES = [
    (224, 0, 1000, 60000, 20000, 30000),
    (224, 4, 1000, 60000, 20000, 30000),
    (224, 0, 1000, 60000, 25000, 25000),
    (224, 0, 30000, 60000, 1000, 20000),
    (224, 0, 1000, 20000, 30000, 40000),
    (10, 0, 5000, 50000, 0, 65535),
    (1, 0, 0, 65535, 0, 65535),
    (224, 0, -100, 70000, -5, 80000),
    (37, 8, 0, 0, 0, 0),
    (224, 0, 1000, 60000, 1001, 59999),
]


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def palette_entry(slot):
    return ((slot * 7 + 1) & 255, (slot * 13 + 2) & 255, (slot * 29 + 3) & 255)


def clamp(v):
    return min(max(v, 0), 65535)


def fill(colours, shift, low, high, smin, smax):
    table = [(0, 0, 0)] * ((65535 >> shift) + 1)
    start, end = 7, colours + 6

    def write(first, last, colour):
        for j in range(first, last + 1):
            table[j >> shift] = colour

    low, high, smin, smax = clamp(low), clamp(high), clamp(smin), clamp(smax)
    if smax < low:
        write(0, 65535, palette_entry(3))
        return 'allOver', smin, smax, table
    if smin > high:
        write(0, 65535, palette_entry(0))
        return 'allUnder', smin, smax, table
    smin, smax = max(smin, low), min(smax, high)
    write(0, low, palette_entry(0))
    write(high, 65535, palette_entry(3))
    if smin >= 1 and smin - 1 > low:
        write(low + 1, smin - 1, palette_entry(1))
    if smax + 1 < high:
        write(smax + 1, high - 1, palette_entry(2))
    if smax >= smin:
        step = f32(f32(smax - smin) / f32(end + 1 - start)) if smax != smin else 0.0
        f = f32(1.0 / step) if step != 0.0 else float('inf')
        for j in range(smin, smax + 1):
            k = 0 if smax == smin else int(f32(f * f32(j - smin)))
            k = max(k, 0)
            table[j >> shift] = palette_entry(min(start + k, end))
    return 'scale', smin, smax, table


for case in CASES:
    outcome, smin, smax, table = fill(*case)
    data = bytes(b for entry in table for b in entry)
    print(f"{outcome} {smin} {smax} 0x{zlib.crc32(data):08X}")
