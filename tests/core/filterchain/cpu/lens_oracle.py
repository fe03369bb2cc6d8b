#!/usr/bin/env python3
"""Recomputes the lens distortion mesh and its one-based bilinear sampling.

Request on stdin: "W H k" on the first line, then the H x W image row by row.
Answer: lines "X", "Y" and "out", each with H x W numbers in row-major order.
Single-precision steps are emulated by rounding through struct.
"""
import math
import struct
import sys


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def radius(x, y):
    a = max(abs(x), abs(y))
    b = min(abs(x), abs(y))
    if a == 0.0:
        return 0.0
    if a == b:
        return a * math.sqrt(2.0)
    ratio = b / a
    return a * math.sqrt(1.0 + ratio * ratio)


def mesh(width, height, k):
    half_w = width * 0.5
    half_h = height * 0.5
    big_r = math.sqrt(half_w * half_w + half_h * half_h)
    r2 = f32(big_r * big_r)
    rho = [[0.0] * width for _ in range(height)]
    theta = [[0.0] * width for _ in range(height)]
    s = [[0.0] * width for _ in range(height)]
    for r in range(height):
        for c in range(width):
            xt = (c + 1) - half_w
            yt = (r + 1) - half_h
            theta[r][c] = math.atan2(yt, xt)
            rho[r][c] = radius(xt, yt)
            p = rho[r][c]
            s[r][c] = f32(f32(f32(f32(k / r2) * f32(p * p)) + 1.0) * f32(p))
    if k < 0:
        ratio = min(half_w, half_h) / big_r
        factor = f32(1.0 / f32(f32(f32(ratio * ratio) * k) + 1.0))
    else:
        factor = f32(f32(rho[0][0]) / s[0][0])
    xs = [[0.0] * width for _ in range(height)]
    ys = [[0.0] * width for _ in range(height)]
    for r in range(height):
        for c in range(width):
            sc = f32(s[r][c] * factor)
            x = f32(f32(sc * f32(math.cos(theta[r][c]))) + f32(half_w))
            y = f32(f32(sc * f32(math.sin(theta[r][c]))) + f32(half_h))
            xs[r][c] = max(min(x, float(width)), 1.0)
            ys[r][c] = max(min(y, float(height)), 1.0)
    return xs, ys


def cell(v, size):
    if v <= 1.0:
        return 1
    if math.ceil(v) < size:
        return int(math.floor(v))
    return size - 1


def blend(a, b, f):
    if a == b:
        return a
    return f32(f32(f32(1.0 - f) * a) + f32(f * b))


def sample(image, width, height, x, y):
    if x < 1 or x > width or y < 1 or y > height:
        return 0.0
    ix = cell(x, width)
    iy = cell(y, height)
    at = lambda r, c: image[r - 1][c - 1]
    if x == ix:
        t, g = at(iy, ix), at(iy + 1, ix)
    elif x == ix + 1:
        t, g = at(iy, ix + 1), at(iy + 1, ix + 1)
    else:
        fx = f32(x - ix)
        t = blend(at(iy, ix), at(iy, ix + 1), fx)
        g = blend(at(iy + 1, ix), at(iy + 1, ix + 1), fx)
    if y == iy or t == g:
        return t
    if y == iy + 1:
        return g
    fy = f32(y - iy)
    return f32(f32(fy * g) + f32(f32(1.0 - fy) * t))


def main():
    lines = sys.stdin.read().split("\n")
    width, height, k = lines[0].split()
    width, height, k = int(width), int(height), f32(float(k))
    values = [f32(float(v)) for v in " ".join(lines[1:]).split()]
    image = [values[r * width:(r + 1) * width] for r in range(height)]
    xs, ys = mesh(width, height, k)
    out = [[sample(image, width, height, xs[r][c], ys[r][c]) for c in range(width)] for r in range(height)]
    for key, grid in (("X", xs), ("Y", ys), ("out", out)):
        print(key, " ".join(repr(v) for row in grid for v in row))


main()
