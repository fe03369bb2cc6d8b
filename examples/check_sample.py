#!/usr/bin/env python3
"""Runs the sample program and checks it against the scene it makes, independently of the C++ code.

    check_sample.py SAMPLE FOLDER

- The temperatures it prints (centre, chosen pixel, spot, box minimum, maximum and average) are
  the scene's within the conversion's round trip: one count of the radiometric conversion, as
  the python oracle of the conversion (tests/legacy/systemimage/oracles) reckons it for the
  scene's object parameters, plus the printed rounding.
- The object parameters it reads back are the ones the scene states; the box's extremes lie
  where the scene has them.
- The PNG decodes with libpng (through ctypes) to the stated size, and its colours at the disc
  and the background are the built-in grey palette's colours for those signals on the printed
  scale (within one step of the integer slot choice).
- Opening the saved FFF as a file argument gives the same readings.
- Files it cannot use (missing, a folder, empty, text named .jpg, a plain JPEG without its
  radiometric segments, a radiometric JPEG and an FFF cut short) each end with status 1 and one
  line on standard error, "calvora-sample: cannot open FILE: " and what is wrong with it, with
  nothing written; so do an --out that names a file and a picture that cannot be written.
- A pixel outside the image (the scene's, or a file's) ends with status 2 and one line before
  anything is written.
- A picture that would replace the input file (`--out D D/photo.png`, however the path is spelt)
  is refused with status 1 and one line, and the input stays as it was.
- A file whose colour scale (level and span of the basic data) lies at the edge of 32 bits is
  coloured without overflow (the sanitizers watch the run): the printed signal range lies in
  0 to 65535 and runs upwards.
"""
import ctypes
import ctypes.util
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'legacy', 'systemimage', 'oracles'))
import conversion_oracle as oracle  # noqa: E402

f32 = oracle.f32
K0 = float(f32(273.15))

# The scene, as the sample describes it.
WIDTH, HEIGHT = 640, 480
BACKGROUND_C, DISC_C = 20.0, 60.0
DISC_X, DISC_Y, DISC_R = 320, 240, 80
STRIP_TOP, STRIP_BOTTOM = 400, 459
STRIP_LEFT_C, STRIP_STEP_C = 10.0, 0.125
SCALE_LOW_C, SCALE_HIGH_C = 10.0, 70.0
EMISSIVITY, DISTANCE, REFLECTED_C, ATMOSPHERE_C, HUMIDITY = 0.92, 3.5, 22.0, 18.0, 0.45
PIXEL = (240, 430)
BOX = (160, 120, 320, 240)

# The built-in grey palette ("default", that is "bw"): 224 entries, Y from 16 to 235, where
# entries 28 and 29, 84 and 85, 140 and 141, 196 and 197 repeat a value.
PALETTE = [16 + i - sum(1 for v in (28, 84, 140, 196) if v < i) for i in range(224)]

failures = []


def expect(condition, text):
    if not condition:
        failures.append(text)


def scene_c(x, y):
    if STRIP_TOP <= y <= STRIP_BOTTOM:
        return STRIP_LEFT_C + STRIP_STEP_C * x
    return DISC_C if (x - DISC_X) ** 2 + (y - DISC_Y) ** 2 <= DISC_R ** 2 else BACKGROUND_C


def converter():
    """The oracle's converter with the scene's object parameters and the default calibration."""
    obj = dict(emissivity=f32(EMISSIVITY), objectDistance=f32(DISTANCE), ambTemp=f32(REFLECTED_C + K0),
               atmTemp=f32(ATMOSPHERE_C + K0), extOptTemp=f32(293.15), extOptTransm=f32(1.0),
               estAtmTransm=f32(0.0), relHum=f32(HUMIDITY))
    cal = dict(R=f32(184300.0), B=f32(1436.5), F=f32(1.0), alpha1=f32(0.006569), alpha2=f32(0.01262),
               beta1=f32(-0.002276), beta2=f32(-0.006677), X=f32(1.9), TMaxClip=f32(453.15),
               TMinClip=f32(223.15), TMaxWarn=f32(423.15), TMinWarn=f32(228.15), conv=0, sp0=0.0, sp2=0.0,
               k1=0.0, k2=0.0)
    adj = dict(lcorr=0, gain=f32(1.0), offset=-23000, L=0.0, Obas=0, ats=0.0, atsOff=0.0, dl=0.0,
               ipixUnderflow=4, ipixOverflow=65535)
    return oracle.Conv(adj, obj, cal, dict(lensTransm=0.0))


CONV = converter()


def count_of(celsius):
    return CONV.temp_to_img(celsius + K0)


def tolerance(celsius):
    """One count of the conversion at that temperature, and the printed rounding."""
    n = count_of(celsius)
    step = abs(CONV.img_to_temp(n + 1)[0] - CONV.img_to_temp(n)[0])
    return step + 0.005


def check_temperature(name, printed, celsius):
    expect(abs(printed - celsius) <= tolerance(celsius),
           '%s: printed %.2f degC, the scene has %.3f degC (tolerance %.3f)' % (name, printed, celsius,
                                                                               tolerance(celsius)))


def run(sample, args):
    done = subprocess.run([sample] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    return done.returncode, done.stdout.decode('utf-8', 'replace'), done.stderr.decode('utf-8', 'replace')


def line(out, pattern, name):
    found = re.search(pattern, out, re.MULTILINE)
    if found is None:
        failures.append('no %s line in:\n%s' % (name, out))
        return None
    return found


NUMBER = r'(-?[0-9]+\.[0-9]+)'


def check_readings(out, source):
    """The measurement lines of one run against the scene."""
    tag = ' (%s)' % source
    found = line(out, r'^object parameters: emissivity %s, distance %s m, reflected %s °C, atmosphere %s °C, '
                      r'humidity ([0-9]+) %%$' % (NUMBER, NUMBER, NUMBER, NUMBER), 'object parameters')
    if found:
        got = [float(v) for v in found.groups()]
        want = [EMISSIVITY, DISTANCE, REFLECTED_C, ATMOSPHERE_C, HUMIDITY * 100]
        expect(all(abs(a - b) <= 0.006 for a, b in zip(got, want)), 'object parameters%s: %s' % (tag, got))
    found = line(out, r'^centre \(([0-9]+), ([0-9]+)\): %s °C$' % NUMBER, 'centre')
    if found:
        x, y = int(found.group(1)), int(found.group(2))
        expect((x, y) == (WIDTH // 2, HEIGHT // 2), 'centre%s at %s' % (tag, (x, y)))
        check_temperature('centre' + tag, float(found.group(3)), scene_c(x, y))
    found = line(out, r'^pixel \(([0-9]+), ([0-9]+)\): %s °C$' % NUMBER, 'pixel')
    if found:
        x, y = int(found.group(1)), int(found.group(2))
        expect((x, y) == PIXEL, 'pixel%s at %s' % (tag, (x, y)))
        check_temperature('pixel' + tag, float(found.group(3)), scene_c(x, y))
    found = line(out, r'^spot 1 at \(([0-9]+), ([0-9]+)\): %s °C$' % NUMBER, 'spot')
    if found:
        x, y = int(found.group(1)), int(found.group(2))
        expect((x, y) == (DISC_X, DISC_Y), 'spot%s at %s' % (tag, (x, y)))
        check_temperature('spot' + tag, float(found.group(3)), scene_c(x, y))
    found = line(out, r'^box 1 at \(([0-9]+), ([0-9]+)\) ([0-9]+) x ([0-9]+): min %s °C at \(([0-9]+), ([0-9]+)\), '
                      r'max %s °C at \(([0-9]+), ([0-9]+)\), average %s °C$' % (NUMBER, NUMBER, NUMBER), 'box')
    if found:
        g = found.groups()
        box = tuple(int(v) for v in g[0:4])
        expect(box == BOX, 'box%s is %s' % (tag, box))
        bx, by, bw, bh = BOX
        inside = [(x, y) for y in range(by, by + bh) for x in range(bx, bx + bw)]
        coldest = min(scene_c(x, y) for x, y in inside)
        warmest = max(scene_c(x, y) for x, y in inside)
        check_temperature('box minimum' + tag, float(g[4]), coldest)
        check_temperature('box maximum' + tag, float(g[7]), warmest)
        for name, at, want in (('minimum', (int(g[5]), int(g[6])), coldest),
                               ('maximum', (int(g[8]), int(g[9])), warmest)):
            expect(at in set(inside) and scene_c(*at) == want,
                   'box %s%s at %s, where the scene has %.2f degC' % (name, tag, at, scene_c(*at)))
        average = sum(scene_c(x, y) for x, y in inside) / len(inside)
        check_temperature('box average' + tag, float(g[10]), average)
    return line(out, r'^coloured with palette "default" from %s °C to %s °C \(signal ([0-9]+) to ([0-9]+)\)$'
                % (NUMBER, NUMBER), 'colour scale')


class PngImage(ctypes.Structure):
    """libpng's simplified-API control structure (png_image)."""
    _fields_ = [('opaque', ctypes.c_void_p), ('version', ctypes.c_uint32), ('width', ctypes.c_uint32),
                ('height', ctypes.c_uint32), ('format', ctypes.c_uint32), ('flags', ctypes.c_uint32),
                ('colormap_entries', ctypes.c_uint32), ('warning_or_error', ctypes.c_uint32),
                ('message', ctypes.c_char * 64)]


def read_png(path):
    """Width, height and 8-bit RGB bytes, decoded by libpng; None when it refuses the file."""
    libpng = ctypes.CDLL(ctypes.util.find_library('png16') or 'libpng16.so.16')
    image = PngImage()
    image.version = 1  # PNG_IMAGE_VERSION
    if not libpng.png_image_begin_read_from_file(ctypes.byref(image), path.encode()):
        return None
    image.format = 2  # PNG_FORMAT_RGB
    pixels = ctypes.create_string_buffer(image.width * image.height * 3)
    if not libpng.png_image_finish_read(ctypes.byref(image), None, pixels, 0, None):
        libpng.png_image_free(ctypes.byref(image))
        return None
    return image.width, image.height, pixels.raw


def expected_rgb(celsius, low, high):
    """The palette's colour for a temperature on the scale low..high (counts), as RGB."""
    r = count_of(celsius)
    n = len(PALETTE)
    if not low <= r <= high:
        raise ValueError('the scene temperature %.2f lies outside the scale' % celsius)
    slot = (r - low) * (n - 1) // (high - low)  # evenly over the scale's signals
    value = PALETTE[slot]  # the picture carries the palette's Y as full-range luma; grey: Cb = Cr = 128
    return value, value, value


def check_picture(out, scale, folder, stem, source):
    tag = ' (%s)' % source
    path = os.path.join(folder, stem + '.png')
    found = line(out, r'^saved PNG: (.*) \(([0-9]+) x ([0-9]+)\)$', 'PNG')
    if found:
        expect(found.group(1) == path, 'PNG%s written to %s, not %s' % (tag, found.group(1), path))
        expect((int(found.group(2)), int(found.group(3))) == (WIDTH, HEIGHT), 'PNG%s size %s' % (tag, found.groups()))
    decoded = read_png(path)
    if decoded is None:
        failures.append('libpng cannot decode %s' % path)
        return
    width, height, rgb = decoded
    expect((width, height) == (WIDTH, HEIGHT), 'PNG%s decodes to %d x %d' % (tag, width, height))
    if scale is None or (width, height) != (WIDTH, HEIGHT):
        return
    low, high = int(scale.group(3)), int(scale.group(4))
    for name, wanted in (('scale low', SCALE_LOW_C), ('scale high', SCALE_HIGH_C)):
        edge = low if name == 'scale low' else high
        expect(abs(edge - count_of(wanted)) <= 1, '%s%s: signal %d, the oracle %d' % (name, tag, edge,
                                                                                   count_of(wanted)))
    for name, (x, y) in (('disc', (DISC_X, DISC_Y)), ('disc edge', (DISC_X, DISC_Y - DISC_R + 2)),
                         ('background', (40, 40)), ('background corner', (WIDTH - 1, 0))):
        want = expected_rgb(scene_c(x, y), low, high)
        at = 3 * (y * width + x)
        got = tuple(rgb[at:at + 3])
        expect(all(abs(a - b) <= 1 for a, b in zip(got, want)),
               '%s%s at (%d, %d): RGB %s, the palette gives %s' % (name, tag, x, y, got, want))


def plain_jpeg(radiometric):
    """The JPEG without its "VREX" segments: a picture with EXIF but no radiometric data."""
    data = open(radiometric, 'rb').read()
    out, pos = bytearray(data[:2]), 2
    while data[pos + 1] != 0xDA:  # up to the start of the scan
        length = struct.unpack('>H', data[pos + 2:pos + 4])[0]
        segment = data[pos:pos + 2 + length]
        if not (data[pos + 1] == 0xE1 and segment[4:9] == b'VREX\0'):
            out += segment
        pos += 2 + length
    out += data[pos:]
    expect(len(out) < len(data), 'the saved JPEG holds no "VREX" segment')
    return bytes(out)


def check_refused(sample, folder, name, path, reason):
    """A file the sample cannot use: one line that names it once and says what is wrong."""
    refused = os.path.join(folder, 'refused')
    status, out, err = run(sample, ['--out', refused, path])
    expect(status == 1, '%s: status %d, not 1' % (name, status))
    expect(err == 'calvora-sample: cannot open %s: %s\n' % (path, reason),
           '%s: standard error %r, not the line with "%s"' % (name, err, reason))
    expect('opened' not in out, '%s: the sample reports the file opened' % name)
    expect(not os.path.exists(refused), '%s: the sample made its folder' % name)


def check_unwritable(sample, folder, fff):
    """Folders and files it cannot write: one line naming them and the system's reason."""
    taken = os.path.join(folder, 'taken')
    open(taken, 'w').close()
    blocked = os.path.join(folder, 'blocked')  # scene.jpg and scene.png are folders there
    for name in ('scene.jpg', 'scene.png'):
        os.makedirs(os.path.join(blocked, name), exist_ok=True)
    cases = (
        ('an --out that names a file', ['--out', taken], 'cannot make the folder %s: file exists' % taken),
        ('an --out below a file', ['--out', os.path.join(taken, 'sub')],
         'cannot make the folder %s: not a directory' % os.path.join(taken, 'sub')),
        ('a radiometric JPEG over a folder', ['--out', blocked],
         'cannot write %s: can\'t write file (is a directory)' % os.path.join(blocked, 'scene.jpg')),
        ('a picture over a folder', ['--out', blocked, fff],
         'cannot write %s: is a directory' % os.path.join(blocked, 'scene.png')),
    )
    for name, args, text in cases:
        status, out, err = run(sample, args)
        expect(status == 1 and err == 'calvora-sample: %s\n' % text,
               '%s: status %d, standard error %r, not %r' % (name, status, err, text))


def check_pixel_outside(sample, folder, fff):
    """A pixel outside the image is a bad command line: status 2, one line, nothing written."""
    for name, args, size in (('the scene', [], '640 x 480'), ('a file', [fff], '640 x 480')):
        for pixel in ('640,0', '0,480', '1000,1000'):
            out_folder = os.path.join(folder, 'outside')
            status, out, err = run(sample, ['--out', out_folder, '--pixel', pixel] + args)
            x, y = pixel.split(',')
            want = 'calvora-sample: pixel (%s, %s) lies outside the %s image\n' % (x, y, size)
            expect(status == 2 and err == want and out == '',
                   'pixel %s outside %s: status %d, output %r, standard error %r' % (pixel, name, status, out, err))
            expect(not os.path.exists(out_folder), 'pixel %s outside %s: the sample wrote %s' % (pixel, name,
                                                                                               out_folder))
    status, out, err = run(sample, ['--pixel', '-1,3'])
    expect(status == 2 and err.startswith('calvora-sample: --pixel takes X,Y') and out == '',
           'a negative pixel: status %d, standard error %r' % (status, err))


# The FFF container, as the checksum rules of the format state them (big-endian images, as the
# sample saves them): the header's CRC covers header and index converted to little-endian, the
# 4-byte fileId swapped with the rest.
FFF_HEADER = '4s16sIIIIH7HIII'
FFF_INDEX = 'HHIIIIIII'
BASIC_DATA_TAG = 0x20
LEVEL_OFFSET = 824  # PresentParameters.level in the basic data record; span follows


def with_colour_scale(fff, level, span):
    """The saved FFF with the basic data's level and span replaced, checksums made anew."""
    data = bytearray(fff)
    header = list(struct.unpack_from('>' + FFF_HEADER, data, 0))
    index_offset, count = header[3], header[4]
    entries = [list(struct.unpack_from('>' + FFF_INDEX, data, index_offset + 32 * i)) for i in range(count)]
    for entry in entries:
        if entry[0] == BASIC_DATA_TAG:
            at = entry[4]
            struct.pack_into('<ii', data, at + LEVEL_OFFSET, level, span)
            entry[8] = zlib.crc32(bytes(data[at:at + entry[5]]))
    header[-1] = 0
    little = (struct.pack('<' + FFF_HEADER, header[0][::-1], *header[1:]) +
              b''.join(struct.pack('<' + FFF_INDEX, *e) for e in entries))
    header[-1] = zlib.crc32(little)
    struct.pack_into('>' + FFF_HEADER, data, 0, *header)
    for i, entry in enumerate(entries):
        struct.pack_into('>' + FFF_INDEX, data, index_offset + 32 * i, *entry)
    return bytes(data)


def check_scale_at_the_edge(sample, folder, fff):
    level, span = 0x7FFF0000, 0x01000000
    edge = os.path.join(folder, 'edge')
    os.makedirs(edge, exist_ok=True)
    path = os.path.join(edge, 'edge.fff')
    open(path, 'wb').write(with_colour_scale(open(fff, 'rb').read(), level, span))
    status, out, err = run(sample, ['--out', edge, path])
    expect(status == 0 and err == '', 'the scale at the edge of 32 bits: status %d: %s' % (status, err))
    found = line(out, r'^coloured with palette "default" from .* \(signal (-?[0-9]+) to (-?[0-9]+)\)$',
                 'colour scale at the edge')
    if found:
        low, high = int(found.group(1)), int(found.group(2))
        expect(0 <= low <= high <= 65535, 'the scale at the edge of 32 bits printed as %d to %d' % (low, high))


def check_input_kept(sample, folder, fff):
    photos = os.path.join(folder, 'photos')
    os.makedirs(photos, exist_ok=True)
    photo = os.path.join(photos, 'photo.png')
    original = open(fff, 'rb').read()
    open(photo, 'wb').write(original)
    link = os.path.join(folder, 'photos-link')
    if not os.path.lexists(link):
        os.symlink(photos, link)
    for name, out_folder in (('the same folder', photos), ('another spelling', os.path.join(photos, '.', '')),
                             ('a link to the folder', link)):
        status, out, err = run(sample, ['--out', out_folder, photo])
        lines = err.splitlines()
        expect(status == 1, 'a picture over its input (%s): status %d, not 1' % (name, status))
        expect(len(lines) == 1 and lines[0].startswith('calvora-sample: ') and photo in lines[0],
               'a picture over its input (%s): standard error is not one line naming it: %r' % (name, err))
        expect(open(photo, 'rb').read() == original, 'a picture over its input (%s): the input changed' % name)


def main():
    sample, folder = sys.argv[1], sys.argv[2]
    shutil.rmtree(folder, ignore_errors=True)
    made = os.path.join(folder, 'made')

    status, out, err = run(sample, ['--out', made])
    expect(status == 0 and err == '', 'the sample ended with status %d: %s' % (status, err))
    jpeg, fff = os.path.join(made, 'scene.jpg'), os.path.join(made, 'scene.fff')
    expect(line(out, r'^saved radiometric JPEG: %s$' % re.escape(jpeg), 'saved JPEG') is not None, 'JPEG')
    expect(line(out, r'^saved FFF: %s$' % re.escape(fff), 'saved FFF') is not None, 'FFF')
    expect(line(out, r'^opened %s: 640 x 480 infrared pixels, camera "Calvora sample"$' % re.escape(jpeg),
                'opened') is not None, 'opened')
    scale = check_readings(out, 'radiometric JPEG')
    check_picture(out, scale, made, 'scene', 'radiometric JPEG')

    # The saved FFF, opened as a file argument.
    reopened = os.path.join(folder, 'fff')
    status, out, err = run(sample, ['--out', reopened, fff])
    expect(status == 0 and err == '', 'the sample on its FFF ended with status %d: %s' % (status, err))
    scale = check_readings(out, 'FFF')
    check_picture(out, scale, reopened, 'scene', 'FFF')

    # Files it cannot use: name, bytes (None: no file; a folder for 'folder'), what the line says.
    bad = os.path.join(folder, 'bad')
    os.makedirs(bad, exist_ok=True)
    cases = [('a missing file', 'missing.jpg', None, 'no such file or directory'),
             ('a folder', 'folder.jpg', 'folder', 'is a directory'),
             ('an empty file', 'empty.jpg', b'', 'file truncated (the file is empty)'),
             ('a short text named .jpg', 'text.jpg', b'hello\n', 'file truncated (not an image file)'),
             ('a text named .jpg', 'long.jpg', b'not a picture\n' * 10, 'unsupported (not an image file)')]
    if os.path.exists(jpeg):
        data = open(jpeg, 'rb').read()
        cases += [('a plain JPEG', 'plain.jpg', plain_jpeg(jpeg), 'this is not an IR image'),
                  ('a radiometric JPEG cut in its FFF', 'cut.jpg', data[:30000],
                   'JPEG lib error (the JPEG data ends early)'),
                  ('a radiometric JPEG cut in half', 'half.jpg', data[:len(data) // 2],
                   'JPEG lib error (the JPEG data ends early)')]
    if os.path.exists(fff):
        data = open(fff, 'rb').read()
        cases += [('an FFF cut short', 'cut.fff', data[:len(data) // 2], 'file truncated (the FFF data ends early)')]
    for name, file_name, content, reason in cases:
        path = os.path.join(bad, file_name)
        if content == 'folder':
            os.makedirs(path, exist_ok=True)
        elif content is not None:
            open(path, 'wb').write(content)
        check_refused(sample, folder, name, path, reason)
    if os.path.exists(fff):
        check_unwritable(sample, folder, fff)
        check_pixel_outside(sample, folder, fff)
        check_input_kept(sample, folder, fff)
        check_scale_at_the_edge(sample, folder, fff)

    for failure in failures:
        print('FAILED:', failure)
    print('%d failure(s)' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
