#!/usr/bin/env python3
"""Oracle of contrast-limited adaptive histogram equalisation, written from the algorithm's
description with the Python standard library (single precision emulated with struct).

Request on standard input, one frame per line:
    frame <width> <height> <regionsX> <regionsY> <bins> <clipLimit> <pixel> <pixel> ...
Answer, one line per frame: "out" followed by the equalised pixels, row by row."""
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def f32_to_u64(x):
    if x != x:
        return 0
    if x >= 2.0 ** 64:
        return 2 ** 64 - 1
    return int(x)


def clip_limit(region_pixels, bins, clip):
    if not clip > 0:
        return 16384
    scaled = f32(f32(f32(float(region_pixels)) * f32(clip)) / f32(float(bins)))
    return max(f32_to_u64(scaled), 1)


def clip_histogram(hist, limit):
    bins = len(hist)
    excess = sum(c - limit for c in hist if c > limit)
    increment = excess // bins
    upper = (limit - increment) % (2 ** 64)
    for b in range(bins):
        c = hist[b]
        if c > limit:
            hist[b] = limit
        elif c > upper:
            excess -= c - upper
            hist[b] = limit
        else:
            hist[b] = c + increment
            excess -= increment
    # Hand the rest out in strides; stop when a whole pass over the start bins places nothing.
    while excess:
        placed = False
        start = 0
        while excess and start < bins:
            step = 1 if excess > bins else bins // excess
            b = start
            while b < bins and excess:
                if hist[b] < limit:
                    hist[b] += 1
                    excess -= 1
                    placed = True
                b += step
            start += 1
        if not placed:
            break


def map_histogram(hist, minimum, maximum, region_pixels):
    scale = f32(f32(float(maximum - minimum)) / f32(float(region_pixels)))
    total = 0
    for b in range(len(hist)):
        total += hist[b]
        value = f32(f32(scale * f32(float(total))) + f32(float(minimum)))
        hist[b] = min(f32_to_u64(value), maximum)


def equalise(width, height, rx, ry, bins, clip, pixels):
    minimum, maximum = min(pixels), max(pixels)
    if clip == 1.0:
        return list(pixels)
    bins = bins or 128
    xs, ys = width // rx, height // ry
    limit = clip_limit(xs * ys, bins, clip)
    bin_width = (maximum - minimum) // bins + 1
    table = {v: (v - minimum) // bin_width for v in range(minimum, maximum + 1)}
    maps = []
    for y in range(ry):
        for x in range(rx):
            hist = [0] * bins
            for j in range(ys):
                for i in range(xs):
                    hist[table[pixels[(y * ys + j) * width + x * xs + i]]] += 1
            clip_histogram(hist, limit)
            map_histogram(hist, minimum, maximum, xs * ys)
            maps.append(hist)

    def span(index, regions, size):
        if index == 0:
            return size // 2, 0, 0
        if index == regions:
            return (size + 1) // 2, regions - 1, regions - 1
        return size, index - 1, index

    out = list(pixels)
    top = 0
    for r in range(ry + 1):
        h, above, below = span(r, ry, ys)
        left_edge = 0
        for c in range(rx + 1):
            w, left, right = span(c, rx, xs)
            ul, ur = maps[above * rx + left], maps[above * rx + right]
            ll, lr = maps[below * rx + left], maps[below * rx + right]
            for j in range(h):
                for i in range(w):
                    k = (top + j) * width + left_edge + i
                    b = table[pixels[k]]
                    out[k] = ((h - j) * ((w - i) * ul[b] + i * ur[b]) + j * ((w - i) * ll[b] + i * lr[b])) // (w * h)
            left_edge += w
        top += h
    return out


for line in sys.stdin:
    fields = line.split()
    if not fields or fields[0] != 'frame':
        continue
    width, height, rx, ry, bins = (int(v) for v in fields[1:6])
    clip = float(fields[6])
    pixels = [int(v) for v in fields[7:]]
    print('out ' + ' '.join(str(v) for v in equalise(width, height, rx, ry, bins, clip, pixels)))
