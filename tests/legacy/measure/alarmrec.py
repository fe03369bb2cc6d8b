"""Builds the alarm record (FFF tag 0x29) from its tables with python3's struct only: the
tests' oracle, independent of the C++ reader and writer. Every builder takes the byte order
('<' little-endian as the part writes, '>' for the other byte order's twin)."""

import math
import struct


def pack(e, fmt, *values):
    return struct.pack(e + fmt, *values)


def f32(x):
    """x rounded to a float, as a python float."""
    return struct.unpack('<f', struct.pack('<f', x))[0]


def label(e, text):
    """4-byte characters, a zero, zeros up to (4 * length + 8) & ~7 bytes; None: no label."""
    if text is None:
        return b''
    size = (4 * len(text) + 8) & ~7
    body = b''.join(pack(e, 'I', ord(c)) for c in text)
    return body + b'\0' * (size - len(body))


def measfunc(e, cond=0, iso=1, ftype=1, fid=1, rtype=1, flags=0, threshold=273.15):
    return pack(e, 'Hhhhhhf', cond, iso, ftype, fid, rtype, flags, threshold)


def humidity(e, cond=0, iso=1, atm=293.15, rh=0.5, level=1.0, flags=1, box=1, coverage=0.5):
    return pack(e, 'Hhfffhhf', cond, iso, atm, rh, level, flags, box, coverage)


def insulation(e, indoor=293.15, outdoor=283.15, factor=0.8, iso=1, flags=1, box=1, coverage=0.5):
    return pack(e, 'fffhhhhf', indoor, outdoor, factor, iso, flags, 0, box, coverage)


def entry(e, atype, aid, definition, text, audio=0, visual=1, duration=0, hyst=1.0, order='beep', rev=0x100,
          props=True):
    lab = label(e, text)
    if not props:
        p = b''
    elif order == 'beep':
        p = pack(e, 'HHBB', 1, 6, audio, visual) + pack(e, 'HHIf', 2, 0, duration, hyst)
    else:
        p = pack(e, 'HHIf', 2, 12, duration, hyst) + pack(e, 'HHBB', 1, 0, audio, visual)
    size = len(definition)
    prop_offset = 16 + size + len(lab) if p else 0
    head = pack(e, 'HhhhhhhH', 16 + size + len(lab) + len(p), rev, size, len(lab), prop_offset, atype, aid, 0)
    return head + definition + lab + p


def record(e, entries):
    """The header, then the entries; the last entry's nextFuncOffset becomes 0."""
    out = pack(e, 'HhhH', 1, 8, 16, 0)
    for i, en in enumerate(entries):
        out += pack(e, 'H', 0) + en[2:] if i + 1 == len(entries) else en
    return out


def ln(x):
    if x > 0:
        return math.log(x)
    return -math.inf if x == 0 else math.nan


def div(a, b):
    """a / b with IEEE 754's rules for a zero divisor."""
    if b != 0 or math.isnan(a) or math.isnan(b):
        return a / b if b != 0 else math.nan
    if a == 0:
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def threshold(atm, rh, level):
    """The Magnus threshold in double precision from float inputs, as a float."""
    atm, rh, level = f32(atm), f32(rh), f32(level)
    t = atm - 273.15
    e = rh * 0.611 * math.exp(17.27 * t / (t + 237.3))
    value = 237.3 / (div(17.27, ln(div(e, level * 0.611))) - 1.0) + 273.15
    return f32(value) if math.isfinite(value) else value


def insulation_temp(indoor, outdoor, factor):
    indoor, outdoor, factor = f32(indoor), f32(outdoor), f32(factor)
    return f32(indoor - (1.0 - factor) * f32(indoor - outdoor))
