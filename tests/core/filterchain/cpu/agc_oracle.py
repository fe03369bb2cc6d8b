#!/usr/bin/env python3
"""Oracle of the CPU gain control's equalisation, recomputed in single precision with the Python
standard library (every operation rounded through struct "f"). Reads from stdin the settings,
the palette body and the frames that CPUAgcFilterTest.cpp runs, and prints per frame: the
histogram, the counted (clipped) bins, the smoothed range with offset and knee, the transfer
function, the scale (level, span, 32 slots) and the 65,536-entry table."""
import math
import struct
import sys

_F = struct.Struct("f")


def f(x):
    return _F.unpack(_F.pack(x))[0]


def trunc(x):
    return int(math.trunc(x))


def round_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


tokens = sys.stdin.read().split()
pos = 0


def take(n=1, kind=float):
    global pos
    out = [kind(t) for t in tokens[pos:pos + n]]
    pos += n
    return out if n != 1 else out[0]


(num_bins, bin_width, bin_depth, dr_out, max_dr_out, max_gain, percent_per_bin, linear_percent, df, gamma,
 outlier_percent, first_bin, last_bin) = [f(v) for v in take(13)]
underflow, overflow, colours, frames, width, height = take(6, int)
palette = [take(3, int) for _ in range(colours)]
bins = trunc(num_bins)
cumulative = [0.0] * bins
increment = [0.0] * bins
out = []

for frame_index in range(frames):
    pixels = take(width * height, int)
    reinitialise = frame_index == 0
    # histogram of the frame, range-limited to underflow + 1 .. overflow - 1
    histogram = [0] * bins
    lo, hi = underflow + 1, overflow - 1
    cap = trunc(bin_depth)
    for v in pixels:
        if lo <= v <= hi:
            b = v >> 4 if bins == 4096 else min(trunc(f(v / bin_width)), bins - 1)
            histogram[b] += 1
    count = 0
    for b in range(bins):
        histogram[b] = min(histogram[b], cap)
        count += histogram[b]
    hist_sum = f(count)
    out.append("histogram %d %s" % (count, " ".join("%d:%d" % (b, c) for b, c in enumerate(histogram) if c)))
    # transfer function
    increment = [0.0] * bins
    if reinitialise:
        cumulative = [0.0] * bins
    D = 0.0 if reinitialise else df
    bin_cap = trunc(f(f(percent_per_bin / 100.0) * hist_sum))
    low_count = trunc(f(hist_sum * f(outlier_percent / 100.0)))
    total_count = trunc(hist_sum)
    first = last = 0.0
    total = 0.0
    inside = False
    total_sum = 0
    for b in range(bins):
        c = histogram[b]
        if c >= 1:
            total = f(total + c)
            if first == 0:
                if total >= low_count:
                    first = float(b + 1)
                inside = True
            if last == 0 and total >= total_count - low_count:
                last = float(max(first + 1, b + 1))
            histogram[b] = min(c, bin_cap)
        if inside:
            total_sum += histogram[b]
        else:
            histogram[b] = 0
        inside = first > 0 and last == 0
    out.append("counted %d %d %d %s" % (first, last, total_sum,
                                         " ".join("%d:%d" % (b, c) for b, c in enumerate(histogram) if c)))
    one_minus_d = f(1.0 - D)
    first_bin = f(f(D * first_bin) + f(one_minus_d * first))
    last_bin = f(f(D * last_bin) + f(one_minus_d * last))
    linear_share = f(linear_percent / 100.0)
    linear_term = f(f(linear_share * total_sum) / f(f(last - first) + 1.0))
    gain_scale = f(dr_out / total_sum)
    increment_cap = f(max_gain * bin_width)
    s = f(1.0 - f(0.5 * gamma)) if gamma < 1 else f(f(1.0 / gamma) * 0.5)
    P = f(math.pow(s, gamma))
    Z = f(f(f(1.0 - s) * f(P / s)) + f(s * f(f(1.0 - P) / f(1.0 - s))))
    A = f(f(P / s) * f(1.0 / Z))
    B = f(f(f(1.0 - P) / f(1.0 - s)) * f(1.0 / Z))
    knee = math.floor(f(f(f(first_bin * bin_width) + f(f(f(last_bin - first_bin) * bin_width) * s)) / bin_width))
    ff, lf = trunc(first), trunc(last)
    running = 0.0
    unshared = f(1.0 - linear_share)
    for b in range(bins):
        p = b + 1
        linear = linear_term if ff < p <= lf else 0.0
        slope = B if p < knee else A
        inc = min(f(f(slope * gain_scale) * f(linear + f(unshared * histogram[b]))), increment_cap)
        running = f(running + inc)
        cumulative[b] = f(f(D * cumulative[b]) + f(one_minus_d * running))
        if b >= 1:
            increment[b - 1] = f(cumulative[b] - cumulative[b - 1])
        else:
            increment[0] = cumulative[0]
    offset = f(f(dr_out - cumulative[bins - 1]) / 2.0) if running < dr_out else 0.0
    first_bin = f(f(D * first_bin) + f(one_minus_d * first))
    last_bin = f(f(D * last_bin) + f(one_minus_d * last))
    out.append("bins %.9g %.9g %.9g %d" % (first_bin, last_bin, offset, knee))
    out.append("cumulative " + " ".join("%.9g" % v for v in cumulative))
    out.append("increment " + " ".join("%.9g" % v for v in increment))
    # the table
    w = max(f(f(last_bin + 1.0) - first_bin), 1.0)
    r = round_away(first_bin)
    start = 65534 if r >= 65536 else 0 if r < 0 else r - 1
    start = max(start, 0) if start >= 1 else 0
    previous = cumulative[start]
    slots = []
    for i in range(32):
        g = f(f(f(w * 0.03125) * (i + 1)) + first_bin)
        h = max(math.floor(g) - 1, 0)
        value = f(cumulative[h] + f(f(g - math.floor(g)) * increment[h]))
        slots.append(clamp(round_away(f(value - previous)), 0, 255))
        previous = value
    slot_sum = sum(slots)
    if slot_sum != trunc(dr_out):
        factor = f(dr_out / slot_sum)
        slots = [clamp(trunc(f(v * factor)), 0, 255) for v in slots]
    lo0 = trunc(f(bin_width * first_bin))
    hi0 = trunc(f(bin_width * f(last_bin + 1.0)))
    level = trunc((lo0 + hi0) / 2)
    span = abs(trunc(f(w * bin_width)))
    lo = clamp(lo0, 0, 65536)
    hi = 0 if hi0 < 1 else 65536 if hi0 >= 65536 else hi0
    limit = min(trunc(max_dr_out), colours)
    table = [None] * 65536
    for v in range(lo, hi):
        x = f(v / bin_width)
        m = math.floor(x)
        u = f(f(cumulative[m] + offset) + f(f(x - float(m + 1)) * increment[m]))
        if u >= limit:
            u = float(limit - 1)
        u = max(u, 1.0)
        k = math.floor(u)
        frac = f(u - k)
        table[v] = tuple(clamp(round_away(f(frac * float(palette[k][c] - palette[k - 1][c]))) + palette[k - 1][c],
                               0, 255) for c in range(3))
    for v in range(0, lo):
        table[v] = table[lo]
    for v in range(hi, 65536):
        table[v] = table[hi - 1]
    out.append("scale %d %d %s" % (level, span, " ".join(str(v) for v in slots)))
    out.append("table " + " ".join("%d %d %d" % e for e in table))
print("\n".join(out))
