#!/usr/bin/env python3
"""Oracle of the CPU gain control's detail modes (3 and 4), recomputed in single precision with the
Python standard library (every float operation rounded through struct "f"). Reads requests from
stdin, as CPUAgcFilterTest.cpp writes them, and prints one answer line per request:

  histogram <numBins> <binWidth> <binDepth> <useEntireSpan> <underflow> <overflow> <roiX> <roiY> <roiWidth>
            <roiHeight> <width> <height> <low-pass values> <high-pass values>
    -> "histogram <histSum> bin:count ..." (bins that are not 0): the entropy histogram of a
       frame (reinitialised, scale not fixed), each low-pass value binned with the weight
       trunc(|high-pass|); without useEntireSpan only underflow < value < overflow counts.
  apply <binWidth> <maxDrOut> <gain> <offset> <bytesPerPixel> <gray> <bins> <colours> <width>
        <height> <cumulative increment pairs> <palette triples> <low-pass> <high-pass>
    -> "image <bytes>": the low-pass value through the transfer function, plus the gained detail
       and the offset, as palette colours (three bytes, three and 255, or the first byte)."""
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


def floats(n):
    return [f(v) for v in take(n)]


def signal(value, floor_first):
    """A float pixel as a signal: rounded to nearest (halves away from zero), or rounded down
    first, then clamped to 0 .. 65535."""
    v = math.floor(value) if floor_first else round_away(value)
    return clamp(int(v), 0, 65535)


def entropy_histogram():
    num_bins, bin_width, bin_depth = floats(3)
    entire, underflow, overflow, roi_x, roi_y, roi_w, roi_h, width, height = take(9, int)
    lo, hi = underflow + 1, overflow - 1
    low = floats(width * height)
    high = floats(width * height)
    bins = trunc(num_bins)
    cap = trunc(bin_depth)
    fast = bins == 4096
    floor_first = not fast and not entire
    x0 = clamp(roi_x, 0, width - 1)
    y0 = clamp(roi_y, 0, height - 1)
    x1 = min(x0 + roi_w, width) if roi_w != 0 else width
    y1 = min(y0 + roi_h, height) if roi_h != 0 else height
    histogram = [0] * bins
    count = 0
    sums = [0] * bins
    for y in range(y0, y1):
        for x in range(x0, x1):
            v = signal(low[y * width + x], floor_first)
            if not entire and not lo <= v <= hi:
                continue
            weight = trunc(abs(high[y * width + x]))
            if fast:
                sums[v >> 4] += weight
            else:
                b = min(trunc(f(v / bin_width)), bins - 1)
                if histogram[b] < cap:
                    histogram[b] += weight
                    count += weight
    if fast:
        for b in range(bins):
            total = min(cap, histogram[b] + sums[b])
            count += total - histogram[b]
            histogram[b] = total
    pairs = " ".join("%d:%d" % (b, c) for b, c in enumerate(histogram) if c)
    print("histogram %d %s" % (count, pairs))


def apply_transfer_function():
    bin_width, max_dr_out, gain, offset = floats(4)
    bytes_per_pixel, gray, bins, colours, width, height = take(6, int)
    transfer = [floats(2) for _ in range(bins)]
    palette = [take(3, int) for _ in range(colours)]
    low = floats(width * height)
    high = floats(width * height)
    limit = min(trunc(max_dr_out), colours)
    out = []
    for i in range(width * height):
        o = f(low[i] / bin_width)
        whole = math.floor(o) if gray else math.trunc(o)
        t = clamp(int(whole), 1, bins)
        cumulative, increment = transfer[t - 1]
        value = f(f(f(f(high[i] * gain) + offset) + cumulative) + f(increment * f(o - t)))
        colour = palette[clamp(trunc(value), 0, limit - 1)]
        if bytes_per_pixel == 1:
            out.append(colour[0])
        else:
            out.extend(colour)
            if bytes_per_pixel == 4:
                out.append(255)
    print("image " + " ".join(str(b) for b in out))


while pos < len(tokens):
    command = take(1, str)
    if command == "histogram":
        entropy_histogram()
    elif command == "apply":
        apply_transfer_function()
    else:
        sys.exit("unknown request " + command)
