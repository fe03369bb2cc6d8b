#!/usr/bin/env python3
"""Temperatures at chosen pixels of a radiometric file, from the file's own records and the
conversion oracle, with the standard library only (independently of the C++ code).

    pixel_temperatures.py FILE X,Y ...   prints "pixel X Y COUNT KELVIN STATE" per pixel, or
                                         "error TEXT"

FILE is an FFF image or a JPEG that embeds one in its "VREX" APP1 segments (chunk index at
byte 6 of the payload, data from byte 8). Of the first image, the basic data record (tag 0x20)
gives the object parameters, the calibration, the lens transmission and the adjust parameters;
a raw IR record (tag 0x01, subtag 2, or 0 as the live-frame builders write it: a 32-byte
geometry, then little-endian counts) gives the counts. A record whose first byte (the low byte
of its pixel size) is 0 is big-endian.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'legacy', 'systemimage', 'oracles'))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'legacy', 'fileformats'))

import conversion_oracle  # noqa: E402
import jpeggen  # noqa: E402

# Offsets within the basic data record.
OBJECT = 32
CALIB = 80
LENS_TRANSM = 212 + 152 + 76
ADJUST = 776


def embedded_fff(data):
    chunks = {}
    for marker, payload in jpeggen.segments(data):
        if marker == 0xE1 and payload[:5] == b'VREX\0':
            chunks[payload[6]] = payload[8:]
    return b''.join(chunks[i] for i in sorted(chunks))


def first_image_records(data):
    order = '<' if data[36:38] == b'\x01\x00' else '>'
    index_offset, count = struct.unpack_from(order + 'II', data, 24)
    records = {}
    for i in range(count):
        tag, subtag, _, _, offset, size = struct.unpack_from(order + 'HHIIII', data, index_offset + 32 * i)
        if tag == 0:
            break
        records.setdefault(tag, (subtag, data[offset:offset + size]))
    return records


def converter(basic):
    e = '>' if basic[0] == 0 else '<'
    f = lambda at: struct.unpack_from(e + 'f', basic, at)[0]
    obj = dict(emissivity=f(OBJECT), objectDistance=f(OBJECT + 4), ambTemp=f(OBJECT + 8), atmTemp=f(OBJECT + 12),
               extOptTemp=f(OBJECT + 16), extOptTransm=f(OBJECT + 20), estAtmTransm=f(OBJECT + 24),
               relHum=f(OBJECT + 28))
    cal = dict(R=f(CALIB + 8), B=f(CALIB + 12), F=f(CALIB + 16), alpha1=f(CALIB + 32), alpha2=f(CALIB + 36),
               beta1=f(CALIB + 40), beta2=f(CALIB + 44), X=f(CALIB + 48), TMaxClip=f(CALIB + 72),
               TMinClip=f(CALIB + 76), TMaxWarn=f(CALIB + 80), TMinWarn=f(CALIB + 84),
               conv=struct.unpack_from(e + 'H', basic, CALIB + 110)[0], sp0=f(CALIB + 112), sp2=f(CALIB + 116),
               k1=f(CALIB + 120), k2=f(CALIB + 124))
    offset, gain, underflow, overflow, lcorr = struct.unpack_from(e + 'ifHHH', basic, ADJUST)
    adj = dict(lcorr=lcorr, gain=gain, offset=offset, L=f(ADJUST + 16),
               Obas=struct.unpack_from(e + 'i', basic, ADJUST + 20)[0], ats=f(ADJUST + 24), atsOff=f(ADJUST + 28),
               dl=f(ADJUST + 32), ipixUnderflow=underflow, ipixOverflow=overflow)
    return conversion_oracle.Conv(adj, obj, cal, dict(lensTransm=f(LENS_TRANSM)))


def main(path, pixels):
    with open(path, 'rb') as source:
        data = source.read()
    if data[:2] == b'\xff\xd8':
        data = embedded_fff(data)
    records = first_image_records(data)
    if 0x20 not in records or 0x01 not in records:
        print('error no basic data or no IR record')
        return
    subtag, ir = records[0x01]
    if subtag not in (0, 2):
        print('error IR record of subtag %d is not raw' % subtag)
        return
    width = struct.unpack_from('>H' if ir[0] == 0 else '<H', ir, 2)[0]
    conv = converter(records[0x20][1])
    for text in pixels:
        x, y = (int(v) for v in text.split(','))
        count = struct.unpack_from('<H', ir, 32 + 2 * (y * width + x))[0]
        kelvin, state = conv.img_to_temp(count)
        print('pixel', x, y, count, repr(kelvin), state)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2:])
