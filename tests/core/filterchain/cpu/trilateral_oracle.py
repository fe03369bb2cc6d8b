#!/usr/bin/env python3
"""Trilateral up-sampling (method 0, without normalisation) written from its definition with the
Python standard library only, single precision emulated through struct: every operation of a
float formula is rounded to binary32 on its own.

Request (standard input): "width height factor alpha beta bestQuality dynamicRange" on the first
line, then the width x height 16-bit samples row by row. Answer: "out W H" and the W x H 16-bit
results row by row.

The edge map is summed in binary64 and rounded once per direction, and exp is the correctly
rounded one; the filter's own sums and vector exponential may differ in the last bit there, so
results agree exactly only where those do not enter (alpha 0, or beta 0 for best quality).
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def clamp_coordinate(v, last):
    v = v if v > 0.0 else 0.0
    return v if v < float(last) else float(last)


def axis(v, size):
    v = clamp_coordinate(v, size - 1)
    whole = math.floor(v)
    i0 = int(whole)
    return i0, (i0 + 1 if i0 + 1 < size else size - 1), f32(v - whole)


def lerp(a, b, f):
    return f32(a + f32(f * f32(b - a)))


def sample(plane, w, h, x, y):
    x0, x1, fx = axis(x, w)
    y0, y1, fy = axis(y, h)
    top = lerp(plane[y0][x0], plane[y0][x1], fx)
    bottom = lerp(plane[y1][x0], plane[y1][x1], fx)
    return lerp(top, bottom, fy)


def weighted_mean(i, w):
    num = f32(i[0] * w[0])
    for k in range(1, 4):
        num = f32(num + f32(i[k] * w[k]))
    den = f32(w[0] + f32(1e-6))
    for k in range(1, 4):
        den = f32(den + w[k])
    return f32(num / den)


SOBEL = [[-1, -2, -1, 0, 0, 0, 1, 2, 1], [-2, -1, 0, -1, 0, 1, 0, 1, 2],
         [-1, 0, 1, -2, 0, 2, -1, 0, 1], [0, 1, 2, -1, 0, 1, -2, -1, 0]]


def edge_map(plane, w, h):
    edges = [[0.0] * w for _ in range(h)]
    for k, kernel in enumerate(SOBEL):
        for y in range(h):
            for x in range(w):
                s = 0.0
                for i in range(3):
                    for j in range(3):
                        yy = min(max(y + i - 1, 0), h - 1)
                        xx = min(max(x + j - 1, 0), w - 1)
                        s += kernel[3 * i + j] * plane[yy][xx]
                r = abs(f32(s))
                edges[y][x] = r if k == 0 else f32(edges[y][x] + r)
    return edges


def main():
    lines = sys.stdin.read().split()
    w, h = int(lines[0]), int(lines[1])
    factor, alpha, beta = float(lines[2]), float(lines[3]), float(lines[4])
    best, dynamic_range = int(lines[5]) != 0, float(lines[6])
    values = [float(v) for v in lines[7:7 + w * h]]
    plane = [values[y * w:(y + 1) * w] for y in range(h)]
    out_w = int(w * f32(factor) + 0.5)
    out_h = int(h * f32(factor) + 0.5)
    a = f32(f32(alpha) / f32(dynamic_range))
    r3 = f32(f32(f32(dynamic_range) * f32(dynamic_range)) * f32(dynamic_range))
    b = f32(f32(beta) / r3)
    edges = edge_map(plane, w, h)
    weights = [[f32(math.exp(f32(-a * e))) for e in row] for row in edges]
    step_x = f32(float(w - 1) / float(out_w))
    step_y = f32(float(h - 1) / float(out_h))
    shift = 0.25
    out = []
    for y in range(out_h):
        py = f32(f32(step_y * y) - shift)
        for x in range(out_w):
            px = f32(f32(step_x * x) - shift)
            taps = [(px, py), (f32(px + 1.0), py), (px, f32(py + 1.0)), (f32(px + 1.0), f32(py + 1.0))]
            i = [sample(plane, w, h, tx, ty) for tx, ty in taps]
            al = [sample(weights, w, h, tx, ty) for tx, ty in taps]
            mean = weighted_mean(i, al)
            if best:
                g = [sample(edges, w, h, tx, ty) for tx, ty in taps]
                rw = []
                for k in range(4):
                    d = f32(i[k] - mean)
                    arg = -f32(f32(d * d) * f32(g[k] * b))
                    rw.append(f32(al[k] * f32(math.exp(arg))))
                mean = weighted_mean(i, rw)
            v = mean if mean == mean else 0.0
            v = min(max(v, 0.0), 65535.0)
            out.append(int(v))
    print('out %d %d %s' % (out_w, out_h, ' '.join(str(v) for v in out)))


main()
