#!/usr/bin/env python3
"""Two-frame block-matching denoising of a small seeded pair, in double precision.

Request (standard input): width height stepSize lambda sigmaRnd sigmaFpn (flat PSDs of 1,
no noise estimation). The script takes the first seed whose pair keeps every coefficient
and every block distance clear of its threshold (by 1e-3 relative), and answers:
"seed" n; "window" the 8 x 8 Kaiser window (beta 2); "frame0"/"frame1" the two frames as
single-precision values; "out0"/"out1" the denoised frames (first frame alone, then the
second with the first as previous frame).
"""
import math
import random
import struct
import sys

MVM_BY_DIAGONAL = [17.1218, 17.1218, 2.1402, 0.6341, 0.2675, 0.137, 0.0793, 0.0499,
                   0.0334, 0.0235, 0.0171, 0.0129, 0.0099, 0.0078, 0.0062]
EPS = 1.1920929e-07
HAAR = 0.70710677


def single(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def bessel_i0(x):
    total, term = 1.0, 1.0
    for k in range(1, 50):
        term *= (x / (2.0 * k)) ** 2
        total += term
    return total


def kaiser(n, beta):
    return [bessel_i0(beta * math.sqrt(1 - (2.0 * i / (n - 1) - 1) ** 2)) / bessel_i0(beta) for i in range(n)]


COS = [[(math.sqrt(1 / 8) if k == 0 else math.sqrt(2 / 8)) * math.cos(math.pi * (2 * n + 1) * k / 16)
        for n in range(8)] for k in range(8)]


def dct2(b):
    rows = [[sum(b[r * 8 + n] * COS[k][n] for n in range(8)) for k in range(8)] for r in range(8)]
    return [sum(rows[n][v] * COS[u][n] for n in range(8)) for u in range(8) for v in range(8)]


def idct2(c):
    cols = [[sum(c[u * 8 + v] * COS[u][n] for u in range(8)) for v in range(8)] for n in range(8)]
    return [sum(cols[r][v] * COS[v][m] for v in range(8)) for r in range(8) for m in range(8)]


def pad(value, multiple):
    return -(-value // multiple) * multiple


class Unclear(Exception):
    pass


def denoise(cur, prev, w, h, step, lam, s_rnd, s_fpn, first, window):
    v_r, v_f = s_rnd * s_rnd, s_fpn * s_fpn
    s0 = math.sqrt(sum(MVM_BY_DIAGONAL[i // 8 + i % 8] * (v_r + v_f) for i in range(64)) / 64)
    threshold = 304.85812 * s0 * s0 + 17.237219 * s0 + 0.45639455
    num = [cur[i] * EPS for i in range(w * h)]
    den = [EPS] * (w * h)
    for y in range(0, pad(h - 8, step) + 1, step):
        top = min(y, h - 8)
        for x in range(0, pad(w - 8, step) + 1, step):
            left = min(x, w - 8)
            a = [cur[(top + r) * w + left + c] for r in range(8) for c in range(8)]
            b = [prev[(top + r) * w + left + c] for r in range(8) for c in range(8)]
            n = 1
            if not first:
                d = sum((p - q) ** 2 for p, q in zip(a, b))
                if abs(d - threshold) < 1e-3 * threshold:
                    raise Unclear()
                n = 2 if d <= threshold else 1
            ca = dct2(a)
            if n == 2:
                cb = dct2(b)
                coeffs = [(p + q) * HAAR for p, q in zip(ca, cb)] + [(p - q) * HAAR for p, q in zip(ca, cb)]
                f_a, f_b = 2.0, 0.0
            else:
                coeffs = ca
                f_a, f_b = 1.0, 1.0
            sig_a = math.sqrt(v_r + v_f * f_a)
            sig_b = math.sqrt(v_r + v_f * f_b)
            energy = sig_a * sig_a
            for i in range(1, 64 * n):
                sigma = sig_a if i < 64 else sig_b
                bound = lam * sigma
                if abs(abs(coeffs[i]) - bound) < 1e-3 * (1 + bound):
                    raise Unclear()
                if abs(coeffs[i]) < bound:
                    coeffs[i] = 0.0
                else:
                    energy += sigma * sigma
            weight = 1.0 / (energy + EPS)
            if n == 2:
                est = [(coeffs[i] + coeffs[i + 64]) * HAAR for i in range(64)]
            else:
                est = coeffs
            block = idct2(est)
            for r in range(8):
                for c in range(8):
                    wgt = window[r * 8 + c] * weight
                    num[(top + r) * w + left + c] += block[r * 8 + c] * wgt
                    den[(top + r) * w + left + c] += wgt
    return [p / q for p, q in zip(num, den)]


def main():
    fields = sys.stdin.read().split()
    w, h, step = int(fields[0]), int(fields[1]), int(fields[2])
    lam, s_rnd, s_fpn = float(fields[3]), float(fields[4]), float(fields[5])
    k1 = kaiser(8, 2.0)
    window = [k1[i // 8] * k1[i % 8] for i in range(64)]
    for seed in range(1000):
        rng = random.Random(seed)
        base = [single(100 + 20 * math.sin(i * 0.37) + rng.gauss(0, 3)) for i in range(w * h)]
        # The second frame: new noise, and its left half brightened so that those blocks stand alone.
        moved = [single(base[i] + rng.gauss(0, 2) + (40 if (i % w) < w // 2 and (i // w) < h // 2 else 0))
                 for i in range(w * h)]
        try:
            out0 = denoise(base, [0.0] * (w * h), w, h, step, lam, s_rnd, s_fpn, True, window)
            out1 = denoise(moved, base, w, h, step, lam, s_rnd, s_fpn, False, window)
        except Unclear:
            continue
        print("seed %d" % seed)
        print("window " + " ".join(repr(v) for v in window))
        print("frame0 " + " ".join(repr(v) for v in base))
        print("frame1 " + " ".join(repr(v) for v in moved))
        print("out0 " + " ".join(repr(v) for v in out0))
        print("out1 " + " ".join(repr(v) for v in out1))
        return


main()
