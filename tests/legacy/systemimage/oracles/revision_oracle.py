#!/usr/bin/env python3
"""Independent oracle of the basic-data record's revisions: for each revision from 102 to 116
and both byte orders it builds a stored record whose fields all hold distinct values, and the
revision-116 record in little-endian order that reading it must give.

Output, one line per case: revision order storedHex expectedHex   (order: "<" or ">")
"""
import struct

# The revision-116 layout: sub-records of (name, struct code, count) fields; a code "x" is a
# reserved tail that no description covers (never swapped); "s" is a text of count bytes.
def optics(p):
    return [(p + 'StructUsed', 'i', 1), (p + 'Descr', 's', 32), (p + 'Artn', 's', 16), (p + 'Sn', 's', 16),
            (p + 'InfMode', 'H', 1), (p + 'NRotMirr', 'H', 1), (p + 'HFoV', 'f', 1), (p + 'Transm', 'f', 1),
            (p + 'Alpha1', 'f', 1), (p + 'Beta1', 'f', 1), (p + 'Alpha2', 'f', 1), (p + 'Beta2', 'f', 1),
            (p + 'X', 'f', 1), (p + 'FovPresent', 'H', 1), (p + 'FocLenTenths', 'H', 1),
            (p + 'PhysImageHSize', 'f', 1), (p + 'HFoVOrientation', 'B', 1), (p + 'Pad8', 'B', 3),
            (p + 'Pad32', 'I', 3)]

GEOM = [(n, 'H', 1) for n in ('pixelSize', 'imageWidth', 'imageHeight', 'upperLeftX', 'upperLeftY', 'firstValidX',
                              'lastValidX', 'firstValidY', 'lastValidY', 'detectorDeep', 'detectorID', 'upSampling',
                              'frameCtr', 'minMeasRadius')] + [('stripeFields', 'B', 1), ('fraction', 'B', 1),
                                                               ('frameCtr_MSB', 'H', 1)]
OBJ = [(n, 'f', 1) for n in ('emissivity', 'objectDistance', 'ambTemp', 'atmTemp', 'extOptTemp', 'extOptTransm',
                             'estAtmTransm', 'relHum', 'convCoeff')] + [('objPad', 'i', 3)]
CAL = [('typeOfPixelValues', 'i', 1), ('unitOfPixelValues', 's', 4)] + \
      [(n, 'f', 1) for n in ('R', 'B', 'F', 'spareR', 'spareB', 'spareF', 'alpha1', 'alpha2', 'beta1', 'beta2', 'X',
                             'spareAlpha', 'spareBeta', 'TSpanMinAuto', 'TMax', 'TMin', 'TMaxClip', 'TMinClip',
                             'TMaxWarn', 'TMinWarn', 'TRed', 'TBlue', 'TSpanMin')] + \
      [('presPrec', 'h', 1)] + [(n, 'H', 1) for n in ('specAcc', 'specRept', 'calibMode', 'amendMode',
                                                      'typeOfConversion')] + \
      [(n, 'f', 1) for n in ('hypercalSP0', 'hypercalSP2', 'hypercalk1', 'hypercalk2')] + [('calTail', 'x', 4)]
INFO = [('cameraName', 's', 32), ('cameraArtn', 's', 16), ('cameraSn', 's', 16), ('cameraProgver', 's', 16),
        ('calibTitle', 's', 32), ('arcVer', 's', 8), ('arcDate', 's', 16), ('arcSign', 's', 8),
        ('countryCode', 's', 8)] + optics('lens') + optics('filt') + optics('add') + \
       [('lFuncRestrictionMask1', 'I', 1), ('lFuncRestrictionMask2', 'I', 1), ('infoPad', 'i', 8)]
ADJ = [('normOffset', 'i', 1), ('normGain', 'f', 1), ('ipixUnderflow', 'H', 1), ('ipixOverflow', 'H', 1),
       ('typeOfLcorr', 'H', 1), ('typeOfLatchMode', 'H', 1), ('L', 'f', 1), ('Obas', 'i', 1),
       ('ATSintegrationTime', 'f', 1), ('ATSintegrationTimeOffset', 'f', 1), ('ATSoffsetDL', 'f', 1),
       ('adjPad', 'i', 3)]
PRES = [('level', 'i', 1), ('span', 'i', 1), ('useHistogram', 'h', 1), ('useDDE', 'B', 1), ('levelDDE', 'B', 1),
        ('colorDistr', 'B', 32), ('presPad', 'i', 1)]
DISP = [('yxPixRatio', 'f', 1), ('zoomFactor', 'f', 1), ('xpanVal', 'h', 1), ('ypanVal', 'h', 1),
        ('flipVal', 'h', 1), ('dispTail', 'x', 14)]
IMG = [('imageTime', 'I', 1), ('imageMilliTime', 'I', 1), ('timeZoneBias', 'h', 1), ('imgPad', 'h', 1),
       ('focusPos', 'i', 1), ('tsTemp', 'f', 7), ('tsTempExt', 'f', 4), ('trigInfoType', 'H', 1), ('trigHit', 'H', 1),
       ('trigFlags', 'H', 1), ('trigPad', 'H', 1), ('trigCount', 'I', 1), ('manipulType', 'h', 1),
       ('mainpFactor', 'h', 5), ('detectorPars', 'i', 20), ('compassDeg', 'h', 1), ('pitchDeg', 'h', 1),
       ('rollDeg', 'h', 1), ('tiltDeg', 'h', 1), ('imgTail', 'x', 12)]
DISTR = [('imgName', 's', 16), ('distrLive', 'H', 1), ('distrRecalled', 'H', 1), ('curGlobalOffset', 'i', 1),
         ('curGlobalGain', 'f', 1), ('regulMethodMask', 'H', 1), ('visualImage', 'H', 1), ('focusDistance', 'f', 1),
         ('stripeHeight', 'H', 1), ('stripeStart', 'H', 1), ('imageFreq', 'H', 1), ('typePixStreamCtrlData', 'H', 1),
         ('pixStreamDataLine', 'H', 1), ('errStatus', 'h', 1), ('imageMilliFreq', 'H', 1), ('distrPad16', 'h', 1),
         ('distrPad', 'i', 3)]
EXT = []
for k in range(20):
    EXT += [('ts%02dTemp' % k, 'f', 1), ('ts%02dName' % k, 's', 16), ('ts%02dTime' % k, 'I', 1),
            ('ts%02dMilliTime' % k, 'I', 1)]
for k in range(20):
    EXT += [('dp%02dData' % k, 'f', 1), ('dp%02dName' % k, 's', 16)]
WB = [('num_wb', 'i', 1), ('wbId', 'h', 10), ('wbJ', 'f', 2), ('wbR', 'f', 10), ('wbB', 'f', 10), ('wbF', 'f', 10),
      ('wbU', 'f', 10), ('invTabLen', 'i', 1), ('invTabMethod', 'i', 1), ('OS', 'f', 10), ('T', 'f', 10),
      ('wbTail', 'x', 40)]
EPRES = [('ddeMethod', 'H', 1), ('ddeParam', 'H', 11), ('useDiff', 'H', 1), ('diffImageDelta', 'H', 1),
         ('gasDetectLowpassThres', 'H', 1), ('gasDetectEdgeThres', 'H', 1), ('gasDetectDynRange', 'H', 1),
         ('imageRot', 'H', 1), ('epPad', 'i', 3)]
LAYOUT = GEOM + OBJ + CAL + INFO + ADJ + PRES + DISP + IMG + DISTR + EXT + WB + EPRES
SIZE = {'b': 1, 'B': 1, 'h': 2, 'H': 2, 'i': 4, 'I': 4, 'f': 4}


def field_size(code, count):
    return count if code in 'sx' else SIZE[code] * count


OFFSET = {}
_o = 0
for _name, _code, _count in LAYOUT:
    OFFSET[_name] = _o
    _o += field_size(_code, _count)
assert _o == 2476, _o
assert OFFSET['ObjectParameters' if False else 'emissivity'] == 32 and OFFSET['typeOfPixelValues'] == 80
assert OFFSET['cameraName'] == 212 and OFFSET['normOffset'] == 776 and OFFSET['level'] == 824
assert OFFSET['yxPixRatio'] == 872 and OFFSET['imageTime'] == 900 and OFFSET['imgName'] == 1084
assert OFFSET['ts00Temp'] == 1148 and OFFSET['num_wb'] == 2108 and OFFSET['ddeMethod'] == 2428


def logical_record():
    """Distinct values for every field."""
    values = {}
    c = 1
    for name, code, count in LAYOUT:
        items = []
        for _ in range(1 if code in 'sx' else count):
            c += 1
            if code == 's':
                items.append(('t%d' % c).encode()[:count - 1].ljust(count, b'\0'))
            elif code == 'x':
                items.append(bytes((c * 7 + k) % 251 + 1 for k in range(count)))
            elif code == 'f':
                items.append(float(c) + 0.5)
            elif code in 'B':
                items.append(c % 250 + 1)
            elif code == 'h':
                items.append(c % 30000 + 1)
            elif code == 'H':
                items.append(c % 60000 + 1)
            else:
                items.append(c * 7 + 1)
        values[name] = items
    values['pixelSize'] = [2]       # low byte 2 little-endian, 0 big-endian
    values['errStatus'] = [1]       # read back as 0
    values['visualImage'] = [5]     # read back as 0
    return values


def pack(values, order):
    out = bytearray()
    for name, code, count in LAYOUT:
        if code in 'sx':
            out += values[name][0]
        else:
            out += struct.pack(order + code * count, *values[name])
    return bytes(out)


def zero_from(values, first):
    for name, code, count in LAYOUT:
        if OFFSET[name] >= first:
            values[name] = [bytes(count)] if code in 'sx' else [0] * count


def zero_fields(values, names):
    for name, code, count in LAYOUT:
        if name in names:
            values[name] = [bytes(count)] if code in 'sx' else [0] * count


def apply_steps(v, rev):
    def step(k, changes):
        if rev <= k:
            for name, value in changes.items():
                v[name] = [value]
    step(107, {'convCoeff': 0.0})
    step(108, {'stripeFields': 0})
    step(109, {'lensPhysImageHSize': 0.0, 'filtPhysImageHSize': 0.0, 'addPhysImageHSize': 0.0})
    step(110, {'useDiff': 0, 'diffImageDelta': 0, 'gasDetectLowpassThres': 0, 'gasDetectEdgeThres': 0,
               'gasDetectDynRange': 0})
    step(111, {'typeOfConversion': 0})
    step(112, {'compassDeg': -1, 'pitchDeg': 0, 'rollDeg': 0})
    step(113, {'tiltDeg': 0})
    step(114, {'imageRot': 0})
    step(115, {'lensHFoVOrientation': 0, 'filtHFoVOrientation': 0, 'addHFoVOrientation': 0})
    step(105, {'imageMilliFreq': 0})
    step(104, {'timeZoneBias': 0})


def sub_bytes(values, names, order):
    out = bytearray()
    for name, code, count in LAYOUT:
        if name in names:
            out += values[name][0] if code in 'sx' else struct.pack(order + code * count, *values[name])
    return bytes(out)


def stored_103(values, order):
    """The revision-103 layout, 1988 bytes."""
    head = pack(values, order)[:900]
    filler = bytes((k * 13 + 5) % 251 + 1 for k in range(1988))
    rec = bytearray(filler)
    rec[0:900] = head
    rec[900:908] = sub_bytes(values, ('imageTime', 'imageMilliTime'), order)
    rec[912:916] = sub_bytes(values, ('focusPos',), order)
    sensor_names = [n for n, _, _ in EXT if n.startswith('ts')]
    rec[916:1476] = sub_bytes(values, sensor_names, order)
    rec[1476:1482] = sub_bytes(values, ('trigInfoType', 'trigHit', 'trigFlags'), order)
    rec[1484:1488] = sub_bytes(values, ('trigCount',), order)
    rec[1488:1500] = sub_bytes(values, ('manipulType', 'mainpFactor'), order)
    rec[1500:1580] = sub_bytes(values, ('detectorPars',), order)
    rec[1924:1988] = sub_bytes(values, [n for n, _, _ in DISTR], order)
    return bytes(rec)


def case(rev, order):
    logical = logical_record()
    stored_full = pack(logical, order)
    expected = {k: list(v) for k, v in logical.items()}
    if rev == 102:
        stored = stored_full[:1148]
        zero_from(expected, 1148)
        temps = logical['tsTemp'] + logical['tsTempExt']
        for k in range(11):
            expected['ts%02dTemp' % k] = [temps[k]]
            name = b'legacy (int)' if k < 7 else b'legacy (ext)'
            expected['ts%02dName' % k] = [name.ljust(16, b'\0')]
        for k in range(20):
            expected['dp%02dData' % k] = [float(logical['detectorPars'][k])]
            expected['dp%02dName' % k] = [b'legacy'.ljust(16, b'\0')]
    elif rev == 103:
        stored = stored_103(logical, order)
        keep = ('imageTime', 'imageMilliTime', 'focusPos', 'trigInfoType', 'trigHit', 'trigFlags', 'trigCount',
                'manipulType', 'mainpFactor', 'detectorPars')
        zero_fields(expected, [n for n, _, _ in IMG if n not in keep])
        zero_fields(expected, [n for n, _, _ in EXT if n.startswith('dp')])
        zero_from(expected, 2108)
    elif rev in (104, 105, 106):
        stored = stored_full[:2428]
        zero_from(expected, 2428)
    else:
        stored = stored_full
    if rev < 116:
        apply_steps(expected, rev)
    expected['errStatus'] = [0]
    expected['visualImage'] = [0]
    # The reserved tails that no description covers keep their stored bytes in either order.
    return stored, pack(expected, '<')


def main():
    for rev in range(102, 117):
        for order in '<>':
            stored, expected = case(rev, order)
            print(rev, order, stored.hex(), expected.hex())


if __name__ == '__main__':
    main()
