"""Builds and byte-swaps the measurement records (FFF tags 0x21 and 0x25) from their tables,
with python3's struct only: the tests' oracle, independent of the C++ reader and writer.

Functions return bytes in little-endian order; swap21 and swap25 turn a record into its
big-endian twin by walking the layouts."""

import struct


def u16(*values):
    return struct.pack('<%dH' % len(values), *values)


def u32(*values):
    return struct.pack('<%dI' % len(values), *values)


def f32(*values):
    return struct.pack('<%df' % len(values), *values)


def pad4(data):
    return data + b'\0' * (-len(data) % 4)


# --- Tag 0x21 -------------------------------------------------------------------------------

def label(text):
    """The label area: UTF-16 units, a 0, zeros up to (2 * characters + 4) & ~3 bytes."""
    size = (2 * len(text) + 4) & ~3
    units = text.encode('utf-16-le')
    return units + b'\0' * (size - len(units))


def prop(ptype, body):
    """One property: header with nextProp left 0 (chain() sets it)."""
    return u16(ptype, 0) + body


def chain(props):
    out = b''
    for i, p in enumerate(props):
        nxt = len(p) if i + 1 < len(props) else 0
        out += p[:2] + u16(nxt) + p[4:]
    return out


def ref_prop(kelvin, rtype):
    return prop(4, f32(kelvin) + u16(rtype, 0))


def grid_prop(cols, rows, mask):
    return prop(1, u16(cols, rows, len(mask), 0) + pad4(mask))


def entry(ftype, fid, payload, rev=0x100, text=None, owner=(0, 0), calc=0, prio=0, local=0,
          floats=(0.0, 0.0, 0.0), props=(), pad=False):
    lab = label(text) if text is not None else b''
    body = chain(list(props))
    prop_offset = 36 + len(payload) + len(lab) if body else 0
    tail = payload + lab + body
    if pad:
        tail = pad4(tail)
    length = 36 + len(tail)
    return struct.pack('<12H3f', length, rev, len(payload), len(lab), prop_offset, ftype, fid, owner[0],
                       owner[1], calc, prio, local, *floats) + tail


def spot(x, y):
    return u16(x & 0xFFFF, y & 0xFFFF)


def box(x, y, w, h):
    return u16(x, y, w, h)


def circle(xc, yc, r):
    return u16(xc, yc, xc, yc - r, xc + r, yc)


def line(x1, y1, x2, y2):
    return u16(x1, y1, x2, y2)


def cursor_entry(fid, owner_type, pos):
    return entry(5, fid, u32(pos), rev=0x200, owner=(owner_type, fid), calc=2, prio=1)


def mask_entries(fid, mask, chunk=65488):
    out = []
    done = 0
    while done < len(mask):
        n = min(chunk, len(mask) - done)
        payload = u32(1, len(mask) - done - n) + mask[done:done + n]
        out.append(entry(13, fid, payload, owner=(12, fid), pad=True))
        done += n
    return out


def isotherm(itype, attr, color, high, low, signals=True, ycbcr=None):
    body = u16(itype, attr, color, 1 if signals else 2)
    body += struct.pack('<ii', high, low) if signals else f32(high, low)
    if color == 10:
        body += bytes(ycbcr) + b'\0' * 13
    return body


def polyline(points):
    return u16(len(points), 8, 4, 0) + b''.join(struct.pack('<hh', x, y) for x, y in points)


def script(text, params):
    s = text.encode() + b'\0'
    p = params.encode() + b'\0'
    return u32(1, 32, len(s), 0, 0, 32 + len(s), len(p), 0) + s + p


def record21(entries, radius=0, props=(), first=12):
    """Header, entries (the last one's length 0), global properties at the end."""
    body = b''
    for i, e in enumerate(entries):
        if i + 1 == len(entries):
            e = u16(0) + e[2:]
        body += e
    glob = chain(list(props))
    prop_offset = 12 + len(body) if glob else 0
    if glob and not entries:
        first = 12 + len(glob)
    return u16(1, first, 36, radius, prop_offset, 0) + body + glob


def _swap(data, at, width):
    data[at:at + width] = data[at:at + width][::-1]


def _swap_props(data, at, end):
    while at + 4 <= end:
        ptype, nxt = struct.unpack_from('<HH', data, at)
        _swap(data, at, 2)
        _swap(data, at + 2, 2)
        if ptype == 1:
            for k in range(4):
                _swap(data, at + 4 + 2 * k, 2)
        elif ptype == 4:
            _swap(data, at + 4, 4)
            _swap(data, at + 8, 2)
            _swap(data, at + 10, 2)
        if nxt < 4:
            break
        at += nxt


PAYLOAD_FIELDS = {  # type: list of widths from the start of the payload
    1: [2, 2], 2: [2] * 4, 12: [2] * 4, 3: [2] * 6, 4: [2] * 4, 5: [4], 6: [2] * 4 + [4, 4],
    7: [4], 8: [2] * 6, 13: [4, 4], 11: [4] * 8,
}


def swap21(record):
    """The big-endian twin of a little-endian 0x21 record."""
    data = bytearray(record)
    _, first, hdr, _, prop_offset, _ = struct.unpack_from('<6H', data, 0)
    for k in range(6):
        _swap(data, 2 * k, 2)
    if prop_offset:
        _swap_props(data, prop_offset, len(data))
    at = first
    while at + 36 <= len(data):
        (nxt, rev, size, lab, eprop, ftype) = struct.unpack_from('<6H', data, at)
        for k in range(12):
            _swap(data, at + 2 * k, 2)
        for k in range(3):
            _swap(data, at + 24 + 4 * k, 4)
        p = at + 36
        if ftype == 9:
            count = struct.unpack_from('<H', data, p)[0]
            for k in range(4):
                _swap(data, p + 2 * k, 2)
            for k in range(2 * count):
                _swap(data, p + 8 + 2 * k, 2)
        else:
            q = p
            for width in PAYLOAD_FIELDS.get(ftype, []):
                _swap(data, q, width)
                q += width
        for k in range(lab // 2):
            _swap(data, p + size + 2 * k, 2)
        if eprop:
            _swap_props(data, at + eprop, at + (nxt or len(data) - at))
        if nxt == 0:
            break
        at += nxt
    return bytes(data)


# --- Tag 0x25 -------------------------------------------------------------------------------

def result_entry(ftype, fid, data, rev=0x100, owner=(0, 0), calc=0, prio=0, local=0, floats=(0.0, 0.0, 0.0)):
    return struct.pack('<12H3f', 36 + len(data), rev, len(data), 0, 0, ftype, fid, owner[0], owner[1], calc,
                       prio, local, *floats) + data


def spot_result(kelvin, signal, state, raw):
    return struct.pack('<fIIHH', kelvin, signal, state, raw, 0)


def area_result(value, mx, mn, maxpos, minpos, avg, sdev, median, coverage, raw, coverage_state):
    """value, mx, mn, avg, sdev, median: (kelvin, signal, state)."""
    out = b''.join(struct.pack('<fII', *g) for g in (value, mx, mn))
    out += u16(*maxpos) + u16(*minpos)
    out += b''.join(struct.pack('<fII', *g) for g in (avg, sdev, median))
    return out + u16(coverage, raw) + u32(coverage_state)


def record25(entries):
    body = b''
    for i, e in enumerate(entries):
        if i + 1 == len(entries):
            e = u16(0) + e[2:]
        body += e
    return u16(1, 12, 36, 0, 0, 0) + body


def swap25(record):
    data = bytearray(record)
    for k in range(6):
        _swap(data, 2 * k, 2)
    at = 12
    while at + 36 <= len(data):
        nxt, _, size = struct.unpack_from('<3H', data, at)
        ftype = struct.unpack_from('<H', data, at + 10)[0]
        for k in range(12):
            _swap(data, at + 2 * k, 2)
        for k in range(3):
            _swap(data, at + 24 + 4 * k, 4)
        p = at + 36
        widths = {1: [4, 4, 4, 2, 2], 2: [4] * 9 + [2] * 4 + [4] * 9 + [2, 2, 4]}.get(
            2 if ftype in (2, 3, 4, 9, 12) else ftype, [])
        for width in widths:
            _swap(data, p, width)
            p += width
        if nxt == 0:
            break
        at += nxt
    return bytes(data)
