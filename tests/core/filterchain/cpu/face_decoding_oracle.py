#!/usr/bin/env python3
"""Oracle of the face detector's decoding, written from the algorithm's description with the
Python standard library (single precision emulated with struct, math.exp rounded to single).

Request on standard input, one case per "decode" line followed by its priors:
    decode <frameWidth> <frameHeight> <inputWidth> <inputHeight> <normalised 0|1> <threshold>
    prior <cx> <cy> <w> <h> <dx> <dy> <dw> <dh> <score> <16 landmark values>
    ...
Answer per case: "case <faces> <near>", where near counts values that lie within 1e-3 of a
rounding boundary (the fixture must keep it 0), then one line per face, highest score first:
    face <left> <top> <right> <bottom> <x y of the eight landmarks, -1 -1 when outside>"""
import math
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def truncate_saturated(x):
    if x != x:
        return 0
    return max(-2 ** 31, min(2 ** 31 - 1, int(x)))


class Rounding:
    """Adds one half and truncates, counting values that sit too close to a boundary."""

    def __init__(self):
        self.near = 0

    def __call__(self, scaled):
        value = f32(scaled + 0.5)
        if 0 < abs(value - round(value)) < 1e-3:
            self.near += 1
        return truncate_saturated(value)


def decode(case, priors):
    frame_w, frame_h, input_w, input_h, normalised, threshold = case
    if normalised:
        sx, sy = f32(frame_w), f32(frame_h)
    else:
        sx, sy = f32(f32(frame_w) / f32(input_w)), f32(f32(frame_h) / f32(input_h))
    rounding = Rounding()
    faces = []
    for p in priors:
        cx, cy, w, h, dx, dy, dw, dh, score = p[:9]
        marks = p[9:]
        if not score > threshold:
            continue
        box_w = f32(w * f32(math.exp(f32(f32(0.2) * dw))))
        box_h = f32(h * f32(math.exp(f32(f32(0.2) * dh))))
        left = f32(f32(cx + f32(f32(f32(0.1) * dx) * w)) - f32(box_w / 2))
        top = f32(f32(cy + f32(f32(f32(0.1) * dy) * h)) - f32(box_h / 2))
        x1 = rounding(f32(sx * left))
        y1 = rounding(f32(sy * top))
        x2 = rounding(f32(sx * f32(left + box_w)))
        y2 = rounding(f32(sy * f32(top + box_h)))
        x, y, width, height = min(x1, x2), min(y1, y2), abs(x1 - x2), abs(y1 - y2)
        if width < 1 or height < 1 or x < 0 or y < 0 or x + width > frame_w or y + height > frame_h:
            continue
        points = []
        for j in range(8):
            px = rounding(f32(sx * f32(cx + f32(f32(marks[2 * j] * f32(0.1)) * w))))
            py = rounding(f32(sy * f32(cy + f32(f32(marks[2 * j + 1] * f32(0.1)) * h))))
            points += [px, py] if 0 <= px < frame_w and 0 <= py < frame_h else [-1, -1]
        right = min(frame_w - 1, x + width - 1)
        bottom = min(frame_h - 1, y + height - 1)
        faces.append((score, [x, y, right, bottom] + points))
    faces.sort(key=lambda face: -face[0])
    print('case', len(faces), rounding.near)
    for _, values in faces:
        print('face', ' '.join(str(v) for v in values))


def main():
    case = None
    priors = []
    for line in sys.stdin:
        fields = line.split()
        if not fields:
            continue
        if fields[0] == 'decode':
            if case is not None:
                decode(case, priors)
            case = [int(v) for v in fields[1:6]] + [f32(float(fields[6]))]
            priors = []
        elif fields[0] == 'prior':
            priors.append([f32(float(v)) for v in fields[1:]])
    if case is not None:
        decode(case, priors)


main()
