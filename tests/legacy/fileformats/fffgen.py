#!/usr/bin/env python3
"""FFF and AFF images built from the container's tables, independently of the C++ code.

    fffgen.py fixtures DIR   writes every named fixture into DIR and prints what each holds:
                             "fixture NAME FILE" then one "record TAG SUBTAG REVISION SIZE CRC"
                             line per record in index order (CRC: zlib's crc32 of its bytes)
    fffgen.py check FILE     checks an image written by the C++ writer and prints
                             "image VERSION INDEXCOUNT IMAGELENGTH" per image,
                             "record TAG SUBTAG REVISION OFFSET SIZE" per used slot and
                             "error TEXT" for every rule it breaks

Container: a 64-byte header, indexCount 32-byte entries at indexOffset, then the records. One
byte order for header and index; swapPattern stored as 01 00 means little-endian. Checksums are
zlib's crc32: the header's over the header (checksum 0) and every slot in little-endian form. A
big-endian image is converted field by field by the header's layout list, whose first element
(a 4-byte swap) covers fileId as well: its checksum takes fileId as 00 "FFF".
"""
import os
import struct
import sys
import zlib

HEADER = '4s16sIIIIH7HIII'   # fileId origin version indexOffset indexCount nextId swapPattern
                             # reserved[7] imageLength imageCount checksum
INDEX = 'HHIIIIIII'          # tag subtag revision id dataOffset dataSize reserved reserved checksum
assert struct.calcsize('<' + HEADER) == 64 and struct.calcsize('<' + INDEX) == 32


def pattern(size, seed):
    state = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray(size)
    for i in range(size):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (state >> 16) & 0xFF
    return bytes(out)


def geometry(width, height, pixel_size, order='<'):
    return struct.pack(order + '14HBBH', pixel_size, width, height, 0, 0, 0, width - 1, 0, height - 1,
                       0, 0, 0, 0, 0, 0, 0, 0)


def ir_record(width, height, seed):
    """Raw 16-bit infrared pixels: geometric header and little-endian counts."""
    pixels = struct.pack('<%dH' % (width * height), *[(3000 + seed * 17 + x * 5 + y * 11) & 0xFFFF
                                                       for y in range(height) for x in range(width)])
    return geometry(width, height, 2) + pixels


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def png_record(raw_record, corrupt=False):
    """The raw record's 16-bit samples as a grey PNG whose sample bytes are the record's own
    (little-endian) bytes, behind the unchanged geometric header."""
    width, height = struct.unpack_from('<HH', raw_record, 2)
    pixels = raw_record[32:]
    rows = b''.join(b'\0' + pixels[y * width * 2:(y + 1) * width * 2] for y in range(height))
    idat = zlib.compress(rows)
    if corrupt:
        idat = idat[:len(idat) // 2]
    stream = (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 16, 0, 0, 0, 0)) +
              png_chunk(b'IDAT', idat) + png_chunk(b'IEND', b''))
    return raw_record[:32] + stream


def record(tag, data, subtag=1, revision=100):
    return {'tag': tag, 'subtag': subtag, 'revision': revision, 'data': data}


def little_endian_head(file_id, header_fields, entries, stored_order):
    """Header (checksum 0) and slots in little-endian form, as the header checksum covers them:
    the 4-byte fileId is swapped along with the other fields of a big-endian image."""
    converted_id = file_id[::-1] if stored_order == '>' else file_id
    return (struct.pack('<' + HEADER, converted_id, *header_fields) +
            b''.join(struct.pack('<' + INDEX, *e) for e in entries))


def build_image(records, order='>', file_id=b'FFF\0', origin=b'', version=100, slots=14, header_crc='good',
                record_crc='good', zero_slot=None, image_length=None, image_count=0, swap_value=None,
                index_offset=64, pad=True, next_id=2):
    """One image. header_crc / record_crc: 'good', 'none' (0) or 'bad'; header_crc 'id-as-bytes'
    takes fileId unswapped whatever the order (as earlier versions of the C++ writer did for
    big-endian images), 'id-swapped' swapped whatever the order. zero_slot: index of an
    all-zero slot placed among the used ones (readers stop there)."""
    entries = []
    offset = index_offset + 32 * slots
    body = b''
    for r in records:
        data = r['data']
        crc = {'good': zlib.crc32(data), 'none': 0, 'bad': zlib.crc32(data) ^ 0x5A5A5A5A}[record_crc]
        entries.append((r['tag'], r['subtag'], r['revision'], 1, offset, len(data), 0, 0, crc))
        padded = data + (b'\0' * (-len(data) % 4) if pad else b'')
        body += padded
        offset += len(padded)
    if zero_slot is not None:
        entries.insert(zero_slot, (0,) * 9)
    if len(entries) > slots:
        raise ValueError('too many records for the index')
    entries += [(0,) * 9] * (slots - len(entries))
    if swap_value is None:
        swap_value = 1 if order == '<' else 0
    length = offset if image_length is None else image_length

    def header(checksum, byte_order):
        return struct.pack(byte_order + HEADER, file_id, origin, version, index_offset, slots, next_id, swap_value,
                           0, 0, 0, 0, 0, 0, 0, length, image_count, checksum)

    fields = (origin, version, index_offset, slots, next_id, swap_value, 0, 0, 0, 0, 0, 0, 0, length, image_count, 0)
    little = little_endian_head(file_id, fields, entries, order)
    as_bytes = little_endian_head(file_id, fields, entries, '<')
    swapped = little_endian_head(file_id, fields, entries, '>')
    checksum = {'good': zlib.crc32(little), 'none': 0, 'bad': zlib.crc32(little) ^ 0xA5A5A5A5,
                'id-as-bytes': zlib.crc32(as_bytes), 'id-swapped': zlib.crc32(swapped)}[header_crc]
    head = header(checksum, order) + b'\0' * (index_offset - 64)
    return head + b''.join(struct.pack(order + INDEX, *e) for e in entries) + body


def aliased_image(record_data, subtag, count, tag=0x01, revision=101, order='>'):
    """A hostile image: one record, named by every one of count index entries."""
    offset = 64 + 32 * count
    crc = zlib.crc32(record_data)
    entries = [(tag, subtag, revision, 1, offset, len(record_data), 0, 0, crc)] * count
    length = offset + len(record_data) + (-len(record_data) % 4)
    fields = (b'', 100, 64, count, 2, 0, 0, 0, 0, 0, 0, 0, 0, length, 0, 0)
    checksum = zlib.crc32(little_endian_head(b'FFF\0', fields, entries, order))
    head = struct.pack(order + HEADER, b'FFF\0', *fields[:-1], checksum)
    body = record_data + b'\0' * (-len(record_data) % 4)
    return head + b''.join(struct.pack(order + INDEX, *e) for e in entries) + body


def flat_ir_record(width, height):
    """Infrared pixels all 0: a PNG holds them in about a thousandth of their size."""
    return geometry(width, height, 2) + bytes(2 * width * height)


def linked(images_records, image_count):
    """A version-101 file: each image's imageLength leads to the next."""
    out = b''
    for i, records in enumerate(images_records):
        out += build_image(records, version=101, image_count=image_count if i == 0 else 0)
    return out


# --- Fixtures ------------------------------------------------------------------------------

BASIC = record(0x20, pattern(2476, 1), revision=116)
FUSION = record(0x2A, pattern(96, 2), revision=102)
TEXT = record(0x23, pattern(5, 3), revision=100)      # 5 bytes: padded to 8
UNKNOWN = record(0x40, pattern(24, 4), subtag=9, revision=7)
IR = record(0x01, ir_record(8, 6, 1), subtag=2, revision=101)


def fixtures():
    f = {}
    main = [IR, BASIC, FUSION, TEXT]
    f['big'] = (build_image(main, order='>'), main)
    f['little'] = (build_image(main, order='<'), main)
    f['big-swap-one'] = (build_image(main, order='>', swap_value=1), main)
    f['big-id-as-bytes'] = (build_image(main, order='>', header_crc='id-as-bytes'), main)
    f['little-id-swapped'] = (build_image(main, order='<', header_crc='id-swapped'), main)
    f['no-crc'] = (build_image(main, header_crc='none', record_crc='none'), main)
    f['bad-header-crc'] = (build_image(main, header_crc='bad'), main)
    f['bad-header-crc-origin'] = (build_image(main, header_crc='bad', origin=b'camera'), main)
    f['bad-record-crc'] = (build_image(main, record_crc='bad'), main)
    f['zero-slot-2'] = (build_image(main, zero_slot=2), main[:2])
    old = [record(0x01, ir_record(4, 3, 2), subtag=2, revision=256), record(0x20, pattern(40, 5), revision=276),
           record(0x0E, pattern(40, 6), revision=256), record(0x2B, pattern(16, 7), revision=256),
           record(0x2A, pattern(96, 8), revision=257), record(0x22, pattern(12, 9), revision=256)]
    f['old-revisions'] = (build_image(old), old)
    png = [record(0x01, png_record(ir_record(16, 9, 3)), subtag=3, revision=101), BASIC]
    f['png'] = (build_image(png, order='<'), png)
    passthrough = [record(0x01, png_record(ir_record(16, 9, 4), corrupt=True), subtag=3, revision=101), UNKNOWN,
                   record(0x20, pattern(40, 10), revision=276), record(0x05, ir_record(4, 4, 5), subtag=11)]
    f['pass-through'] = (build_image(passthrough), passthrough)
    sequence = [[record(0x01, ir_record(6, 4, i), subtag=2, revision=101), record(0x23, pattern(6, 20 + i))]
                for i in range(3)]
    f['sequence-100'] = (b''.join(build_image(r) for r in sequence), sequence[0])
    f['linked-101'] = (linked(sequence, 0), sequence[0])
    f['linked-101-count-5'] = (linked(sequence, 5), sequence[0])
    f['linked-101-huge-count'] = (linked(sequence, 0xFFFFFFFF), sequence[0])
    f['linked-101-no-length'] = (build_image(sequence[0], version=101, image_length=0), sequence[0])
    f['linked-101-damaged-middle'] = (b''.join(build_image(r, version=101, record_crc='bad' if i == 1 else 'good')
                                                for i, r in enumerate(sequence)), sequence[0])
    # Hostile images whose reading must stay bounded by their size. 'aliased-png': 100 entries
    # naming one 8 kB PNG of 2000 x 2000 16-bit pixels (8 MB each time it is decoded).
    # 'many-png': 200 distinct small PNG records, more decodes than 33 kB of input earns.
    # 'aliased-raw': 3000 entries naming one raw 64 kB record, 196 MB of copies from 160 kB.
    aliased_png = png_record(flat_ir_record(2000, 2000))
    f['aliased-png'] = (aliased_image(aliased_png, 3, 100), [record(0x01, aliased_png, subtag=3, revision=101)])
    many = [record(0x01, png_record(ir_record(4, 4, i)), subtag=3, revision=101) for i in range(200)]
    f['many-png'] = (build_image(many, slots=200), many)
    raw = record(0x40, pattern(65536, 12), subtag=1, revision=1)
    f['aliased-raw'] = (aliased_image(raw['data'], 1, 3000, tag=0x40, revision=1), [raw])
    aff = [record(0x01, ir_record(4, 3, 6), subtag=2), record(0x30, pattern(10, 11))]
    f['aff'] = (build_image(aff, file_id=b'AFF\0', header_crc='none', record_crc='none'), aff)
    f['aff-two'] = (build_image(aff, file_id=b'AFF\0', header_crc='none', record_crc='none') * 2, aff)
    f['aff-little'] = (build_image(aff, order='<', file_id=b'AFF\0', header_crc='none', record_crc='none'), aff)
    return f


def write_fixtures(folder):
    for name, (data, records) in sorted(fixtures().items()):
        path = os.path.join(folder, name + '.fff')
        with open(path, 'wb') as out:
            out.write(data)
        print('fixture', name, path)
        for r in records:
            print('record', r['tag'], r['subtag'], r['revision'], len(r['data']), zlib.crc32(r['data']))


# --- Checking the C++ writer's output --------------------------------------------------------

def check(path):
    with open(path, 'rb') as f:
        data = f.read()
    errors = []
    position = 0
    while position < len(data):
        if len(data) - position < 64:
            errors.append('%d bytes after the last image' % (len(data) - position))
            break
        fields = struct.unpack_from('>' + HEADER, data, position)
        file_id, origin, version, index_offset, count, next_id, swap = fields[:7]
        reserved = fields[7:14]
        image_length, image_count, checksum = fields[14:]
        if file_id != b'FFF\0':
            errors.append('fileId %r' % file_id)
        if origin != b'\0' * 16:
            errors.append('origin %r' % origin)
        if index_offset != 64:
            errors.append('indexOffset %d (not big-endian 64)' % index_offset)
        if next_id != 2:
            errors.append('nextId %d' % next_id)
        if swap != 0 or any(reserved):
            errors.append('swapPattern %d reserved %r' % (swap, reserved))
        if version not in (100, 101):
            errors.append('version %d' % version)
        print('image', version, count, image_length)
        entries = [struct.unpack_from('>' + INDEX, data, position + 64 + 32 * i) for i in range(count)]
        little = little_endian_head(file_id, fields[1:16] + (0,), entries, '>')
        if checksum != zlib.crc32(little):
            errors.append('header checksum %08x, zlib says %08x' % (checksum, zlib.crc32(little)))
        expected = 64 + 32 * count
        used = True
        for e in entries:
            tag, subtag, revision, entry_id, offset, size, r1, r2, crc = e
            if tag == 0:
                used = False
                if any(e):
                    errors.append('unused slot not zero: %r' % (e,))
                continue
            if not used:
                errors.append('used slot after an unused one')
            print('record', tag, subtag, revision, offset, size)
            if entry_id != 1 or r1 or r2:
                errors.append('slot of tag %d: id %d reserved %d %d' % (tag, entry_id, r1, r2))
            if offset != expected:
                errors.append('record of tag %d at %d, expected %d' % (tag, offset, expected))
            payload = data[position + offset:position + offset + size]
            if len(payload) != size:
                errors.append('record of tag %d passes the end' % tag)
            if crc != zlib.crc32(payload):
                errors.append('record of tag %d: checksum %08x, zlib says %08x' % (tag, crc, zlib.crc32(payload)))
            padding = data[position + offset + size:position + offset + ((size + 3) & ~3)]
            if padding.strip(b'\0'):
                errors.append('record of tag %d: padding not zero' % tag)
            expected = offset + ((size + 3) & ~3)
        if image_length != expected:
            errors.append('imageLength %d, records end at %d' % (image_length, expected))
        if image_length == 0:
            break
        position += image_length
    for e in errors:
        print('error', e)


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == 'fixtures':
        write_fixtures(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == 'check':
        check(sys.argv[2])
    else:
        sys.exit(__doc__)
