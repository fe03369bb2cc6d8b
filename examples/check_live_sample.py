#!/usr/bin/env python3
"""Runs the live sample and checks what it prints and saves, independently of the C++ code.

    check_live_sample.py SAMPLE FOLDER

- Discovery prints the two emulated cameras: "C++ EmulatorId:" with a number from 1 to 1000,
  and "EMULATED KESTRO".
- The camera information is the emulator's; the camera is ready.
- 30 frames arrive with consecutive frame ids.
- The saved radiometric JPEG's temperatures: the embedded FFF is taken out of the JPEG's
  application segments, its counts and basic data are read with struct and converted with the
  python conversion oracle (tests/legacy/systemimage/oracles). The printed centre, minimum and
  maximum must be within one count of the conversion plus the printed rounding, and the
  minimum and maximum must lie where the counts have them.
- djpeg decodes the picture.
- A malformed command line ends with status 2 and one line on standard error.
"""
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'core', 'formats'))
import pixel_temperatures as frames  # noqa: E402  (reads records with struct, converts with the oracle)

import struct  # noqa: E402

FRAMES = 30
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
    counts = struct.unpack_from('<%dH' % (width * height), ir, 32)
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

    for failure in failures:
        print('FAILED:', failure)
    print('%d failure(s)' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
