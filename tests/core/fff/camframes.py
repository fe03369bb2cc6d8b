#!/usr/bin/env python3
"""Camera frames, calibration text and record checks for the live-frame FFF builders, made from
the tables of the FFF container and of the basic-data record, independently of the C++ code.

    camframes.py cases DIR        writes the camera images and pixels of every camera-frame case
                                  into DIR and prints for each:
                                    "case NAME WIDTH HEIGHT CAMERA PIXELS"
                                    "expect KIND OK EMPTY" (KIND fcam or mono16)
                                    "record KIND TAG SUBTAG REVISION SIZE CRC" per record that
                                    the project's reader finds in the result, in index order
    camframes.py check FILE...    prints the layout of each FFF image:
                                    "file PATH", "image ORDER VERSION INDEXCOUNT NEXTID LENGTH",
                                    "record TAG SUBTAG REVISION OFFSET SIZE" per used slot and
                                    "error TEXT" for every rule it breaks
    camframes.py defaults DIR     checks basic.bin, fusion.bin and palette.bin written by the
                                  test (defaults; the basic data's time set to 1600000000.123456 s
                                  with an offset of +60 minutes); prints "error TEXT" per
                                  mismatch, then "done"
    camframes.py calib DIR        writes calib.rsc (rows of both gain modes, CR LF, with a
                                  checksum line) and prints "expect MODE FIELD VALUE" lines

Container: a 64-byte header, 32-byte index entries, records. Header and index share one byte
order; swapPattern stored as 01 00 means little-endian. Camera records carry their own order: a
first byte 0 means big-endian.
"""
import os
import struct
import sys
import zlib

HEADER = '4s16sIIIIH7HIII'   # fileId origin version indexOffset indexCount nextId swapPattern
                             # reserved[7] imageLength imageCount checksum
INDEX = 'HHIIIIIII'          # tag subtag revision id dataOffset dataSize reserved reserved checksum

# Offsets in the 2476-byte basic-data record (revision 116).
GEOMETRY = 0                 # 32 bytes
ADJUST = 776                 # normOffset i32, normGain f32, ipixUnderflow u16, ipixOverflow u16
DISTR = 1084                 # imgName 16s, distrLive u16, ..., imageFreq u16 at +40, errStatus i16 at +46
BASIC_SIZE = 2476


def pattern(size, seed):
    state = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray(size)
    for i in range(size):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (state >> 16) & 0xFF
    return bytes(out)


def geometry(width, height, pixel_size, order):
    return struct.pack(order + '14HBBH', pixel_size, width, height, 0, 0, 0, width - 1, 0, height - 1,
                       0, 0, 0, 0, 0, 0, 0, 0)


def camera_basic(order, err_status=0, overflow=57000, size=BASIC_SIZE):
    """A basic-data record of the camera: pattern bytes with the fields the builders look at."""
    record = bytearray(pattern(max(size, BASIC_SIZE), 7))
    record[0:32] = geometry(320, 240, 2, order)
    struct.pack_into(order + 'H', record, ADJUST + 10, overflow)
    struct.pack_into(order + 'h', record, DISTR + 46, err_status)
    struct.pack_into(order + 'H', record, DISTR + 16, 0)      # distrLive
    struct.pack_into(order + 'H', record, DISTR + 40, 9)      # imageFreq
    record[DISTR:DISTR + 16] = b'Camera\0\0\0\0\0\0\0\0\0\0'
    return bytes(record[:size])


def camera_image(order, basic, gps_records=(), basic_revision=116, slots=None):
    """The camera's FFF image: header, index, basic data, GPS records, no padding."""
    records = [(0x20, 0, basic_revision, 5, basic)] + [(0x2B, 0, 100, 6 + i, g) for i, g in enumerate(gps_records)]
    count = slots if slots is not None else max(2, len(records))
    offset = 64 + 32 * count
    entries, body = [], b''
    for tag, subtag, revision, ident, data in records:
        entries.append((tag, subtag, revision, ident, offset, len(data), 0, 0, 0))
        body += data
        offset += len(data)
    entries += [(0,) * 9] * (count - len(entries))
    swap = 1 if order == '<' else 0
    head = struct.pack(order + HEADER, b'FFF\0', b'CAMERA', 100, 64, count, count + 1, swap,
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    return head + b''.join(struct.pack(order + INDEX, *e) for e in entries) + body


def pixels_of(width, height):
    return struct.pack('<%dH' % (width * height), *[(1200 + 37 * x + 101 * y) & 0xFFFF
                                                     for y in range(height) for x in range(width)])


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def fcam_basic(basic, order):
    record = bytearray(basic[:BASIC_SIZE].ljust(BASIC_SIZE, b'\0'))
    record[DISTR:DISTR + 16] = b'Live'.ljust(16, b'\0')
    struct.pack_into(order + 'H', record, DISTR + 16, 1)
    struct.pack_into(order + 'H', record, DISTR + 40, 30)
    return bytes(record)


def usable(basic, order):
    err = struct.unpack_from(order + 'H', basic, DISTR + 46)[0] if len(basic) >= DISTR + 48 else 0
    over = struct.unpack_from(order + 'H', basic, ADJUST + 10)[0] if len(basic) >= ADJUST + 12 else 0
    return (err & 0x21) == 0 and over != 0


def cases(folder):
    width, height = 8, 6
    pixels = pixels_of(width, height)
    table = [
        # name, header order, record order, err, overflow, gps records, fcam applies
        ('little', '<', '<', 0, 57000, [], True),
        ('big', '>', '>', 0, 57000, [], True),
        ('big-header-little-record', '>', '<', 0, 57000, [], True),
        ('gps', '<', '<', 0, 57000, [pattern(40, 11)], True),
        ('gps-twice', '>', '>', 0, 57000, [pattern(40, 11), pattern(24, 12)], False),
        ('err-bit0', '<', '<', 0x01, 57000, [], True),
        ('err-bit5', '>', '>', 0x20, 57000, [], True),
        ('err-other-bits', '<', '<', 0x5E, 57000, [], True),
        ('overflow-0', '<', '<', 0, 0, [], True),
        # A big-endian camera whose basic data is shorter than the record: the rest of the
        # record is zero, not the bytes that follow it (a GPS record here).
        ('big-short-basic', '>', '>', 0, 57000, [pattern(80, 13)], True, 2400),
    ]
    for name, order, record_order, err, overflow, gps, fcam_applies, *size in table:
        basic = camera_basic(record_order, err, overflow, *size)
        camera = camera_image(order, basic, gps)
        camera_path = os.path.join(folder, name + '.camera')
        pixels_path = os.path.join(folder, name + '.pixels')
        with open(camera_path, 'wb') as out:
            out.write(camera)
        with open(pixels_path, 'wb') as out:
            out.write(pixels)
        print('case', name, width, height, camera_path, pixels_path)
        ok_records = usable(basic, record_order)
        if fcam_applies:
            print('expect fcam 1', 0 if ok_records else 1)
            if ok_records:
                out_basic = fcam_basic(basic, record_order)
                print('record fcam', 0x20, 0, 116, len(out_basic), crc(out_basic))
                ir = out_basic[:32] + pixels
                print('record fcam', 0x01, 2, 101, len(ir), crc(ir))
        print('expect mono16 1', 0 if ok_records else 1)
        if ok_records:
            out_basic = geometry(width, height, 2, record_order) + basic[32:]
            print('record mono16', 0x20, 0, 116, len(out_basic), crc(out_basic))
            if gps:
                print('record mono16', 0x2B, 0, 100, len(gps[0]), crc(gps[0]))
            ir = geometry(width, height, 2, '<') + pixels
            print('record mono16', 0x01, 2, 101, len(ir), crc(ir))


def check(path):
    print('file', path)
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < 64 or data[:4] != b'FFF\0':
        print('error no FFF header')
        return
    order = '<' if data[36:38] == b'\x01\x00' else '>'
    head = struct.unpack_from(order + HEADER, data, 0)
    version, index_offset, count, next_id = head[2], head[3], head[4], head[5]
    print('image', 'little' if order == '<' else 'big', version, count, next_id, head[-3])
    if index_offset + 32 * count > len(data):
        print('error index past the end')
        return
    expected = None
    for slot in range(count):
        e = struct.unpack_from(order + INDEX, data, index_offset + 32 * slot)
        tag, subtag, revision, _, offset, size = e[:6]
        if tag == 0:
            print('error empty slot %d before indexCount' % slot)
            break
        print('record', tag, subtag, revision, offset, size)
        if offset + size > len(data):
            print('error record %d past the end' % slot)
        if expected is not None and offset != expected:
            print('error record %d at %d, not right after the previous one at %d' % (slot, offset, expected))
        expected = offset + size
        if e[6] or e[7] or e[8]:
            print('error record %d has reserved fields or a checksum' % slot)
    if expected is not None and expected != len(data):
        print('error %d bytes after the last record' % (len(data) - expected))


def defaults(folder):
    def load(name):
        with open(os.path.join(folder, name), 'rb') as f:
            return f.read()

    basic, fusion, palette = load('basic.bin'), load('fusion.bin'), load('palette.bin')
    errors = []

    def expect(what, got, want, tolerance=0.0):
        if (abs(got - want) > tolerance) if isinstance(want, float) else got != want:
            errors.append('%s is %r, not %r' % (what, got, want))

    f32 = lambda data, at: struct.unpack_from('<f', data, at)[0]
    near = lambda value: abs(value) * 1e-6
    expect('basic size', len(basic), 2476)
    g = struct.unpack_from('<14HBBH', basic, 0)
    for name, index, want in (('pixelSize', 0, 2), ('imageWidth', 1, 640), ('imageHeight', 2, 480),
                              ('lastValidX', 6, 639), ('lastValidY', 8, 479), ('detectorDeep', 9, 2),
                              ('minMeasRadius', 13, 3)):
        expect(name, g[index], want)
    for name, at, want in (('emissivity', 32, 1.0), ('objectDistance', 36, 1.0), ('ambTemp', 40, 295.15),
                           ('atmTemp', 44, 293.15), ('extOptTemp', 48, 298.15), ('extOptTransm', 52, 1.0),
                           ('relHum', 60, 0.5), ('convCoeff', 64, 6.0), ('R', 88, 184300.0), ('B', 92, 1436.5),
                           ('F', 96, 1.0), ('alpha1', 112, 0.006569), ('alpha2', 116, 0.01262),
                           ('beta1', 120, -0.002276), ('beta2', 124, -0.006677), ('X', 128, 1.9),
                           ('TMax', 144, 393.15), ('TMin', 148, 233.15), ('TMaxClip', 152, 453.15),
                           ('TMinClip', 156, 223.15), ('TMaxWarn', 160, 423.15), ('TMinWarn', 164, 228.15),
                           ('TRed', 168, 473.15), ('TBlue', 172, 218.15), ('normGain', 780, 0.0125),
                           ('zoomFactor', 876, 1.0), ('curGlobalGain', 1108, 0.0125),
                           ('focusDistance', 1116, 2.0)):
        expect(name, f32(basic, at), want, near(want))
    expect('typeOfPixelValues', struct.unpack_from('<i', basic, 80)[0], 1)
    expect('presPrec', struct.unpack_from('<h', basic, 180)[0], 1)
    expect('cameraName', basic[212:244].rstrip(b'\0'), b'Logo image')
    expect('lensSn', basic[416:432].rstrip(b'\0'), b'No Lens')
    expect('normOffset', struct.unpack_from('<i', basic, 776)[0], -3000)
    expect('ipixUnderflow', struct.unpack_from('<H', basic, 784)[0], 4)
    expect('ipixOverflow', struct.unpack_from('<H', basic, 786)[0], 65535)
    expect('level', struct.unpack_from('<i', basic, 824)[0], 32769)
    expect('span', struct.unpack_from('<i', basic, 828)[0], 65529)
    expect('useHistogram', struct.unpack_from('<h', basic, 832)[0], 1)
    expect('imageTime', struct.unpack_from('<I', basic, 900)[0], 1600000000)
    expect('imageMilliTime', struct.unpack_from('<I', basic, 904)[0], 123)
    expect('timeZoneBias', struct.unpack_from('<h', basic, 908)[0], -60)
    expect('focusPos', struct.unpack_from('<i', basic, 912)[0], 0)
    expect('imgName', basic[1084:1100].rstrip(b'\0'), b'Logo Image')
    expect('distrLive', struct.unpack_from('<H', basic, 1100)[0], 1)
    expect('curGlobalOffset', struct.unpack_from('<i', basic, 1104)[0], -3000)
    expect('regulMethodMask', struct.unpack_from('<H', basic, 1112)[0], 1)

    expect('fusion size', len(fusion), 96)
    expect('fusion zoomFactor', f32(fusion, 0), 1.0)
    expect('lastFusionX', struct.unpack_from('<H', fusion, 10)[0], 639)
    expect('lastFusionY', struct.unpack_from('<H', fusion, 14)[0], 479)
    expect('rotateDeg', f32(fusion, 20), 0.0)
    expect('blend', f32(fusion, 24), 0.5)
    expect('fusionMode', fusion[60], 3)
    expect('hcfAlpha', f32(fusion, 68), 2.0)

    expect('palette size', len(palette), 784)
    expect('noOfColors', struct.unpack_from('<H', palette, 0)[0], 224)
    for name, at, want in (('aboveSpanColor', 6, (212, 144, 89)), ('belowSpanColor', 9, (26, 121, 172)),
                           ('overflowColor', 12, (67, 216, 98)), ('underflowColor', 15, (16, 128, 128)),
                           ('isotherm1Color', 18, (100, 32, 32)), ('isotherm2Color', 21, (100, 216, 98))):
        expect(name, tuple(palette[at:at + 3]), want)
    expect('palette swapPattern', struct.unpack_from('<H', palette, 28)[0], 53)
    expect('useUnderOverflow', palette[30], 3)
    expect('filename', palette[48:80].rstrip(b'\0'), b'default')
    expect('description', palette[80:112].rstrip(b'\0'), b'default')
    for i in range(224):
        expect('colour %d' % i, tuple(palette[112 + 3 * i:115 + 3 * i]), (16 + 220 * i // 224, 128, 128))
    expect('colour 223 Y', palette[112 + 3 * 223], 235)
    for e in errors:
        print('error', e)
    print('done')


def single(value):
    """The double rounded to single precision, as the record fields hold it."""
    return struct.unpack('<f', struct.pack('<f', value))[0]


def calib(folder):
    rows = []
    expected = []
    for mode, ds, case, base in (('high', 'ds120C', 0, 1.0), ('low', 'ds400C', 1, 2.0)):
        planck = '.calib.extRBF.%s_weRB_apNOA_fiNOF_le.' % ds
        values = {'R': 15000.25 * base, 'B': 1400.5 + base, 'F': 1.0 + base / 10, 'J0': 2999.7 * base,
                  'J1': 79.371 * base}
        for name, value in values.items():
            rows.append('%s%s double %r' % (planck, name, value))
        limits = {'TMax': 393.15 * base, 'TMin': 253.15 + base, 'TMaxClip': 423.15 + base, 'TMinClip': 233.15 + base,
                  'TMaxWarn': 403.15 + base, 'TMinWarn': 243.15 + base, 'TRed': 413.15 + base,
                  'TBlue': 223.15 + base}
        for name, value in limits.items():
            rows.append('.calib.ccase.%d.%s double %r' % (case, name, value))
        rows.append('.calib.ccase.%d.precision int32 %d' % (case, 65536 * 3 + case + 1))
        for name in ('R', 'B', 'F'):
            expected.append((mode, name, single(values[name])))
        for name, value in limits.items():
            expected.append((mode, name, single(value)))
        expected.append((mode, 'presPrec', case + 1))
        expected.append((mode, 'normOffset', -int(values['J0'])))
        expected.append((mode, 'normGain', single(1.0 / single(values['J1']))))
    rows.append('.calib.cameraName text "Kestro One"')
    text = '\r\n'.join(rows) + '\r\n'
    text += '# CRC32 %08X\r\n' % crc(text.encode())
    with open(os.path.join(folder, 'calib.rsc'), 'wb') as out:
        out.write(text.encode())
    for mode, field, value in expected:
        print('expect', mode, field, repr(value))


if __name__ == '__main__':
    command = sys.argv[1]
    if command == 'cases':
        cases(sys.argv[2])
    elif command == 'check':
        for path in sys.argv[2:]:
            check(path)
    elif command == 'defaults':
        defaults(sys.argv[2])
    elif command == 'calib':
        calib(sys.argv[2])
    else:
        sys.exit('unknown command ' + command)
