#!/usr/bin/env python3
"""Oracle of the CPU lens correction's map expansion and bilinear sampling, recomputed in single
precision with the Python standard library (every operation rounded through struct "f"). Reads
from stdin what LensCorrectionFilterTest.cpp sends: the frame size, the LCF map and its
fraction bits, then a sample plane and its sample points. Prints the parallel expansion of both
components (grid coordinates y * (rows - 2) / (H - 1) and x * (points - 2) / (W - 1), multiplied
first), the serial one (steps (rows - 1) / (H - 1) and (points - 1) / (W - 1) times y and x, the
second neighbour clamped to the grid) and
the bilinear samples of the 16-bit plane (truncated) and of the float plane."""
import math
import struct
import sys

_F = struct.Struct("f")


def f(x):
    return _F.unpack(_F.pack(x))[0]


tokens = sys.stdin.read().split()
pos = 0


def take(n):
    global pos
    out = tokens[pos:pos + n]
    pos += n
    return out


W, H, lcf_width, lcf_height, bits = (int(t) for t in take(5))
elements = [int(t) for t in take(lcf_width * lcf_height)]
bits = 10 if bits == 0 else bits
points = lcf_width // 2
scale = f(W / 240.0)
unit = 2.0 ** -bits


def value(point, row, component):
    e = elements[row * lcf_width + 2 * point + component]
    return f((e - 65536 if e >= 32768 else e) * unit)


def expand(component, row_span, point_span, serial):
    step_y = f(f(float(row_span)) / f(float(H - 1))) if H > 1 else 0.0
    step_x = f(f(float(point_span)) / f(float(W - 1))) if W > 1 else 0.0
    out = []
    def coordinate(i, span, n, step):
        if serial:
            return f(step * i)
        return f(f(float(i * span)) / f(float(n - 1))) if n > 1 else 0.0

    for y in range(H):
        gy = coordinate(y, row_span, H, step_y)
        r0 = int(gy)
        r1 = r0 + 1
        if serial:
            r0 = min(r0, lcf_height - 1)
            r1 = min(r0 + 1, lcf_height - 1)
        ty = f(gy - r0)
        for x in range(W):
            gx = coordinate(x, point_span, W, step_x)
            c0 = int(gx)
            c1 = c0 + 1
            if serial:
                c0 = min(c0, points - 1)
                c1 = min(c0 + 1, points - 1)
            tx = f(gx - c0)
            a, b = value(c0, r0, component), value(c1, r0, component)
            c, d = value(c0, r1, component), value(c1, r1, component)
            left = f(f(f(1.0 - ty) * a) + f(ty * c))
            right = f(f(f(1.0 - ty) * b) + f(ty * d))
            out.append(f(f(f(f(1.0 - tx) * left) + f(tx * right)) * scale))
    return out


for component in (0, 1):
    print("kernel%d %s" % (component, " ".join("%.9g" % v for v in
                                             expand(component, lcf_height - 2, points - 2, False))))
for component in (0, 1):
    print("serial%d %s" % (component, " ".join("%.9g" % v for v in
                                             expand(component, lcf_height - 1, points - 1, True))))

plane_width, plane_height, samples = (int(t) for t in take(3))
plane = [int(t) for t in take(plane_width * plane_height)]
floats = [f(v * f(0.37)) for v in plane]
coordinates = [float(t) for t in take(2 * samples)]


def bilinear(data, x, y):
    ix, iy = int(x), int(y)
    fx, fy = f(x - ix), f(y - iy)
    a, b = data[iy * plane_width + ix], data[iy * plane_width + ix + 1]
    c, d = data[(iy + 1) * plane_width + ix], data[(iy + 1) * plane_width + ix + 1]
    left = f(f(f(1.0 - fy) * a) + f(fy * c))
    right = f(f(f(1.0 - fy) * b) + f(fy * d))
    return f(f(f(1.0 - fx) * left) + f(fx * right))


pairs = list(zip(coordinates[0::2], coordinates[1::2]))
print("bilinear16 " + " ".join("%d" % int(bilinear(plane, x, y)) for x, y in pairs))
print("bilinear32 " + " ".join("%.9g" % bilinear(floats, x, y) for x, y in pairs))
