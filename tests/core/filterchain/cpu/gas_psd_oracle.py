#!/usr/bin/env python3
"""The power spectrum of one gas-detection segment, in double precision.

Request (standard input): the segment length n, then n samples.
Answer: "window" and the n window values, each operation of 0.54 - 0.46 * cos(6.28318 * i /
(n - 1)) rounded to single precision; "power" and the power of the first n bins of the DFT of
the mean-removed, windowed segment, zero-padded to the smallest length >= n whose prime
factors are 2, 3 and 5.
"""
import cmath
import math
import struct
import sys


def single(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def hamming(i, n):
    """One window value with every operation in single precision, 6.28318 as its float."""
    angle = single(single(single(6.28318) * single(i)) / single(n - 1))
    return single(single(0.54) - single(single(0.46) * single(math.cos(angle))))


def optimal_size(n):
    size = n
    while True:
        rest = size
        for factor in (2, 3, 5):
            while rest % factor == 0:
                rest //= factor
        if rest == 1:
            return size
        size += 1


def main():
    numbers = sys.stdin.read().split()
    n = int(numbers[0])
    samples = [single(float(v)) for v in numbers[1:1 + n]]
    window = [hamming(i, n) for i in range(n)]
    mean = sum(samples) / n
    padded = [(samples[i] - mean) * window[i] for i in range(n)]
    size = optimal_size(n)
    padded += [0.0] * (size - n)
    power = []
    for f in range(n):
        total = sum(padded[i] * cmath.exp(-2j * math.pi * f * i / size) for i in range(size))
        power.append(abs(total) ** 2)
    print("window " + " ".join(repr(w) for w in window))
    print("power " + " ".join(repr(p) for p in power))


main()
