#!/usr/bin/env python3
"""Independent oracle of the infrared colouring: reads an RGB PNG (zlib and struct only), the
raw infrared values and the palette (a ".pal" file, or "default" for the built-in grey ramp),
recomputes every pixel's colour slot from the colour span and the BT.601 conversion of that
slot's video-range YCbCr colour, and prints the largest channel difference and the number of
pixels that differ by more than 1.

Usage: colorizer_oracle.py PNG RAW PALETTE LEVEL SPAN UNDERFLOW OVERFLOW
RAW holds width and height (two little-endian uint16) and the raw values (uint16 each).
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat, width, height = 8, b'', 0, 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and colour == 2, 'an 8-bit RGB picture'
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        prev = line
    return width, height, rows


def read_pal(path):
    """Body colours and the six special colours, all as (Y, Cb, Cr)."""
    section, body, special = None, [], []
    for line in open(path).read().splitlines():
        if not line or line[0] == '#':
            continue
        if line[0] == '[':
            section = line.strip()
            continue
        if section == '[specialColors]':
            y, cr, cb = (int(v) for v in line.split(','))
            special.append((y, cb, cr))
        elif section == '[palette]':
            y, cr, cb = (int(v) for v in line.split(','))
            body.append((y, cb, cr))
    return body, special


def slots_of(palette):
    if palette == 'default':
        body = [(16 + i * 55 // 56, 128, 128) for i in range(224)]
        # The built-in palette has its own under- and overflow colours.
        under, over = (16, 128, 128), (67, 98, 216)
    else:
        body, _ = read_pal(palette)
        under, over = body[0], body[-1]
    return [under, body[0], body[-1], over, (0, 0, 0), (0, 0, 0)] + body, len(body)


def slot_of(r, level, span, under, over, n):
    low_raw, high_raw = level - span // 2, level + span // 2
    start = max(low_raw, under)
    end = min(high_raw, over if over < high_raw else 65535)
    slot = None
    if under != 0 and r <= under:
        slot = 0
    if start < end:
        if under < start and under <= r <= start:
            slot = 1
        if start <= r <= end:
            slot = int(6.0 + float(max(6, n - 1) - 6) / (end - start) * (r - start))
        if end < over and end <= r <= over:
            slot = 2
    elif under <= r <= over:
        slot = 2 if low_raw < under else 1
    if over != 65535 and r >= over:
        slot = 3
    return slot


def bt601(y, cb, cr):
    e, pb, pr = 1.164383 * (y - 16), cb - 128, cr - 128
    rgb = (e + 1.596027 * pr, e - 0.391762 * pb - 0.812968 * pr, e + 2.017232 * pb)
    return [min(255, max(0, int(round(v)))) for v in rgb]


def main():
    png, raw, palette = sys.argv[1:4]
    level, span, under, over = (int(v) for v in sys.argv[4:8])
    width, height, rows = read_png(png)
    data = open(raw, 'rb').read()
    w, h = struct.unpack('<HH', data[:4])
    assert (w, h) == (width, height)
    values = struct.unpack('<%dH' % (w * h), data[4:])
    slots, n = slots_of(palette)
    worst, bad = 0, 0
    for y in range(h):
        for x in range(w):
            want = bt601(*slots[slot_of(values[y * w + x], level, span, under, over, n)])
            got = rows[y][3 * x:3 * x + 3]
            diff = max(abs(a - b) for a, b in zip(want, got))
            worst = max(worst, diff)
            bad += diff > 1
    print('max', worst, 'beyond1', bad)


main()
