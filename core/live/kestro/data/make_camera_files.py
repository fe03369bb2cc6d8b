#!/usr/bin/env python3
"""Writes the accessory camera's built-in calibration archive: make_camera_files.py OUT.zip

The archive holds what a camera keeps in "CameraFiles.zip": the calibration text
"/CameraFiles/system/calib.rsc" (both gain modes' Planck constants and case temperatures, the
object parameters and the fusion alignment) and the 120 x 160 lens-correction map
"/CameraFiles/system/maps/ds_we_ap_fi_le_LCFMap.fff", an FFF image with one map record built
from fffgen.py's records. Only the standard library is used; the output is the same on every
run (fixed entry times).
"""
import os
import struct
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..',
                                'tests', 'legacy', 'fileformats'))
import fffgen  # noqa: E402

MAP_WIDTH = 120
MAP_HEIGHT = 160
MAP_TAG = 7  # a fixed-point detector map

GAIN_MODES = [
    # (Planck prefix, case, R, B, F, J0, J1, TMin, TMax) in Kelvin
    ('.calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.', 0, 16384.0, 1428.0, 1.0, 4096, 0.0125, 253.15, 393.15),
    ('.calib.extRBF.ds400C_weRB_apNOA_fiNOF_le.', 1, 8192.0, 1428.0, 1.0, 2048, 0.05, 263.15, 673.15),
]


def calibration_text():
    rows = []
    for prefix, case, r, b, f, j0, j1, tmin, tmax in GAIN_MODES:
        rows += ['%sR double %.6f' % (prefix, r), '%sB double %.6f' % (prefix, b), '%sF double %.6f' % (prefix, f),
                 '%sJ0 double %.1f' % (prefix, j0),
                 '%sJ1 double %.6f' % (prefix, j1)]
        case_prefix = '.calib.ccase.%d.' % case
        rows += ['%sTMax double %.2f' % (case_prefix, tmax), '%sTMin double %.2f' % (case_prefix, tmin),
                 '%sTMaxClip double %.2f' % (case_prefix, tmax + 30.0),
                 '%sTMinClip double %.2f' % (case_prefix, tmin - 10.0),
                 '%sTMaxWarn double %.2f' % (case_prefix, tmax + 20.0),
                 '%sTMinWarn double %.2f' % (case_prefix, tmin - 5.0),
                 '%sTRed double %.2f' % (case_prefix, tmax + 40.0),
                 '%sTBlue double %.2f' % (case_prefix, tmin - 15.0),
                 '%sprecision int32 %d' % (case_prefix, 2)]
    object_prefix = GAIN_MODES[0][0]
    rows += ['%sTBg double 20.0' % object_prefix, '%stauWin double 1.0' % object_prefix,
             '%sTWin double 20.0' % object_prefix, '%semissivity double 0.95' % object_prefix]
    fusion = '.calib.visual.fusion.le.'
    rows += ['%sC0X double 12.5' % fusion, '%sC1X double -3.0' % fusion, '%sC0Y double 6.25' % fusion,
             '%sC1Y double 2.0' % fusion, '%sfixFusionDistance double 1.5' % fusion,
             '%srotAngle double 0.0' % fusion, '%smagnQuote double 1.25' % fusion]
    return ('\n'.join(rows) + '\n').encode('ascii')


def lcf_map():
    """A gentle barrel correction: per map point an x and a y displacement (signed 16-bit words,
    the map's fixed point), pairs side by side in each row."""
    points = MAP_WIDTH // 2
    values = []
    for y in range(MAP_HEIGHT):
        dy = (y - (MAP_HEIGHT - 1) / 2.0) / MAP_HEIGHT
        for x in range(points):
            dx = (x - (points - 1) / 2.0) / points
            r2 = dx * dx + dy * dy
            values += [int(round(-64 * dx * r2)) & 0xFFFF, int(round(-64 * dy * r2)) & 0xFFFF]
    pixels = struct.pack('<%dH' % len(values), *values)
    record = fffgen.record(MAP_TAG, fffgen.geometry(MAP_WIDTH, MAP_HEIGHT, 2) + pixels)
    return fffgen.build_image([record], order='<')


def main(argv):
    with zipfile.ZipFile(argv[1], 'w') as archive:
        for name, data in (('/CameraFiles/system/calib.rsc', calibration_text()),
                           ('/CameraFiles/system/maps/ds_we_ap_fi_le_LCFMap.fff', lcf_map())):
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


if __name__ == '__main__':
    main(sys.argv)
