#!/usr/bin/env python3
"""Reference digests of the row-parallel pixel kernels, written from their definitions with
the Python standard library only. The kernel tests beside this file pin the numbers it
prints; each digest is zlib.crc32 of the kernel's output bytes (little-endian for 16-bit
and float samples), concatenated in the order given below.

Single precision is emulated with struct: every operation of a float formula is rounded to
binary32 on its own (a binary64 result rounded once more to binary32 is the correctly
rounded binary32 result of +, -, * and /).

Inputs come from the generator x = (x * 1664525 + 1013904223) mod 2^32 (Lcg below); the
C++ fixtures (KernelFixtures.h) build the same inputs.

Run: python3 kernel_digests.py            (everything; the 2^24 conversions take minutes)
     python3 kernel_digests.py --quick    (everything but the 2^24 conversions)
"""
import math
import multiprocessing
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------
# Arithmetic helpers.


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def sat(v):
    return 0 if v < 0 else 255 if v > 255 else v


def trunc(v):
    return int(v)  # toward zero


def round_half_away(v):
    return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)


def clamp_or_zero(v, lo, hi):
    if v != v:
        return 0.0
    return lo if v < lo else hi if v > hi else v


def round_to_byte(v):
    # Clamp in float (NaN gives 0), then round halves away from zero.
    return round_half_away(clamp_or_zero(v, 0.0, 255.0))


def truncate_to_u16(v):
    return trunc(clamp_or_zero(v, 0.0, 65535.0))


def pack_u16(values):
    return struct.pack('<%dH' % len(values), *values)


def pack_f32(values):
    return struct.pack('<%df' % len(values), *values)


class Lcg:
    def __init__(self, seed):
        self.x = seed & 0xFFFFFFFF

    def next(self):
        self.x = (self.x * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.x

    def byte(self):
        return self.next() >> 24

    def u16(self):
        return self.next() >> 16

    def unit(self):
        # A float in [0, 1) with 24 random bits: exact in single precision.
        return (self.next() >> 8) / 16777216.0

    def real(self, lo, hi):
        # lo + (hi - lo) * unit, in single precision.
        return f32(lo + f32(f32(hi - lo) * self.unit()))


# The number of pixels of the per-pixel kernels' samples: a multiple of every width tested
# (1, 15, 16, 17, 33).
PIXELS = 44880

# ---------------------------------------------------------------------------------------
# Colorization and fusion.


def blending_digest():
    g = Lcg(101)
    first = [g.byte() for _ in range(3 * PIXELS)]
    second = [g.byte() for _ in range(3 * PIXELS)]
    out = bytearray()
    for blend in (0.0, 0.25, 0.5, 0.3, 0.7, 1.0, 1.5, -0.2):
        b = f32(blend)
        c = f32(1.0 - b)
        out.extend(round_to_byte(f32(f32(b * a) + f32(c * s))) for a, s in zip(first, second))
    return zlib.crc32(out)


def alpha_inputs():
    g = Lcg(202)
    base = [g.byte() for _ in range(4 * PIXELS)]
    overlay = [g.byte() for _ in range(4 * PIXELS)]
    for i in range(3, 4 * PIXELS, 4):
        if overlay[i] & 3 == 0:
            overlay[i] = 0
    return base, overlay


ALPHA_SETTINGS = (0, 1, 77, 128, 255)


def alpha_blending_digest():
    base, overlay = alpha_inputs()
    out = bytearray()
    for setting in ALPHA_SETTINGS:
        wb = f32(setting / 255.0)
        wo = f32(1.0 - wb)
        for p in range(PIXELS):
            i = 4 * p
            if overlay[i + 3] != 0:
                out.extend(round_to_byte(f32(f32(wb * base[i + c]) + f32(wo * overlay[i + c]))) for c in range(3))
            else:
                out.extend(base[i:i + 3])
            out.append(255)
    return zlib.crc32(out)


def vantix_inputs():
    g = Lcg(303)
    ir = [g.byte() for _ in range(3 * PIXELS)]
    blurred = [g.byte() for _ in range(3 * PIXELS)]
    visual = [g.byte() for _ in range(3 * PIXELS)]
    return ir, blurred, visual


VANTIX_ALPHAS = (0.0, 0.5, 1.0, 1.7, -0.8, 3.0)


def vantix_luma(ir_y, visual, blurred, alpha):
    d = max(-128, min(127, visual - blurred))
    step = trunc(clamp_or_zero(f32(alpha * d), -512.0, 512.0))
    return max(16, min(235, ir_y + step))


def vantix_digest():
    ir, blurred, visual = vantix_inputs()
    out = bytearray()
    for alpha in VANTIX_ALPHAS:
        a = f32(alpha)
        for p in range(PIXELS):
            i = 3 * p
            # The single-channel form takes byte 0 of each three-byte sample as its pixel.
            out.append(vantix_luma(ir[i], visual[i], blurred[i], a))
            out.append(ir[i + 1])
            out.append(ir[i + 2])
    return zlib.crc32(out)


def night_vision_inputs():
    g = Lcg(404)
    ir = [g.u16() >> (g.next() >> 28) for _ in range(PIXELS)]
    visual = [g.byte() for _ in range(3 * PIXELS)]
    return ir, visual


NIGHT_VISION_SETTINGS = ((0.6, 1000.0, 255.0 / 3000.0), (1.0, 0.0, 255.0 / 65535.0), (0.25, 500.0, 0.01),
                         (0.5, 2000.0, float('inf')), (0.0, 100.0, 1.0))


def night_vision_digest():
    ir, visual = night_vision_inputs()
    out = bytearray()
    for blend, offset, scale in NIGHT_VISION_SETTINGS:
        b, o, s = f32(blend), f32(offset), f32(scale)
        rest = f32(1.0 - b)
        for p in range(PIXELS):
            i = 3 * p
            signal = float(ir[p])
            # 0 x infinity is NaN here as in IEEE arithmetic.
            term = f32(f32(signal - o) * s)
            value = f32(f32(term * b) + f32(rest * visual[i + 2]))
            out.extend((visual[i], visual[i + 1], round_to_byte(value)))
    return zlib.crc32(out)


def transfer_inputs():
    g = Lcg(505)
    palette = [[g.byte() for _ in range(3)] for _ in range(256)]
    segments = [(g.real(-40.0, 300.0), g.real(-3.0, 3.0)) for _ in range(64)]
    entries = []
    for _ in range(4096):
        n = float(g.next() >> 26)
        entries.append((g.real(-8.0, 72.0), n))
    return palette, segments, entries


TRANSFER_SETTINGS = ((0.0, 256.0), (17.5, 256.0), (-30.0, 200.5))


def transfer_digest():
    palette, segments, entries = transfer_inputs()
    out = bytearray()
    for offset, limit in TRANSFER_SETTINGS:
        o, lim = f32(offset), f32(limit)
        for p, n in entries:
            v, k = segments[trunc(n)]
            u = f32(f32(v + o) + f32(f32(p - f32(n + 1.0)) * k))
            if not (u < lim):
                u = f32(lim - 1.0)
            if not (u >= 1.0):
                u = 1.0
            whole = math.floor(u)
            t = f32(u - whole)
            upper, lower = palette[whole], palette[whole - 1]
            for c in range(3):
                w = f32(float(round_half_away(f32(t * float(upper[c] - lower[c])))) + lower[c])
                out.append(trunc(clamp_or_zero(w, 0.0, 255.0)))
    return zlib.crc32(out)


# ---------------------------------------------------------------------------------------
# Colour conversions over all 2^24 pixels (pixel i = (i >> 16, (i >> 8) & 255, i & 255)).


def formula_a(y, cb, cr):
    cb -= 128
    cr -= 128
    return (sat(y + cr + (cr >> 2) + (cr >> 3) + (cr >> 5)), sat(y - ((23 * cr + 11 * cb) >> 5)),
            sat(y + ((113 * cb) >> 6)))


def formula_b(r, g, b):
    return ((76 * r + 150 * g + 29 * b + 128) >> 8, 128 + ((-43 * r - 84 * g + 127 * b + 128) >> 8),
            128 + ((127 * r - 106 * g - 21 * b + 128) >> 8))


def formula_in_place(y, cb, cr):
    return (sat((256 * y + 359 * cr - 45813) >> 8), sat((256 * y - 88 * cb - 183 * cr + 34796) >> 8),
            sat((256 * y + 454 * cb - 57937) >> 8))


def formula_studio(y, cb, cr):
    return (sat((298 * y + 409 * cr - 56937) >> 8), sat((298 * y - 100 * cb - 208 * cr + 34813) >> 8),
            sat((298 * y + 517 * cb - 70766) >> 8))


# Output layouts of an (R, G, B) triple.
LAYOUTS = {
    'rgb': lambda r, g, b: (r, g, b),
    'bgr': lambda r, g, b: (b, g, r),
    'rgba': lambda r, g, b: (r, g, b, 255),
    'bgra': lambda r, g, b: (b, g, r, 255),
}


def conversion_block(job):
    """crc32 of one block (first byte fixed) for every output of one conversion."""
    name, first = job
    outs = {}
    if name == 'toYCbCr':
        rgb, bgr = bytearray(), bytearray()
        for i in range(65536):
            a, b, c = first, i >> 8, i & 255
            rgb.extend(formula_b(a, b, c))
            bgr.extend(formula_b(c, b, a))
        outs = {'rgb': rgb, 'bgr': bgr}
    else:
        formula = {'jfif': formula_a, 'inPlace': formula_in_place, 'studio': formula_studio}[name]
        outs = {k: bytearray() for k in LAYOUTS}
        for i in range(65536):
            r, g, b = formula(first, i >> 8, i & 255)
            for k, layout in LAYOUTS.items():
                outs[k].extend(layout(r, g, b))
    return {k: bytes(v) for k, v in outs.items()}


def conversion_digests():
    results = {}
    with multiprocessing.Pool(4) as pool:
        for name in ('toYCbCr', 'jfif', 'inPlace', 'studio'):
            crcs = {}
            for block in pool.imap(conversion_block, [(name, first) for first in range(256)], chunksize=8):
                for k, data in block.items():
                    crcs[k] = zlib.crc32(data, crcs.get(k, 0))
            for k, crc in sorted(crcs.items()):
                results['%s %s' % (name, k)] = crc
    return results


def interleaved_digest():
    out = bytearray()
    g = Lcg(606)
    for width, height in INTERLEAVED_SIZES:
        luma = [[g.byte() for _ in range(width)] for _ in range(height)]
        pairs = (width + 1) // 2
        chroma = [[g.byte() for _ in range(2 * pairs)] for _ in range((height + 1) // 2)]
        for j in range(height):
            for k in range(width):
                c = chroma[j // 2]
                out.extend((luma[j][k], c[k & ~1], c[(k & ~1) + 1]))
    return zlib.crc32(out)


INTERLEAVED_SIZES = ((1, 1), (2, 2), (15, 3), (16, 4), (17, 5), (33, 7))

# ---------------------------------------------------------------------------------------
# Dead pixels and lens correction.

DIRECTIONS = ((-1, 0), (1, -1), (1, 0), (-1, -1), (-1, 1), (1, 1), (0, -1), (0, 1))
DEAD_PIXEL_SIZES = ((1, 3), (3, 1), (15, 7), (16, 5), (17, 4), (33, 6))
DEAD_PIXEL_SETTINGS = (4, 8, 16, 31, 20, 40, 200)  # high, medium, low, none dampings; thresholds


def dead_pixel_frame(g, width, height):
    """A flat field of 1000 with noise of +-15, a vertical step at a third of the width and
    hot and cold pixels where the generator says so."""
    frame = []
    for y in range(height):
        row = []
        for x in range(width):
            v = 1000 + (g.next() >> 27) - 15 + (1000 if 3 * x >= width else 0)
            r = g.next() >> 24
            if r < 12:
                v += 3000
            elif r < 20:
                v -= 900
            row.append(v)
        frame.append(row)
    return frame


def dead_pixel_update(frame, old, settings):
    high_d, med_d, low_d, none_d, t_low, t_med, t_high = settings
    height, width = len(frame), len(frame[0])

    def at(x, y):
        return frame[min(max(y, 0), height - 1)][min(max(x, 0), width - 1)]
    new = []
    for y in range(height):
        row = []
        for x in range(width):
            c = at(x, y)
            s_low = s_med = s_high = 0
            for dx, dy in DIRECTIONS:
                near, far, opposite = at(x + dx, y + dy), at(x + 2 * dx, y + 2 * dy), at(x - dx, y - dy)
                ls = abs(c - (2 * near - far)) - abs(opposite - (3 * near - 2 * far))
                s_low += ls > t_low
                s_med += ls > t_med
                s_high += ls > t_high
            update, damping = 0, none_d
            if s_high >= 6 or s_med >= 7 or s_low >= 8:
                update = 255
                damping = high_d if s_high == 8 else med_d if (s_high == 7 or s_med == 8) else low_d
            row.append(((32 - damping) * update + damping * old[y][x]) // 32)
        new.append(row)
    return new


def dead_pixel_map_digest():
    g = Lcg(707)
    out = bytearray()
    for width, height in DEAD_PIXEL_SIZES:
        state = [[g.byte() for _ in range(width)] for _ in range(height)]
        for _ in range(3):
            frame = dead_pixel_frame(g, width, height)
            state = dead_pixel_update(frame, state, DEAD_PIXEL_SETTINGS)
            for row in state:
                out.extend(row)
    return zlib.crc32(out)


REPLACE_SIZES = ((2, 3), (3, 2), (15, 4), (17, 3), (33, 5))
REPLACE_THRESHOLD = 200


def replace_inputs(g, width, height):
    image = [[g.u16() for _ in range(width)] for _ in range(height)]
    marks = [[g.byte() for _ in range(width)] for _ in range(height)]
    return image, marks


def neighbours(x, width):
    if x == 0:
        return 1, 1
    if x == width - 1:
        return x - 1, x - 1
    return x - 1, x + 1


def replace_digest(in_place):
    g = Lcg(808)
    out = bytearray()
    for width, height in REPLACE_SIZES:
        image, marks = replace_inputs(g, width, height)
        for y in range(height):
            src = image[y]
            dst = list(src)
            for x in range(width):
                if marks[y][x] > REPLACE_THRESHOLD:
                    left, right = neighbours(x, width)
                    row = dst if in_place else src
                    dst[x] = (row[left] + row[right]) >> 1
            out.extend(pack_u16(dst))
    return zlib.crc32(out)


# (image width, image height, cells per map row, map rows, fraction bits)
EXPAND_CASES = ((2, 2, 2, 2, 10), (15, 7, 5, 4, 10), (33, 9, 9, 6, 6), (16, 1, 3, 3, 12), (1, 4, 4, 2, 10))


def expand_digest():
    g = Lcg(909)
    out = bytearray()
    for width, height, cells, rows, bits in EXPAND_CASES:
        lcf = [[g.u16() for _ in range(2 * cells)] for _ in range(rows)]

        def value(m, r):
            v = lcf[r][m]
            return f32((v - 65536 if v >= 32768 else v) / float(1 << bits))
        # Grid coordinates i * span / (n - 1), multiplied before the division.
        def coordinate(i, span, n):
            return f32(f32(float(i * span)) / float(n - 1)) if n > 1 else 0.0
        scale = f32(width / 240.0)
        for channel in (0, 1):
            for y in range(height):
                gy = coordinate(y, rows - 2, height)
                r0 = trunc(gy)
                ty = f32(gy - r0)
                for x in range(width):
                    gx = coordinate(x, cells - 2, width)
                    c0 = trunc(gx)
                    tx = f32(gx - c0)
                    m = channel + 2 * c0
                    a, b, c, d = value(m, r0), value(m + 2, r0), value(m, r0 + 1), value(m + 2, r0 + 1)
                    left = f32(f32(f32(1.0 - ty) * a) + f32(ty * c))
                    right = f32(f32(f32(1.0 - ty) * b) + f32(ty * d))
                    v = f32(f32(f32(f32(1.0 - tx) * left) + f32(tx * right)) * scale)
                    out.extend(pack_f32([v]))
    return zlib.crc32(out)


REMAP_SIZES = ((1, 1), (15, 6), (16, 5), (17, 3), (33, 4))


def remap_inputs(g, width, height):
    image = [[g.u16() for _ in range(width)] for _ in range(height)]
    xmap = [[g.real(-3.0, 3.0) for _ in range(width)] for _ in range(height)]
    ymap = [[g.real(-3.0, 3.0) for _ in range(width)] for _ in range(height)]
    return image, xmap, ymap


def remap_value(image, sx, sy):
    height, width = len(image), len(image[0])
    sx = clamp_or_zero(sx, 0.0, float(width - 1))
    sy = clamp_or_zero(sy, 0.0, float(height - 1))
    ix, iy = trunc(sx), trunc(sy)
    x1, y1 = min(ix + 1, width - 1), min(iy + 1, height - 1)
    tx, ty = f32(sx - ix), f32(sy - iy)
    p00, p10, p01, p11 = float(image[iy][ix]), float(image[iy][x1]), float(image[y1][ix]), float(image[y1][x1])
    left = f32(f32(ty * p01) + f32(f32(1.0 - ty) * p00))
    right = f32(f32(f32(1.0 - ty) * p10) + f32(ty * p11))
    return f32(f32(f32(1.0 - tx) * left) + f32(tx * right))


def remap_digest(floats):
    g = Lcg(1010)
    out = bytearray()
    for width, height in REMAP_SIZES:
        image, xmap, ymap = remap_inputs(g, width, height)
        if floats:
            image = [[f32(v / 7.0) for v in row] for row in image]
        for y in range(height):
            values = [remap_value(image, f32(xmap[y][x] + x), f32(ymap[y][x] + y)) for x in range(width)]
            out.extend(pack_f32(values) if floats else pack_u16([truncate_to_u16(v) for v in values]))
    return zlib.crc32(out)


# ---------------------------------------------------------------------------------------
# Trilateral up-sampling and the visual-aided mean.

# (low-resolution width, height, destination width, height)
TRILATERAL_SIZES = ((1, 1, 2, 3), (8, 5, 16, 10), (9, 4, 17, 9), (17, 3, 33, 6))


def bilinear_clamp(plane, x, y):
    height, width = len(plane), len(plane[0])

    def clamp_coordinate(v, last):
        v = v if v > 0.0 else 0.0
        return v if v < float(last) else float(last)
    x = clamp_coordinate(x, width - 1)
    y = clamp_coordinate(y, height - 1)
    fx0, fy0 = math.floor(x), math.floor(y)
    x0, y0 = int(fx0), int(fy0)
    x1 = x0 + 1 if x0 + 1 < width else width - 1
    y1 = y0 + 1 if y0 + 1 < height else height - 1
    fx, fy = f32(x - fx0), f32(y - fy0)

    def blend(a, b, f):
        return f32(a + f32(f * f32(b - a)))
    top = blend(plane[y0][x0], plane[y0][x1], fx)
    bottom = blend(plane[y1][x0], plane[y1][x1], fx)
    return blend(top, bottom, fy)


def weighted_mean(i, w):
    numerator = f32(f32(f32(f32(i[0] * w[0]) + f32(i[1] * w[1])) + f32(i[2] * w[2])) + f32(i[3] * w[3]))
    denominator = f32(f32(f32(f32(w[0] + f32(1e-6)) + w[1]) + w[2]) + w[3])
    return f32(numerator / denominator)


def range_weighted_mean(i, grad, a, factor):
    mean = weighted_mean(i, a)
    weights = []
    for k in range(4):
        d = f32(i[k] - mean)
        weights.append(f32(a[k] * f32(math.exp(-f32(f32(d * d) * f32(grad[k] * factor))))))
    return weighted_mean(i, weights)


def trilateral_inputs(g, width, height, normalised):
    image = [[g.real(0.0, 1.0) if normalised else g.real(0.0, 4000.0) for _ in range(width)]
             for _ in range(height)]
    gradient = [[g.real(0.0, 0.002) for _ in range(width)] for _ in range(height)]
    alpha = [[g.real(0.0, 1.0) for _ in range(width)] for _ in range(height)]
    return image, gradient, alpha


TRILATERAL_RANGE, TRILATERAL_MINIMUM, TRILATERAL_FACTOR = 1000.0, 200.0, 0.75


def trilateral_digest(variant):
    g = Lcg(1111)
    out = bytearray()
    normalised = variant in ('normalized', 'bestNormalized')
    for width, height, out_width, out_height in TRILATERAL_SIZES:
        image, gradient, alpha = trilateral_inputs(g, width, height, normalised)
        step_x = f32(f32(width - 1) / f32(out_width)) if out_width else 0.0
        step_y = f32(f32(height - 1) / f32(out_height)) if out_height else 0.0
        shift = f32(0.25)
        values = []
        for y in range(out_height):
            py = f32(f32(step_y * y) - shift)
            for x in range(out_width):
                px = f32(f32(step_x * x) - shift)
                points = ((px, py), (f32(px + 1.0), py), (px, f32(py + 1.0)), (f32(px + 1.0), f32(py + 1.0)))
                i = [bilinear_clamp(image, *p) for p in points]
                a = [bilinear_clamp(alpha, *p) for p in points]
                gr = [bilinear_clamp(gradient, *p) for p in points]
                if variant == 'plain':
                    values.append(truncate_to_u16(weighted_mean(i, a)))
                elif variant == 'normalized':
                    mu = weighted_mean(i, a)
                    values.append(truncate_to_u16(f32(TRILATERAL_MINIMUM + f32(TRILATERAL_RANGE * mu))))
                elif variant == 'best':
                    values.append(truncate_to_u16(range_weighted_mean(i, gr, a, TRILATERAL_FACTOR)))
                elif variant == 'bestNormalized':
                    nu = range_weighted_mean(i, gr, a, TRILATERAL_FACTOR)
                    values.append(truncate_to_u16(f32(TRILATERAL_MINIMUM + f32(TRILATERAL_RANGE * nu))))
                else:
                    nu = range_weighted_mean(i, gr, a, TRILATERAL_FACTOR)
                    lowest = min(min(min(i[0], i[1]), i[2]), i[3])
                    highest = max(max(max(i[0], i[1]), i[2]), i[3])
                    values.append(min(max(nu, lowest), highest))
        out.extend(pack_f32(values) if variant == 'clamped' else pack_u16(values))
    return zlib.crc32(out)


VIS_AIDED_SIZES = ((1, 1), (2, 3), (15, 6), (16, 5), (17, 4), (33, 7))


def vis_aided_digest():
    g = Lcg(1212)
    out = bytearray()
    for width, height in VIS_AIDED_SIZES:
        image = [[g.real(0.0, 70000.0) for _ in range(width)] for _ in range(height)]
        weights = [[g.real(0.0, 1.0) if g.next() >> 30 else 0.0 for _ in range(width)] for _ in range(height)]
        values = []
        for y in range(height):
            for x in range(width):
                s = wsum = 0.0
                for r in range(y - 2, y + 3):
                    rr = min(max(r, 0), height - 1)
                    for c in range(x - 2, x + 3):
                        cc = min(max(c, 0), width - 1)
                        w = weights[rr][cc]
                        s = f32(s + f32(w * image[rr][cc]))
                        wsum = f32(wsum + w)
                value = s if wsum == 0.0 else f32(s / wsum)
                value = value if value > 0.0 else 0.0
                value = value if value < 65535.0 else 65535.0
                values.append(trunc(value))
        out.extend(pack_u16(values))
    return zlib.crc32(out)


def main():
    results = [
        ('blending', blending_digest()),
        ('alphaBlending', alpha_blending_digest()),
        ('vantix', vantix_digest()),
        ('nightVision', night_vision_digest()),
        ('transferFunction', transfer_digest()),
        ('interleaved', interleaved_digest()),
        ('deadPixelMap', dead_pixel_map_digest()),
        ('replace', replace_digest(False)),
        ('replaceInPlace', replace_digest(True)),
        ('expand', expand_digest()),
        ('remap16', remap_digest(False)),
        ('remap32', remap_digest(True)),
        ('trilateralPlain', trilateral_digest('plain')),
        ('trilateralNormalized', trilateral_digest('normalized')),
        ('trilateralBest', trilateral_digest('best')),
        ('trilateralBestNormalized', trilateral_digest('bestNormalized')),
        ('trilateralClamped', trilateral_digest('clamped')),
        ('visAided', vis_aided_digest()),
    ]
    for name, crc in results:
        print('%-26s 0x%08X' % (name, crc))
    if '--quick' not in sys.argv:
        for name, crc in conversion_digests().items():
            print('%-26s 0x%08X' % (name, crc))


if __name__ == '__main__':
    main()
