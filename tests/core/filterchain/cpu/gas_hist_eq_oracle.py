#!/usr/bin/env python3
"""Oracle of the gas classifier's histogram equalisation over a volume of 16-bit frames,
written from the algorithm's description with the Python standard library (single precision
emulated with struct).

Request on standard input: "volume <frames> <pixels per frame>" and then every value of the
frames in order. Answer: "out" followed by the equalised values in the same order. One table
serves the whole volume: the counts of every value but 65535 (outside the histogram's range),
their running sum in single precision times 65535 / (frames x pixels), truncated."""
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def main():
    fields = sys.stdin.read().split()
    assert fields[0] == 'volume'
    frames, pixels = int(fields[1]), int(fields[2])
    values = [int(v) for v in fields[3:]]
    assert len(values) == frames * pixels
    counts = [0] * 65536
    for v in values:
        if v != 65535:
            counts[v] += 1
    scale = f32(f32(65535.0) / f32(f32(float(frames)) * f32(float(pixels))))
    table = []
    running = 0.0
    for count in counts:
        running = f32(running + f32(float(count)))
        table.append(int(min(f32(running * scale), 65535.0)))
    print('out', ' '.join(str(table[v]) for v in values))


main()
