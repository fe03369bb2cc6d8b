#!/usr/bin/python3
"""What an ordinary reader and writer of JPEG, EXIF and PNG (Pillow) makes of our files, and files
it writes for our readers. Run with Debian's python3, which has Pillow.

    pilcheck.py read FILE      prints what Pillow reads from a JPEG's EXIF, one "KEY VALUE" a line
    pilcheck.py write FILE     writes a JPEG with standard EXIF and GPS tags
    pilcheck.py pngs DIR       writes a PNG of every colour mode Pillow writes, with the 8-bit RGB
                               bytes a reader must deliver: "png NAME FILE RGBFILE"
"""
import io
import os
import sys

from PIL import ExifTags, Image, TiffImagePlugin


def rational(value):
    return '%d/%d' % (value.numerator, value.denominator)


def read(path):
    image = Image.open(path)
    image.load()
    print('size', '%dx%d' % image.size)
    exif = image.getexif()
    for key, tag in (('make', 0x010F), ('model', 0x0110), ('software', 0x0131), ('orientation', 0x0112),
                     ('datetime', 0x0132), ('description', 0x010E)):
        if tag in exif:
            print(key, str(exif[tag]).replace(' ', '_'))
    sub = exif.get_ifd(ExifTags.IFD.Exif)
    print('exif-ifd', 'yes' if sub else 'no')
    for key, tag in (('exposure', 0x829A), ('distance', 0x9206), ('focal', 0x920A), ('zoom-ratio', 0xA404)):
        if tag in sub:
            print(key, rational(sub[tag]))
    for key, tag in (('width', 0xA002), ('height', 0xA003), ('unique-id', 0xA420)):
        if tag in sub:
            print(key, sub[tag])
    gps = exif.get_ifd(ExifTags.IFD.GPSInfo)
    print('gps', 'yes' if gps else 'no')
    for key, tag in (('latitude', 2), ('longitude', 4), ('time', 7)):
        if tag in gps:
            print(key, ' '.join(rational(v) for v in gps[tag]))
    for key, tag in (('latitude-ref', 1), ('longitude-ref', 3), ('satellites', 8), ('map-datum', 18)):
        if tag in gps:
            print(key, gps[tag])
    if 6 in gps:
        print('altitude', rational(gps[6]))
    # The thumbnail: IFD1's JPEGInterchangeFormat, relative to the TIFF block.
    raw = image.info.get('exif', b'')
    ifd1 = exif.get_ifd(ExifTags.IFD.IFD1)
    if 0x0201 in ifd1 and 0x0202 in ifd1:
        start = 6 + ifd1[0x0201]
        thumbnail = Image.open(io.BytesIO(raw[start:start + ifd1[0x0202]]))
        thumbnail.load()
        print('thumbnail', '%dx%d' % thumbnail.size, thumbnail.mode)


def write(path):
    image = Image.new('RGB', (64, 48))
    image.putdata([((x * 4) & 255, (y * 5) & 255, 128) for y in range(48) for x in range(64)])
    exif = Image.Exif()
    exif[0x0110] = 'PilCam 2'
    exif[0x0112] = 8
    exif[0x0132] = '2022:11:12 13:14:15'
    exif[0x010E] = 'a Pillow picture'
    R = TiffImagePlugin.IFDRational
    # Sub-IFDs are given as dictionaries under their pointer tags.
    exif[0x8769] = {0x829A: R(1, 250), 0x9206: R(375, 100), 0x920A: R(50, 1), 0xA404: R(3, 2),
                    0xA420: '00112233445566778899AABBCCDDEEFF'}
    exif[0x8825] = {1: 'S', 2: (R(33, 1), R(45, 1), R(0, 1)), 3: 'E', 4: (R(151, 1), R(12, 1), R(36, 1)),
                    6: R(42, 1), 7: (R(7, 1), R(8, 1), R(9, 1)), 18: 'WGS-84'}
    image.save(path, quality=90, exif=exif)


def pngs(folder):
    width, height = 11, 7
    base = Image.new('RGB', (width, height))
    base.putdata([((x * 23) & 255, (y * 41) & 255, (x * y * 9) & 255) for y in range(height) for x in range(width)])
    cases = {
        'mode-1': base.convert('1'),
        'mode-L': base.convert('L'),
        'mode-LA': base.convert('LA'),
        'mode-P': base.convert('P', palette=Image.ADAPTIVE, colors=16),
        'mode-RGB': base,
        'mode-RGBA': base.convert('RGBA'),
    }
    transparent = base.convert('P', palette=Image.ADAPTIVE, colors=16)
    transparent.info['transparency'] = 3
    cases['mode-P-transparency'] = transparent
    for name, image in sorted(cases.items()):
        path = os.path.join(folder, name + '.png')
        image.save(path)
        expected = image.convert('RGB').tobytes()
        emit(name, path, expected)
    # 16-bit grey: a reader keeps the high byte of each sample.
    grey16 = Image.new('I;16', (width, height))
    values = [(x * 5000 + y * 700) & 0xFFFF for y in range(height) for x in range(width)]
    grey16.putdata(values)
    path = os.path.join(folder, 'mode-I16.png')
    grey16.save(path)
    emit('mode-I16', path, bytes(b for v in values for b in [v >> 8] * 3))


def emit(name, path, rgb):
    rgb_path = path[:-4] + '.rgb'
    with open(rgb_path, 'wb') as f:
        f.write(rgb)
    print('png', name, path, rgb_path)


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == 'read':
        read(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == 'write':
        write(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == 'pngs':
        pngs(sys.argv[2])
    else:
        sys.exit(__doc__)
