#!/usr/bin/env python3
"""Test material for the radiometric JPEG and PNG code, built from the format tables with the
standard library only, independently of the C++ code.

    jpeggen.py payloads DIR   writes EXIF APP1 payloads (the bytes after the segment length) into
                              DIR and prints "payload NAME FILE" for each
    jpeggen.py dump FILE      prints the segments of a JPEG and its EXIF entries, one per line:
                              "segment MARKER LENGTH", "chunk INDEX LAST LENGTH" (VREX segments),
                              "ifd NAME OFFSET COUNT NEXT", "entry IFD TAG TYPE COUNT VALUE",
                              "place IFD TAG inline|OFFSET", "thumbnail OFFSET LENGTH",
                              "error TEXT"
    jpeggen.py pngs DIR       writes PNGs Pillow does not write (Adam7-interlaced, 16-bit RGB)
                              and the 8-bit RGB bytes a reader must deliver for each:
                              "png NAME FILE RGBFILE"

EXIF: "Exif" and two zero bytes, then a TIFF block: byte order "II" or "MM", 42, the offset of
IFD0. An IFD is a 16-bit count, 12-byte entries (tag, type, count, value or offset) and the
offset of the next IFD. Values of more than 4 bytes lie at the offset, relative to the block.
"""
import os
import struct
import sys
import zlib

TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}


# --- building TIFF blocks ------------------------------------------------------------------

class Block:
    """A TIFF block laid out by hand: IFDs and data placed at chosen offsets."""

    def __init__(self, order='<'):
        self.order = order
        self.data = bytearray(b'II' if order == '<' else b'MM')
        self.data += struct.pack(order + 'HI', 42, 8)

    def at(self, offset, raw):
        if len(self.data) < offset + len(raw):
            self.data += b'\0' * (offset + len(raw) - len(self.data))
        self.data[offset:offset + len(raw)] = raw

    def ifd(self, offset, entries, next_offset=0, count=None):
        """entries: (tag, type, count, value bytes of at most 4, or an int offset)."""
        raw = struct.pack(self.order + 'H', len(entries) if count is None else count)
        for tag, kind, n, value in entries:
            field = struct.pack(self.order + 'I', value) if isinstance(value, int) else value.ljust(4, b'\0')
            raw += struct.pack(self.order + 'HHI', tag, kind, n) + field
        raw += struct.pack(self.order + 'I', next_offset)
        self.at(offset, raw)

    def short(self, v):
        return struct.pack(self.order + 'H', v)

    def long(self, v):
        return struct.pack(self.order + 'I', v)

    def rationals(self, *pairs):
        return b''.join(struct.pack(self.order + 'II', n, d) for n, d in pairs)

    def payload(self):
        return b'Exif\0\0' + bytes(self.data)


def standard_block(order):
    """A well-formed block: IFD0 (Model, Orientation, DateTime, Exif and GPS pointers), the Exif
    IFD with a maker note of this system's entries, the GPS IFD and IFD1 with a thumbnail
    pointer (to five bytes that are no JPEG)."""
    b = Block(order)
    b.ifd(8, [(0x0110, 2, 10, 300), (0x0112, 3, 1, b.short(6)), (0x0132, 2, 20, 320), (0x8769, 4, 1, 400),
              (0x8825, 4, 1, 860)], next_offset=1100)
    b.at(300, b'Camera-X7\0')
    b.at(320, b'2021:03:04 05:06:07\0')
    b.ifd(400, [(0x829A, 5, 1, 500), (0x9206, 5, 1, 508), (0x920A, 5, 1, 516), (0x927C, 7, 240, 600),
                (0xA404, 5, 1, 524), (0xA420, 2, 33, 532)])
    b.at(500, b.rationals((1, 125), (1234, 100), (185, 10), (25, 10)))
    b.at(532, b'0123456789ABCDEF0123456789abcdef\0')
    b.ifd(600, [(1, 5, 1, 760), (3, 5, 1, 768), (4, 5, 1, 776), (7, 2, 33, 784), (10, 4, 1, b.long(2)),
                (11, 9, 1, b.long(0xFFFFFFFD)), (13, 9, 1, b.long(7)), (14, 4, 1, b.long(1)), (15, 5, 1, 820),
                (16, 9, 1, b.long(0xFFFFFFF6)), (18, 9, 1, b.long(1)), (19, 10, 1, 828)])
    b.at(760, b.rationals((300, 1), (95, 100), (45, 1)))
    b.at(784, b'FEDCBA9876543210FEDCBA9876543210\0')
    b.at(820, struct.pack(order + 'II', 2500, 1000))
    b.at(828, struct.pack(order + 'ii', -1500, 1000))
    b.ifd(860, [(1, 2, 2, b'N\0'), (2, 5, 3, 1000), (3, 2, 2, b'W\0'), (4, 5, 3, 1024), (5, 1, 1, b'\1'),
                (6, 5, 1, 1048), (7, 5, 3, 1056), (8, 2, 3, b'12\0'), (9, 2, 2, b'A\0'), (18, 2, 6, 1080)])
    b.at(1000, b.rationals((59, 1), (30, 1), (36, 1)))
    b.at(1024, b.rationals((18, 1), (3, 1), (0, 1)))
    b.at(1048, b.rationals((1255, 10)))
    b.at(1056, b.rationals((12, 1), (34, 1), (5600, 100)))
    b.at(1080, b'WGS84\0')
    b.ifd(1100, [(0x0103, 3, 1, b.short(6)), (0x0201, 4, 1, b.long(1200)), (0x0202, 4, 1, b.long(5))])
    b.at(1200, b'THUMB')
    return b


def payloads():
    p = {}
    p['standard-little'] = standard_block('<').payload()
    p['standard-big'] = standard_block('>').payload()

    # An IFD whose entry count reaches past the block: nothing of it is read.
    b = Block()
    b.ifd(8, [(0x0110, 2, 4, b'abc\0')], count=5000)
    p['count-past-end'] = b.payload()

    # A value whose offset lies past the block ends the IFD; entries before it are read.
    b = Block()
    b.ifd(8, [(0x0112, 3, 1, b.short(3)), (0x0110, 2, 20, 5000), (0x0132, 2, 20, 40)])
    b.at(40, b'2020:01:01 00:00:00\0')
    p['value-past-end'] = b.payload()

    # A value whose offset + size wraps 32 bits.
    b = Block()
    b.ifd(8, [(0x0112, 3, 1, b.short(8)), (0x0110, 2, 0x20, 0xFFFFFFF0)])
    p['value-wraps'] = b.payload()

    # A count times type size that wraps 32 bits.
    b = Block()
    b.ifd(8, [(0x0112, 3, 1, b.short(3)), (0x829A, 5, 0x20000001, 40)])
    b.at(40, b.rationals((1, 50)))
    p['count-wraps'] = b.payload()

    # IFD chains that loop: IFD0 to itself, and IFD0 -> IFD1 -> IFD0.
    b = Block()
    b.ifd(8, [(0x0112, 3, 1, b.short(3))], next_offset=8)
    p['chain-self'] = b.payload()
    b = Block()
    b.ifd(8, [(0x0112, 3, 1, b.short(3))], next_offset=40)
    b.ifd(40, [(0x0202, 4, 1, b.long(4))], next_offset=8)
    p['chain-loop'] = b.payload()

    # Sub-IFDs that point back at themselves and at each other: each is entered once.
    b = Block()
    b.ifd(8, [(0x8769, 4, 1, b.long(40))])
    b.ifd(40, [(0x8769, 4, 1, b.long(40)), (0x927C, 7, 30, 80), (0x8825, 4, 1, b.long(120))])
    b.ifd(80, [(0x927C, 7, 30, 80), (0x8769, 4, 1, b.long(8)), (10, 4, 1, b.long(2))])
    b.ifd(120, [(0x8825, 4, 1, b.long(120)), (5, 1, 1, b'\1')])
    p['nested-loops'] = b.payload()

    # A thumbnail that does not lie inside the block.
    b = Block()
    b.ifd(8, [(0x0112, 3, 1, b.short(1))], next_offset=40)
    b.ifd(40, [(0x0201, 4, 1, b.long(60)), (0x0202, 4, 1, b.long(0xFFFFFFF0))])
    p['thumbnail-past-end'] = b.payload()

    # Texts without their zero byte, longer than their record fields.
    b = Block()
    b.ifd(8, [(0x0110, 2, 60, 100), (0x0132, 2, 30, 200), (0x010E, 2, 900, 300)])
    b.at(100, b'M' * 60)
    b.at(200, b'D' * 30)
    b.at(300, b'T' * 900)
    p['long-texts'] = b.payload()

    # A FLOAT entry ends its IFD and the chain.
    b = Block()
    b.ifd(8, [(0x0112, 3, 1, b.short(3)), (0x0123, 11, 1, b'\0\0\x80\x3f'), (0x0110, 2, 4, b'xyz\0')],
          next_offset=60)
    b.ifd(60, [(0x0202, 4, 1, b.long(9))])
    p['float-entry'] = b.payload()

    # Blocks too short for a header, and a header without IFDs.
    p['tiff-short'] = b'Exif\0\0II'
    p['tiff-no-ifd'] = b'Exif\0\0II*\0\0\0\0\0'

    # GPS time stamps and positions with zero denominators.
    b = Block()
    b.ifd(8, [(0x8825, 4, 1, b.long(40))])
    b.ifd(40, [(2, 5, 3, 100), (4, 5, 3, 124), (7, 5, 3, 148)])
    b.at(100, b.rationals((10, 0), (30, 1), (0, 0)))
    b.at(124, b.rationals((5, 1), (0, 1), (36, 0)))
    b.at(148, b.rationals((12, 0), (34, 1), (56, 1)))
    p['gps-zero-denominators'] = b.payload()

    # IFDs whose entries fit but whose next-IFD field is cut off by the block's end: IFD0 itself,
    # and a GPS IFD.
    b = Block()
    b.ifd(8, [(0x0112, 3, 1, b.short(6))])
    p['next-cut'] = b.payload()[:6 + 8 + 2 + 12]
    b = Block()
    b.ifd(8, [(0x8825, 4, 1, b.long(26))])
    b.ifd(26, [(5, 1, 1, b'\1')])
    p['gps-next-cut'] = b.payload()[:6 + 26 + 2 + 12]
    return p


def write_payloads(folder):
    for name, data in sorted(payloads().items()):
        path = os.path.join(folder, name + '.app1')
        with open(path, 'wb') as f:
            f.write(data)
        print('payload', name, path)


# --- reading JPEG files ----------------------------------------------------------------------

def segments(data):
    """The marker segments of a JPEG up to its first scan: (marker, payload)."""
    if data[:2] != b'\xff\xd8':
        raise ValueError('no SOI')
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            raise ValueError('no marker at %d' % pos)
        marker = data[pos + 1]
        length = struct.unpack_from('>H', data, pos + 2)[0]
        yield marker, data[pos + 4:pos + 2 + length]
        if marker == 0xDA:
            return
        pos += 2 + length


def value_text(tiff, order, kind, count, at):
    size = TYPE_SIZES[kind]
    raw = tiff[at:at + size * count]
    if kind == 2:
        return raw.split(b'\0')[0].decode('latin-1').replace(' ', '_') or '-'
    if kind in (1, 7):
        return raw.hex()
    if kind == 3:
        return ','.join(str(v) for v in struct.unpack(order + '%dH' % count, raw))
    if kind in (4, 9):
        return ','.join(str(v) for v in struct.unpack(order + ('%dI' if kind == 4 else '%di') % count, raw))
    if kind in (5, 10):
        values = struct.unpack(order + ('%dI' if kind == 5 else '%di') % (2 * count), raw)
        return ','.join('%d/%d' % (values[i], values[i + 1]) for i in range(0, len(values), 2))
    return raw.hex()


def dump_ifd(tiff, order, name, offset, out, pending):
    count = struct.unpack_from(order + 'H', tiff, offset)[0]
    next_offset = struct.unpack_from(order + 'I', tiff, offset + 2 + 12 * count)[0]
    out.append('ifd %s %d %d %d' % (name, offset, count, next_offset))
    for i in range(count):
        tag, kind, n = struct.unpack_from(order + 'HHI', tiff, offset + 2 + 12 * i)
        size = TYPE_SIZES[kind] * n
        at = offset + 2 + 12 * i + 8 if size <= 4 else struct.unpack_from(order + 'I', tiff, offset + 10 + 12 * i)[0]
        out.append('place %s %d %s' % (name, tag, 'inline' if size <= 4 else at))
        if size > 4 and at % 2:
            out.append('error %s entry %04x at odd offset %d' % (name, tag, at))
        if at + size > len(tiff):
            out.append('error %s entry %04x past the block' % (name, tag))
            continue
        if size > 4 and size % 2 and at + size < len(tiff):
            out.append('pad %s %d %02x' % (name, tag, tiff[at + size]))
        if name == 'exif' and tag == 0x927C:
            out.append('entry %s %d %d %d @%d' % (name, tag, kind, n, at))
            pending.append(('maker', at))
            continue
        out.append('entry %s %d %d %d %s' % (name, tag, kind, n, value_text(tiff, order, kind, n, at)))
        if tag == 0x8769:
            pending.append(('exif', struct.unpack_from(order + 'I', tiff, at)[0]))
        if tag == 0x8825:
            pending.append(('gps', struct.unpack_from(order + 'I', tiff, at)[0]))
        if tag == 0x0201:
            thumb = struct.unpack_from(order + 'I', tiff, at)[0]
            out.append('thumbnail-offset %d' % thumb)
    return next_offset


def dump(path):
    with open(path, 'rb') as f:
        data = f.read()
    out = []
    for marker, payload in segments(data):
        out.append('segment %02X %d' % (marker, len(payload) + 2))
        if marker == 0xE1 and payload[:5] == b'VREX\0':
            out.append('chunk %d %d %d %d' % (payload[6], payload[7], len(payload) - 8, payload[5]))
        elif marker == 0xE1 and payload[:6] == b'Exif\0\0':
            tiff = payload[6:]
            order = '<' if tiff[:2] == b'II' else '>'
            magic, first = struct.unpack_from(order + 'HI', tiff, 2)
            if magic != 42:
                out.append('error TIFF magic %d' % magic)
            pending = []
            nxt = dump_ifd(tiff, order, 'ifd0', first, out, pending)
            while pending:
                name, offset = pending.pop(0)
                dump_ifd(tiff, order, name, offset, out, pending)
            if nxt:
                dump_ifd(tiff, order, 'ifd1', nxt, out, pending)
            for line in list(out):
                if line.startswith('entry ifd1 513 '):
                    offset = int(line.split()[-1])
                    length = int([l for l in out if l.startswith('entry ifd1 514 ')][0].split()[-1])
                    out.append('thumbnail %d %d' % (offset, length))
                    if tiff[offset:offset + 2] != b'\xff\xd8' or offset + length > len(tiff):
                        out.append('error thumbnail is not a JPEG inside the block')
    print('\n'.join(out))


# --- PNG files -------------------------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def png_file(width, height, depth, colour, rows, interlaced):
    """rows: the unfiltered bytes of each row (of each pass when interlaced)."""
    ihdr = struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 1 if interlaced else 0)
    raw = b''.join(b'\0' + r for r in rows)
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', ihdr) + png_chunk(b'IDAT', zlib.compress(raw)) +
            png_chunk(b'IEND', b''))


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def pixel_rgb(x, y):
    return ((x * 37 + y * 11) & 0xFF, (x * 5 + y * 29 + 60) & 0xFF, (x * y + 7) & 0xFF)


def pngs(folder):
    width, height = 13, 9
    cases = []
    # Adam7-interlaced 8-bit RGB.
    passes = []
    for x0, y0, dx, dy in ADAM7:
        for y in range(y0, height, dy):
            row = b''.join(bytes(pixel_rgb(x, y)) for x in range(x0, width, dx))
            if row:
                passes.append(row)
    expected = b''.join(bytes(pixel_rgb(x, y)) for y in range(height) for x in range(width))
    cases.append(('rgb8-interlaced', png_file(width, height, 8, 2, passes, True), expected))
    # 16-bit RGB: a reader keeps the high byte.
    rows = []
    for y in range(height):
        rows.append(b''.join(struct.pack('>3H', *[(c << 8) | (c ^ 0x5A) for c in pixel_rgb(x, y)])
                             for x in range(width)))
    cases.append(('rgb16', png_file(width, height, 16, 2, rows, False), expected))
    # 16-bit grey with alpha.
    rows = []
    for y in range(height):
        rows.append(b''.join(struct.pack('>HH', (pixel_rgb(x, y)[0] << 8) | 0x77, 0x1234) for x in range(width)))
    grey = b''.join(bytes([pixel_rgb(x, y)[0]] * 3) for y in range(height) for x in range(width))
    cases.append(('grey-alpha16', png_file(width, height, 16, 4, rows, False), grey))
    for name, data, rgb in cases:
        path = os.path.join(folder, name + '.png')
        rgb_path = os.path.join(folder, name + '.rgb')
        with open(path, 'wb') as f:
            f.write(data)
        with open(rgb_path, 'wb') as f:
            f.write(rgb)
        print('png', name, path, rgb_path)


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == 'payloads':
        write_payloads(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == 'dump':
        dump(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == 'pngs':
        pngs(sys.argv[2])
    else:
        sys.exit(__doc__)
