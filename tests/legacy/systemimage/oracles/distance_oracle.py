#!/usr/bin/env python3
"""Independent oracle of the distance-information record (revision 256): an 8-byte header
(endianTest 1, firstDiSourceOffset 8, diSourceDefHdrSize 12, 0), then blocks of a 12-byte header
(nextDiSourceOffset, typeDepFormatRev, typeDepDataSize, diSourceType, diSourceId, 0) and their
type-dependent data: a scalar (f32 value, i16 x, i16 y, u16 valid, u16 validRadius) or a map
(i16 x, i16 y, u16 heightPx, widthPx, heightNbr, widthNbr, valid, 0, then the f32 values).

Output, one line per case: name hex
"""
import struct


def scalar(order, value, x, y, valid, radius):
    return struct.pack(order + 'fhhHH', value, x, y, valid, radius)


def map_data(order, x, y, height_px, width_px, height_nbr, width_nbr, valid, values):
    assert len(values) == height_nbr * width_nbr
    return struct.pack(order + 'hhHHHHHH', x, y, height_px, width_px, height_nbr, width_nbr, valid, 0) + \
        struct.pack(order + '%df' % len(values), *values)


def record(order, blocks):
    """blocks: (type, id, format revision, type-dependent bytes); the last block's next offset is 0."""
    out = struct.pack(order + 'HHHH', 1, 8, 12, 0)
    for index, (kind, ident, revision, data) in enumerate(blocks):
        following = 0 if index == len(blocks) - 1 else 12 + len(data)
        out += struct.pack(order + 'HHHHHH', following, revision, len(data), kind, ident, 0) + data
    return out


MAP_VALUES = [0.5 * i + 1.0 for i in range(12)]

cases = {}
# Only scalar source 2 active: 8 + 12 + 12 bytes.
cases['scalar2'] = record('<', [(0, 2, 256, scalar('<', 2.5, 10, -20, 1, 3))])
# A 3 x 4 map: a block of 12 + 16 + 48 bytes whose typeDepDataSize is 64, after a scalar.
cases['scalar1_map34'] = record('<', [(0, 1, 256, scalar('<', 7.25, 1, 2, 1, 4)),
                                      (1, 1, 256, map_data('<', 3, 4, 30, 40, 3, 4, 1, MAP_VALUES))])
# More scalars than a part holds (two): the third has no source to land in.
cases['three_scalars'] = record('<', [(0, 1, 256, scalar('<', 1.5, 1, 1, 1, 2)), (0, 2, 256, scalar('<', 2.5, 2, 2, 1, 2)),
                                      (0, 3, 256, scalar('<', 3.5, 3, 3, 1, 2))])
cases['map34_alone'] = record('<', [(1, 1, 256, map_data('<', 3, 4, 30, 40, 3, 4, 1, MAP_VALUES))])

# A big-endian record naming scalar ids 5, 6 and 7 and a map: with two scalars allowed, the
# part fills scalars 1 and 2 in record order and drops the third.
cases['big_endian_in'] = record('>', [(0, 5, 256, scalar('>', 12.5, 100, 200, 1, 7)),
                                      (0, 6, 256, scalar('>', 3.75, -5, 6, 0, 8)),
                                      (0, 7, 256, scalar('>', 99.0, 1, 1, 1, 1)),
                                      (1, 9, 0x0102, map_data('>', -3, 4, 30, 40, 3, 4, 2, MAP_VALUES))])
cases['big_endian_out'] = record('<', [(0, 1, 256, scalar('<', 12.5, 100, 200, 1, 7)),
                                       (0, 2, 256, scalar('<', 3.75, -5, 6, 0, 8)),
                                       (1, 1, 256, map_data('<', -3, 4, 30, 40, 3, 4, 2, MAP_VALUES))])

# Blocks the part does not know (a kind 7 and a scalar of data revision 0x0200) from a host-order
# record come back unchanged after the part's own blocks.
foreign_kind = (7, 33, 0x0100, bytes([1, 2, 3, 4, 5, 6]))
foreign_revision = (0, 44, 0x0200, bytes(range(20, 40)))
cases['foreign_in'] = record('<', [foreign_kind, (0, 9, 256, scalar('<', 4.0, 5, 6, 1, 2)), foreign_revision])
cases['foreign_out'] = record('<', [(0, 1, 256, scalar('<', 4.0, 5, 6, 1, 2)), foreign_kind, foreign_revision])
cases['foreign_swapped_in'] = record('>', [(0, 9, 256, scalar('>', 4.0, 5, 6, 1, 2)), foreign_kind])
cases['foreign_swapped_out'] = record('<', [(0, 1, 256, scalar('<', 4.0, 5, 6, 1, 2))])

for name, data in cases.items():
    print(name, data.hex())
