#!/usr/bin/env python3
"""Oracle of the overlay blend on a ycbcrJfif image, from its formulas, with the Python
standard library (single precision emulated with struct). The image holds every (Y, Cb, Cr)
with each component in 0, 5, ..., 255 (52 rows of 52 x 52 pixels); the overlay's colour
bytes come from the generator x = x * 1664525 + 1013904223 mod 2^32 seeded with 99 (three
bytes per pixel, the top byte of each step), and a pixel is covered unless its index is a
multiple of 3. Prints the crc32 of the blended image for alpha 0, 128 and 255."""
import math
import struct
import zlib


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def sat(v):
    return min(max(v, 0), 255)


def blend(image, overlay, f, g):
    v = f32(f32(f * image) + f32(g * overlay))
    return int(math.floor(min(max(v, 0.0), 255.0) + 0.5))


values = range(0, 256, 5)
pixels = [(y, cb, cr) for y in values for cb in values for cr in values]
x = 99
overlay = []
for _ in pixels:
    colour = []
    for _ in range(3):
        x = (x * 1664525 + 1013904223) % (1 << 32)
        colour.append(x >> 24)
    overlay.append(colour)

for alpha in (0, 128, 255):
    f = f32(alpha / 255.0)
    g = f32(1.0 - f)
    out = bytearray()
    for i, (y, cb, cr) in enumerate(pixels):
        if i % 3 == 0:
            out += bytes((y, cb, cr))
            continue
        r = sat((256 * y + 359 * cr - 45813) >> 8)
        gr = sat((256 * y - 88 * cb - 183 * cr + 34796) >> 8)
        b = sat((256 * y + 454 * cb - 57937) >> 8)
        o = overlay[i]
        r, gr, b = blend(r, o[0], f, g), blend(gr, o[1], f, g), blend(b, o[2], f, g)
        out += bytes((sat((77 * r + 150 * gr + 29 * b + 128) >> 8),
                      sat((-43 * r - 85 * gr + 128 * b + 32896) >> 8),
                      sat((128 * r - 107 * gr - 21 * b + 32896) >> 8)))
    print(f"{alpha} 0x{zlib.crc32(bytes(out)):08X}")
