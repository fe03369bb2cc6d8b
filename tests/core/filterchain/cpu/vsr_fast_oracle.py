#!/usr/bin/env python3
"""Reference of the fast video super-resolution block matcher and its pooling.

Request (stdin), whitespace-separated numbers:
  width height ringLength currentSlot frameCount step threshold inverseRange windowFactor windowSize
  then three rings of width x (height * ringLength) values, row by row: matching, block values, samples.
Answer: one line "block y x" followed by the eight (row column age) of every textured reference
block in grid order, then "sums" and "weights" with the width x height pooled planes, then
"digest" with zlib.crc32 of the block lines' integers (int32, little-endian) followed by the two
planes (float32, little-endian): the tests pin it.
Float32 arithmetic is emulated where a decision depends on it (the texture measure).
"""
import math
import struct
import sys
import zlib


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def main():
    data = sys.stdin.read().split()
    head = [float(v) for v in data[:10]]
    width, height, ring, slot, frames, step = (int(v) for v in head[:6])
    threshold, inverse_range, factor, size = (f32(v) for v in head[6:10])
    values = [float(v) for v in data[10:]]
    plane = width * height * ring
    matching, block_values, samples = (values[i * plane:(i + 1) * plane] for i in range(3))

    def at(ringvals, age, r, c):
        s = (slot - age) % ring
        return ringvals[(s * height + r) * width + c]

    def block(ringvals, age, r, c):
        return [at(ringvals, age, r + y, c + x) for y in range(8) for x in range(8)]

    sums = [0.0] * (width * height)
    weights = [0.0] * (width * height)
    out = []
    listed = []
    for y in range(0, height - 7, step):
        for x in range(0, width - 7, step):
            ref = block(matching, 0, y, x)
            b_ref = at(block_values, 0, y, x)
            mean = 0.125 * b_ref
            deviation = sum((p - mean) ** 2 for p in ref)
            t = min(f32(f32(f32(math.sqrt(deviation)) * factor) * inverse_range), 1.0)
            if t < 0.5:
                continue
            half = int(f32(t * size))
            rows, cols, ages = [y] * 8, [x] * 8, [0] * 8
            dist = [0.0] + [threshold] * 7

            def worst():
                w = 0
                for i in range(1, 8):
                    if dist[i] > dist[w]:
                        w = i
                return w

            def search(age, cr, cc, skip_centre):
                best = threshold
                best_pos = None
                for i in range(max(0, cr - half), min(height - 8, cr + half) + 1):
                    for j in range(max(0, cc - half), min(width - 8, cc + half) + 1):
                        if skip_centre and i == cr and j == cc:
                            continue
                        w = worst()
                        if (at(block_values, age, i, j) - b_ref) ** 2 > dist[w]:
                            continue
                        d = sum((a - b) ** 2 for a, b in zip(block(matching, age, i, j), ref))
                        if d < dist[w]:
                            rows[w], cols[w], ages[w], dist[w] = i, j, age, d
                            if not skip_centre and d < best:
                                best, best_pos = d, (i, j)
                return best_pos

            search(0, y, x, True)
            centre = (y, x)
            for age in range(1, frames):
                found = search(age, centre[0], centre[1], False)
                if found is None:
                    break
                centre = found
            out.append("block %d %d " % (y, x) + " ".join("%d %d %d" % (rows[k], cols[k], ages[k]) for k in range(8)))
            listed += [y, x] + [v for k in range(8) for v in (rows[k], cols[k], ages[k])]
            pooled = [0.0] * 64
            counts = [0.0] * 64
            for k in range(8):
                for n, v in enumerate(block(samples, ages[k], rows[k], cols[k])):
                    pooled[n] += v
                    counts[n] += min(v, 1.0)
            for k in range(8):
                if ages[k] != 0:
                    continue
                for n in range(64):
                    index = (rows[k] + n // 8) * width + cols[k] + n % 8
                    sums[index] += pooled[n]
                    weights[index] += counts[n]
    out.append("sums " + " ".join("%g" % v for v in sums))
    out.append("weights " + " ".join("%g" % v for v in weights))
    packed = struct.pack("<%di" % len(listed), *listed)
    packed += struct.pack("<%df" % len(sums), *sums) + struct.pack("<%df" % len(weights), *weights)
    out.append("digest %d" % zlib.crc32(packed))
    print("\n".join(out))


if __name__ == "__main__":
    main()
