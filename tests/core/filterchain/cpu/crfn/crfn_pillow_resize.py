#!/usr/bin/env python3
"""Independent oracle of antialiased resizing: Pillow's "F"-mode resize.
Arguments: input file (float32, row-major), width, height, output width, output height,
filter ("bicubic" or "bilinear"), output file (float32, row-major)."""
import sys

from PIL import Image


def main():
    source, width, height, out_width, out_height, kind, target = sys.argv[1:8]
    with open(source, "rb") as f:
        image = Image.frombytes("F", (int(width), int(height)), f.read())
    method = Image.BICUBIC if kind == "bicubic" else Image.BILINEAR
    resized = image.resize((int(out_width), int(out_height)), method)
    with open(target, "wb") as f:
        f.write(resized.tobytes())


if __name__ == "__main__":
    main()
