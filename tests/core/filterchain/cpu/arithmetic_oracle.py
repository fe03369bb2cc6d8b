#!/usr/bin/env python3
"""Oracle of the arithmetic with a constant on 8- and 16-bit images.

Each request line reads "<u8|u16> <add|subtract|multiply|divide> <value>"; the answer line is
"result" followed by the result for every pixel value from 0 to the type's largest, in order.
The value is a single-precision float. A value added or subtracted is first a whole count,
rounded half to even (OpenCV's conversion of a scalar for integer images: 0.5 -> 0, 1.5 -> 2),
and the sum or difference of counts is then exact; a product is formed in single precision from
the pixel and the factor (for a division, 1 / value taken in double and then to single
precision). Results are rounded half to even, then saturated to the type.
"""
import struct
import sys


def single(x):
    try:
        return struct.unpack("f", struct.pack("f", x))[0]
    except OverflowError:
        return float("inf") if x > 0 else float("-inf")


def saturate(r, top):
    if r <= 0:
        return 0
    if r >= top:
        return top
    return round(r)


def answer(kind, operation, value):
    top = 255 if kind == "u8" else 65535
    value = single(value)
    results = []
    for p in range(top + 1):
        if operation == "add":
            r = p + round(value)
        elif operation == "subtract":
            r = p - round(value)
        else:
            factor = single(value if operation == "multiply" else 1.0 / value)
            r = single(p * factor)
        results.append(saturate(r, top))
    return results


def main():
    for line in sys.stdin:
        fields = line.split()
        if len(fields) != 3:
            continue
        results = answer(fields[0], fields[1], float(fields[2]))
        print("result " + " ".join(str(r) for r in results))


if __name__ == "__main__":
    main()
