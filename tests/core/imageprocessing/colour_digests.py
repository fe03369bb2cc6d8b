#!/usr/bin/env python3
"""Reference digests of the per-pixel colour formulas, written from their definitions with
the Python standard library only. ColorSpaceConverterTest.cpp pins the numbers this prints.

Inputs:
- formulas A (YCbCr -> RGB), B (RGB -> YCbCr) and E (RGB -> HSV, integer form): all 2^24
  pixels, pixel i = (i >> 16, (i >> 8) & 255, i & 255), outputs concatenated;
- formulas C (JFIF -> BT.601) and D (BT.601 -> JFIF): the pixels (v, v, v), v = 0..255;
- algorithm F (HSV -> RGB, single precision): 65,536 pixels from the generator
  x = (x * 1664525 + 1013904223) mod 2^32, seed 2024, pixel = x >> 8;
- the uniform local-binary-pattern labels of the codes 0..255;
- the six rules of colour night-vision fusion (YCbCr or HSV visual image, u16c1, u8c1 or u8c3
  infrared image) on one seeded 64 x 48 pair at blend 0, 0.3, 0.5 and 1: YCbCr pixels go
  through A and E to HSV and through F and B back; FusionFiltersTest.cpp pins these.
Each digest is zlib.crc32 of the output bytes. Run: python3 colour_digests.py, or
python3 colour_digests.py nightvision for the night-vision digests alone.
"""
import math
import struct
import sys
import zlib


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else v


def trunc_div(a, b):
    q = abs(a) // b
    return q if a >= 0 else -q


def formula_a(y, cb, cr):
    cb -= 128
    cr -= 128
    return (clamp(y + cr + (cr >> 2) + (cr >> 3) + (cr >> 5)),
            clamp(y - ((23 * cr + 11 * cb) >> 5)),
            clamp(y + ((113 * cb) >> 6)))


def formula_b(r, g, b):
    return ((76 * r + 150 * g + 29 * b + 128) >> 8,
            128 + ((-43 * r - 84 * g + 127 * b + 128) >> 8),
            128 + ((127 * r - 106 * g - 21 * b + 128) >> 8))


def formula_c(y, cb, cr):
    return (16 + trunc_div(219 * y, 255),
            128 + trunc_div(224 * (cb - 128), 255),
            128 + trunc_div(224 * (cr - 128), 255))


def formula_d(y, cb, cr):
    return (clamp(trunc_div(255 * (y - 16), 219)),
            clamp(128 + trunc_div(255 * (cb - 128), 224)),
            clamp(128 + trunc_div(255 * (cr - 128), 224)))


SDIV = [0] + [int(1044480.0 / i) for i in range(1, 256)]
HDIV = [0] + [int(1048576.0 / (6.0 * i)) for i in range(1, 256)]


def algorithm_e(r, g, b):
    v = max(r, g, b)
    d = v - min(r, g, b)
    s = (d * SDIV[v] + 2048) >> 12
    if r >= max(g, b):
        h = g - b
    elif g == v:
        h = b - r + 2 * d
    else:
        h = r - g + 4 * d
    x = h * HDIV[d] + 2048
    hue = (x >> 12) + (256 if x < 0 else 0)
    return clamp(hue), clamp(s), v


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


K = f32(0.003921569)


def algorithm_f(h, s, v):
    hf, sf, vf = f32(h * K), f32(s * K), f32(v * K)
    x = 0.0 if hf == 1.0 else f32(hf * 6.0)
    sector = math.floor(x)
    f = f32(x - sector)
    p = f32(vf * f32(1.0 - sf))
    q = f32(vf * f32(1.0 - f32(sf * f)))
    t = f32(vf * f32(1.0 - f32(sf * f32(1.0 - f))))
    rgb = [(vf, t, p), (q, vf, p), (p, vf, t), (p, q, vf), (t, p, vf), (vf, p, q)][sector]

    def channel(c):
        c = f32(c * 255.0)
        return clamp(math.floor(c + 0.5) if c >= 0 else -math.floor(-c + 0.5))
    return tuple(channel(c) for c in rgb)


def all_pixels_digest(formula):
    crc = 0
    for first in range(256):
        out = bytearray()
        for i in range(65536):
            out.extend(formula(first, i >> 8, i & 255))
        crc = zlib.crc32(out, crc)
    return crc


def grey_digest(formula):
    out = bytearray()
    for v in range(256):
        out.extend(formula(v, v, v))
    return zlib.crc32(out)


def sample_digest(formula):
    x = 2024
    out = bytearray()
    for _ in range(65536):
        x = (x * 1664525 + 1013904223) % (1 << 32)
        p = x >> 8
        out.extend(formula(p >> 16, (p >> 8) & 255, p & 255))
    return zlib.crc32(out)


def uniform_labels():
    labels, nxt = [], 0
    for code in range(256):
        rotated = ((code << 1) | (code >> 7)) & 0xFF
        if bin(code ^ rotated).count('1') <= 2:
            labels.append(nxt)
            nxt += 1
        else:
            labels.append(58)
    return labels


NV_WIDTH, NV_HEIGHT = 64, 48
NV_BLENDS = (0.0, 0.3, 0.5, 1.0)


def lcg_bytes(seed, count, shift):
    """count values x >> shift of the generator above, started at seed."""
    x, out = seed, []
    for _ in range(count):
        x = (x * 1664525 + 1013904223) % (1 << 32)
        out.append(x >> shift)
    return out


def nv_pair(ir_kind):
    """The seeded pair: visual bytes (seed 45), infrared samples (seed 46) as ints per pixel."""
    n = NV_WIDTH * NV_HEIGHT
    visual = lcg_bytes(45, 3 * n, 24)
    if ir_kind == 'u16c1':
        ir = lcg_bytes(46, n, 16)
    elif ir_kind == 'u8c1':
        ir = lcg_bytes(46, n, 24)
    else:
        ir = lcg_bytes(46, 3 * n, 24)[0::3]  # the first byte of each pixel
    return ir, visual


def sat_trunc(v):
    if v != v:
        return 0
    return int(min(max(v, 0.0), 255.0))


def round_to_byte(v):
    if v != v:
        return 0
    c = min(max(v, 0.0), 255.0)
    return int(f32(c + f32(0.49999997)))


def nv_digest(space, ir_kind, blend):
    blend = f32(blend)
    ir, visual = nv_pair(ir_kind)
    out = bytearray()
    if ir_kind == 'u16c1':
        lo, hi = min(ir), max(ir)
        scale = f32(255.0 / f32(hi - lo)) if hi > lo else 0.0
    else:
        b = int(min(max(blend, 0.0), 1.0) * 255.0)
    rest = f32(1.0 - blend)
    for i, s in enumerate(ir):
        px = visual[3 * i:3 * i + 3]
        if space == 'ycbcr':
            h, sat, v = algorithm_e(*formula_a(*px))
        else:
            h, sat, v = px
        if ir_kind != 'u16c1':
            nv = (s * b + (b ^ 255) * v) >> 8
        elif space == 'ycbcr':
            t = f32(scale * f32(s - lo))
            nv = sat_trunc(f32(f32(blend * t) + f32(rest * v)))
        else:
            nv = round_to_byte(f32(f32(f32(f32(s - lo) * scale) * blend) + f32(rest * v)))
        out.extend(formula_b(*algorithm_f(h, sat, nv)) if space == 'ycbcr' else (h, sat, nv))
    return zlib.crc32(out)


def print_night_vision():
    for space in ('ycbcr', 'hsv'):
        for ir_kind in ('u16c1', 'u8c1', 'u8c3'):
            digests = ', '.join('0x%08X' % nv_digest(space, ir_kind, b) for b in NV_BLENDS)
            print('night vision %-5s %-5s %s' % (space, ir_kind, digests))


if __name__ == '__main__':
    print_night_vision()
    if sys.argv[1:] == ['nightvision']:
        sys.exit(0)
    print('formula C   0x%08X' % grey_digest(formula_c))
    print('formula D   0x%08X' % grey_digest(formula_d))
    print('algorithm F 0x%08X' % sample_digest(algorithm_f))
    print('uniform     ' + ', '.join(str(v) for v in uniform_labels()))
    print('formula A   0x%08X' % all_pixels_digest(formula_a))
    print('formula B   0x%08X' % all_pixels_digest(formula_b))
    print('algorithm E 0x%08X' % all_pixels_digest(algorithm_e))
