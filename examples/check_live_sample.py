#!/usr/bin/env python3
"""Runs the live sample and checks what it prints and saves, independently of the C++ code.

    check_live_sample.py SAMPLE FOLDER

- Discovery prints the two emulated cameras: "C++ EmulatorId:" with a number from 1 to 1000,
  and "EMULATED KESTRO".
- The camera information is the emulator's; the camera is ready.
- 30 frames arrive with consecutive frame ids.
- The saved radiometric JPEG's temperatures: the embedded FFF is taken out of the JPEG's
  application segments, its counts (raw, or a PNG stream that Pillow decodes) and basic data
  are read with struct and converted with the
  python conversion oracle (tests/legacy/systemimage/oracles). The printed centre, minimum and
  maximum must be within one count of the conversion plus the printed rounding, and the
  minimum and maximum must lie where the counts have them.
- djpeg decodes the picture.
- The picture shows the frame: opened with Pillow, it has the frame's size, and its pixels at
  the frame's hottest and coldest points (the first extreme counts in row order) differ along
  the built-in palette's direction (the grey ramp "bw", from its first colour to its last, as
  core/image/palettes/gen_builtin_palettes.py makes it) by at least a quarter of the span
  between the palette's ends. The printed colour range spans the frame's counts.
- A malformed command line ends with status 2 and one line on standard error.
- One frame is "received 1 frame"; an --out that names a file ends with status 1 and one line
  naming the folder and the system's reason.
"""
import io
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'core', 'formats'))
import pixel_temperatures as frames  # noqa: E402  (reads records with struct, converts with the oracle)
sys.path.insert(0, os.path.join(HERE, '..', 'core', 'image', 'palettes'))
import gen_builtin_palettes as palettes  # noqa: E402  (the built-in colour lists, as generated)

from PIL import Image  # noqa: E402

import struct  # noqa: E402

FRAMES = 30
# Subtags of the FFF pixel record: raw (as the live-frame builders and as the header lays them
# out) and a PNG stream.
RAW_PIXELS = (0, 2)
PNG_PIXELS = 3
K0 = 273.15

failures = []


def expect(condition, text):
    if not condition:
        failures.append(text)


def run(sample, args):
    done = subprocess.run([sample] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    return done.returncode, done.stdout.decode('utf-8', 'replace'), done.stderr.decode('utf-8', 'replace')


def line(out, pattern, name):
    found = re.search(pattern, out, re.MULTILINE)
    if found is None:
        failures.append('no %s line in:\n%s' % (name, out))
    return found


NUMBER = r'(-?[0-9]+\.[0-9]+)'


def check_cameras(out):
    found = line(out, r'^found: .*device id "C\+\+ EmulatorId:([0-9]+)", CameraType::generic$', 'generic camera')
    if found:
        expect(1 <= int(found.group(1)) <= 1000, 'emulator id %s outside 1 to 1000' % found.group(1))
    line(out, r'^found: .*device id "EMULATED KESTRO", CameraType::kestro$', 'Kestro camera')
    line(out, r'^camera information: model "FFF Emulator", name "Simple Emulator", serial number "Unknown", '
              r'resolution 320 x 240$', 'camera information')
    line(out, r'^camera state: ready$', 'camera state')
    found = line(out, r'^battery: ([0-9]+) %$', 'battery')
    if found:
        expect(45 <= int(found.group(1)) <= 55, 'battery %s %% outside 45 to 55' % found.group(1))
    line(out, r'^palette: Iron$', 'palette')


def check_frames(out):
    ids = [int(v) for v in re.findall(r'^frame [0-9]+: id ([0-9]+)$', out, re.MULTILINE)]
    expect(len(ids) == FRAMES, '%d frame lines, not %d' % (len(ids), FRAMES))
    expect(all(b == a + 1 for a, b in zip(ids, ids[1:])), 'frame ids not consecutive: %s' % ids)
    line(out, r'^received %d frames$' % FRAMES, 'received')


def picture_records(jpeg):
    """The counts (a list of rows) and the converter of the JPEG's embedded FFF."""
    with open(jpeg, 'rb') as source:
        data = source.read()
    records = frames.first_image_records(frames.embedded_fff(data))
    subtag, ir = records[0x01]
    order = '>' if ir[0] == 0 else '<'
    width, height = struct.unpack_from(order + 'HH', ir, 2)
    pixels = ir[32:]
    if subtag == PNG_PIXELS:
        # A PNG stream of the record's pixel bytes: its 16-bit grey samples, read in PNG's byte
        # order, give those bytes back.
        with Image.open(io.BytesIO(pixels)) as png:
            expect(png.size == (width, height), 'the PNG pixels are %s, the record says %s'
                   % (png.size, (width, height)))
            pixels = png.tobytes('raw', 'I;16B')
    else:
        expect(subtag in RAW_PIXELS, 'the IR record has subtag %d, neither raw nor PNG' % subtag)
    counts = struct.unpack_from('<%dH' % (width * height), pixels, 0)
    rows = [counts[y * width:(y + 1) * width] for y in range(height)]
    return rows, frames.converter(records[0x20][1])


def check_temperature(name, printed, count, conv):
    kelvin = conv.img_to_temp(count)[0]
    step = abs(conv.img_to_temp(count + 1)[0] - kelvin)
    expect(abs(printed - (kelvin - K0)) <= step + 0.005,
           '%s: printed %.2f degC, the oracle gives %.3f degC for count %d' % (name, printed, kelvin - K0, count))


def check_picture(out, folder):
    jpeg = os.path.join(folder, 'live.jpg')
    if line(out, r'^saved radiometric JPEG: %s$' % re.escape(jpeg), 'saved JPEG') is None or not os.path.exists(jpeg):
        return
    rows, conv = picture_records(jpeg)
    height, width = len(rows), len(rows[0])
    expect((width, height) == (320, 240), 'the embedded image is %d x %d' % (width, height))
    line(out, r'^last frame: 320 x 240 infrared pixels$', 'last frame')
    found = line(out, r'^centre \(([0-9]+), ([0-9]+)\): %s °C$' % NUMBER, 'centre')
    if found:
        x, y = int(found.group(1)), int(found.group(2))
        expect((x, y) == (width // 2, height // 2), 'centre at %s' % ((x, y),))
        check_temperature('centre', float(found.group(3)), rows[y][x], conv)
    flat = [c for row in rows for c in row]
    for name, extreme in (('minimum', min(flat)), ('maximum', max(flat))):
        found = line(out, r'^%s: %s °C at \(([0-9]+), ([0-9]+)\)$' % (name, NUMBER), name)
        if found:
            x, y = int(found.group(2)), int(found.group(3))
            expect(0 <= x < width and 0 <= y < height and rows[y][x] == extreme,
                   '%s at %s does not hold the extreme count %d' % (name, (x, y), extreme))
            check_temperature(name, float(found.group(1)), extreme, conv)
    decoded = subprocess.run(['djpeg', '-pnm', jpeg], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    expect(decoded.returncode == 0 and decoded.stdout.startswith(b'P6'),
           'djpeg cannot decode the picture: %s' % decoded.stderr.decode('utf-8', 'replace'))
    check_colours(out, jpeg, rows)


def studio_rgb(entry):
    """An entry of a palette list, (Y, Cr, Cb) in BT.601 studio range, as full-range RGB."""
    y, cr, cb = (float(v) for v in entry)
    y, cb, cr = (y - 16.0) * 255.0 / 219.0, (cb - 128.0) * 255.0 / 224.0, (cr - 128.0) * 255.0 / 224.0
    return (y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb)


def first_at(rows, value):
    for y, row in enumerate(rows):
        if value in row:
            return row.index(value), y
    return None


def check_colours(out, jpeg, rows):
    """The picture shows the frame in the built-in palette, coldest to hottest."""
    with Image.open(jpeg) as opened:
        picture = opened.convert('RGB')
    height, width = len(rows), len(rows[0])
    expect(picture.size == (width, height), 'the picture is %s, the frame %s' % (picture.size, (width, height)))
    if picture.size != (width, height):
        return
    flat = [c for row in rows for c in row]
    coldest, hottest = first_at(rows, min(flat)), first_at(rows, max(flat))
    grey = palettes.bw()
    first, last = studio_rgb(grey[0]), studio_rgb(grey[-1])
    direction = [b - a for a, b in zip(first, last)]
    span = sum(d * d for d in direction)
    cold, hot = picture.getpixel(coldest), picture.getpixel(hottest)
    along = sum((h - c) * d for h, c, d in zip(hot, cold, direction)) / span
    expect(along >= 0.25, 'the hottest point %s is %s, the coldest %s is %s: %.3f of the palette\'s span '
           'along its direction, not at least 0.25' % (hottest, hot, coldest, cold, along))
    found = line(out, r'^coloured with palette "default" from %s °C to %s °C \(signal ([0-9]+) to ([0-9]+)\)$'
                 % (NUMBER, NUMBER), 'coloured')
    if found:
        # The automatic scale may reach beyond the frame's extremes, but it spans them.
        low, high = int(found.group(3)), int(found.group(4))
        expect(low <= min(flat) and max(flat) <= high,
               'the colour range %d to %d does not span the frame\'s counts %d to %d'
               % (low, high, min(flat), max(flat)))


def check_refused(sample, args):
    status, out, err = run(sample, args)
    expect(status == 2 and len(err.strip().splitlines()) == 1 and err.startswith('calvora-live-sample: '),
           '%s: status %d, standard error %r' % (args, status, err))


def main():
    sample, folder = sys.argv[1], sys.argv[2]
    shutil.rmtree(folder, ignore_errors=True)
    status, out, err = run(sample, ['--frames', str(FRAMES), '--out', folder])
    expect(status == 0 and err == '', 'the live sample ended with status %d: %s' % (status, err))
    check_cameras(out)
    check_frames(out)
    check_picture(out, folder)
    line(out, r'^disconnected$', 'disconnected')
    for args in (['--frames', '0'], ['--frames', '3x'], ['--frames'], ['--colour']):
        check_refused(sample, args)

    # One frame is counted in the singular.
    status, out, err = run(sample, ['--frames', '1', '--out', os.path.join(folder, 'one')])
    expect(status == 0 and err == '', 'one frame: status %d: %s' % (status, err))
    line(out, r'^received 1 frame$', 'one frame received')
    # An --out that names a file: one line with the folder and the system's reason, before any camera.
    taken = os.path.join(folder, 'taken')
    open(taken, 'w').close()
    status, out, err = run(sample, ['--out', taken])
    expect(status == 1 and err == 'calvora-live-sample: cannot make the folder %s: file exists\n' % taken
           and out == '', 'an --out that names a file: status %d, output %r, standard error %r' % (status, out, err))

    for failure in failures:
        print('FAILED:', failure)
    print('%d failure(s)' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
