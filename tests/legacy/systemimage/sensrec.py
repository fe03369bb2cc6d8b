"""Builds the external-sensor block (FFF tag 0x2C) from its tables with python3's struct only:
the tests' oracle, independent of the C++ reader and writer. Every builder takes the byte order
('<' as the part writes, '>' for the other byte order's twin)."""

import struct


def pack(e, fmt, *values):
    return struct.pack(e + fmt, *values)


def label(e, text):
    if text is None:
        return b''
    size = (4 * len(text) + 8) & ~7
    body = b''.join(pack(e, 'I', ord(c)) for c in text)
    return body + b'\0' * (size - len(body))


def reading(e, sid, state=1, qty=13, aux=0, meas=0, name='', sensor_id=0, sec=0, ms=0, count=0, x=0, y=0,
            mft=0, mfid=0, prec=1, isdiff=0, valid=0, proto=0, prefix=0, value=0.0, vtype=3, text=None,
            rev=257, stype=1, data_pad=b''):
    """One entry. value None writes no value bytes; text None writes the id as the label."""
    vb = pack(e, 'd', value) if value is not None else b''
    raw_name = name.encode('ascii')[:15].ljust(16, b'\0')
    rec = (pack(e, 'HHHH', state, qty, aux, meas) + raw_name +
           pack(e, 'QIIIHHHHHHHHHhII', sensor_id, sec, ms, count, x, y, mft, mfid, vtype, prec, isdiff, valid,
                proto, prefix, 0, len(vb)))
    assert len(rec) == 72
    lab = label(e, str(sid) if text is None else text)
    data = rec + vb + data_pad
    head = pack(e, 'HHHHHHHH', 16 + len(data) + len(lab), rev, len(data), len(lab), 0, stype, sid, 0)
    return head + data + lab


def block(e, entries):
    out = pack(e, 'HHHH', 1, 8, 16, 0)
    for i, en in enumerate(entries):
        out += pack(e, 'H', 0) + en[2:] if i + 1 == len(entries) else en
    return out
