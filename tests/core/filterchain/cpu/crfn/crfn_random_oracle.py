#!/usr/bin/env python3
"""Independent oracle of the normalization core's random streams: the minimal standard
generator (16807, modulus 2**31 - 1) for uniforms and Marsaglia's polar method on a second
stream for normals, both from the run seed. Prints the first N uniforms and N normals as
hexadecimal doubles, one per line."""
import math
import sys

SEED = 1144108930
MODULUS = 2147483647
SCALE = 4.656612875245797e-10


def step(state):
    return (16807 * state) % MODULUS


def main():
    count = int(sys.argv[1])
    state = SEED
    for _ in range(count):
        state = step(state)
        print((state * SCALE).hex())
    state = SEED
    for _ in range(count):
        while True:
            s1 = step(state)
            s2 = step(s1)
            z1 = (s1 * SCALE) * 2.0 - 1.0
            z2 = (s2 * SCALE) * 2.0 - 1.0
            w = z1 * z1 + z2 * z2
            state = s2
            if w <= 1.0:
                break
        print((z1 * math.sqrt((math.log(w) * -2.0) / w)).hex())


if __name__ == "__main__":
    main()
