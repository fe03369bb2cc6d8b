#!/usr/bin/env python3
"""Oracle of the CPU conversion filter's integer-formula, half-float and planar conversions,
recomputed from their formulas with the Python standard library. The source bytes come from
the generator the test uses (conversionSourceByte); prints one line per case of
ConversionFilterTest.cpp: the case name and the crc32 of the output rows (of the layout's bytes for the planar ones)."""
import struct
import zlib

W, H = 37, 11


def source_bytes(count, seed):
    state = seed
    out = bytearray()
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((state >> 16) & 0xFF)
    return out


def sat(v):
    return 0 if v < 0 else 255 if v > 255 else v


def to_jfif(r, g, b):
    return ((76 * r + 150 * g + 29 * b + 128) >> 8,
            ((-43 * r - 84 * g + 127 * b + 128) >> 8) + 128,
            ((127 * r - 106 * g - 21 * b + 128) >> 8) + 128)


def from_jfif(y, cb, cr):
    cb -= 128
    cr -= 128
    return (sat(y + cr + (cr >> 2) + (cr >> 3) + (cr >> 5)), sat(y - ((23 * cr + 11 * cb) >> 5)),
            sat(y + ((113 * cb) >> 6)))


def from_jfif_in_place(y, cb, cr):
    return (sat((256 * y + 359 * cr - 45813) >> 8), sat((256 * y - 88 * cb - 183 * cr + 34796) >> 8),
            sat((256 * y + 454 * cb - 57937) >> 8))


def from_601(y, cb, cr):
    return (sat((298 * y + 409 * cr - 56937) >> 8), sat((298 * y - 100 * cb - 208 * cr + 34813) >> 8),
            sat((298 * y + 517 * cb - 70766) >> 8))


def pixels(data, size):
    return [tuple(data[i:i + size]) for i in range(0, len(data), size)]


def write(rgb, order, alpha):
    r, g, b = rgb
    out = [r, g, b] if order == 'rgb' else [b, g, r]
    return out + [255] if alpha else out


def crc(data):
    return '%08X' % (zlib.crc32(bytes(data)) & 0xFFFFFFFF)


def main():
    three = pixels(source_bytes(W * H * 3, 3), 3)
    four = pixels(source_bytes(W * H * 4, 4), 4)
    cases = []
    for name, fn, order, alpha in [
        ('ycbcrJfifToBgra', from_jfif, 'bgr', True), ('ycbcr601ToBgra', from_601, 'bgr', True),
        ('ycbcrJfifToRgb', from_jfif, 'rgb', False), ('ycbcr601ToRgb', from_601, 'rgb', False),
        ('ycbcrJfifToBgr', from_jfif, 'bgr', False), ('ycbcr601ToBgr', from_601, 'bgr', False),
        ('ycbcrJfifToRgba', from_jfif, 'rgb', True), ('ycbcr601ToRgba', from_601, 'rgb', True),
        ('ycbcrJfifToRgb in place', from_jfif_in_place, 'rgb', False),
        ('ycbcrJfifToBgr in place', from_jfif_in_place, 'bgr', False),
    ]:
        cases.append((name, [v for p in three for v in write(fn(*p), order, alpha)]))
    cases.append(('rgbToYcbcrJfif', [v for p in three for v in to_jfif(p[0], p[1], p[2])]))
    cases.append(('bgrToYcbcrJfif', [v for p in three for v in to_jfif(p[2], p[1], p[0])]))
    cases.append(('rgbaToYcbcrJfif', [v for p in four for v in to_jfif(p[0], p[1], p[2])]))
    cases.append(('bgraToYcbcrJfif', [v for p in four for v in to_jfif(p[2], p[1], p[0])]))

    # Interleaved chroma: a packed u8c3 source, luma rows at 3W bytes, chroma from W x H on.
    flat = source_bytes(W * H * 3, 11)
    out = []
    for y in range(H):
        for x in range(W):
            at = W * H + 2 * ((W + 1) // 2) * (y // 2) + (x & ~1)
            out += [flat[y * 3 * W + x], flat[at], flat[at + 1]]
    cases.append(('ycbcrInterleavedToYcbcr', out))

    # Half floats: f32 sources from the byte generator, and the halves of them back.
    raw = source_bytes(W * H * 2, 5)
    floats = [(raw[2 * i] + 256 * raw[2 * i + 1]) * 0.0625 - 2000.0 for i in range(W * H)]
    halves = b''.join(struct.pack('<e', f) for f in floats)
    cases.append(('floatToHalf', halves))
    cases.append(('halfToFloat', b''.join(struct.pack('<f', struct.unpack('<e', halves[i:i + 2])[0])
                                          for i in range(0, len(halves), 2))))

    for w, h in [(4, 2), (640, 480)]:
        packed = pixels(source_bytes(w * h * 3, 7), 3)
        luma = [packed[i][0] for i in range(w * h)]
        px = lambda x, y: packed[y * w + x]
        cb = []
        cr = []
        pairs = []
        for r in range(h // 2):
            for c in range(w // 2):
                block = [px(2 * c, 2 * r), px(2 * c + 1, 2 * r), px(2 * c, 2 * r + 1), px(2 * c + 1, 2 * r + 1)]
                cb.append(sum(p[1] for p in block) >> 2)
                cr.append(sum(p[2] for p in block) >> 2)
                pairs += [cb[-1], cr[-1]]
        nv16 = []
        for y in range(h):
            for x in range(0, w, 2):
                a, b = px(x, y), px(x + 1, y)
                nv16 += [(a[1] + b[1]) >> 1, (a[2] + b[2]) >> 1]
        for name, body in [('ycbcrToPlanar420', luma + cb + cr), ('ycbcrToPlanar420AndInterleavedNv12',
                                                                 luma + cb + cr + pairs),
                           ('ycbcrToInterleavedNv12', luma + pairs), ('ycbcrToInterleavedNv16', luma + nv16)]:
            cases.append(('%s %dx%d' % (name, w, h), body))
    for name, data in cases:
        print('{"%s", 0x%s},' % (name, crc(data)))


main()
