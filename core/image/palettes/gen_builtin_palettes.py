#!/usr/bin/env python3
"""Generates BuiltinPaletteTables.inc: the colour lists of the built-in palettes.

Run from the repository root:  python3 core/image/palettes/gen_builtin_palettes.py

Every entry is (Y, Cr, Cb) in BT.601 studio range. The grey lists follow their fixed rules;
the coloured lists are designed here between their fixed entries:

* iron: piecewise-linear in (Y, Cr, Cb) through its fixed entries and two design anchors.
* the others: a path on the chroma plane in polar form (saturation s, hue h, with
  Cb = 128 + s cos h and Cr = 128 + s sin h). Hue moves linearly by the stated travel,
  saturation blends linearly between the ends plus a sine bump, and Y is linear (plus a
  sine bump for ColorWheel_Redhot, which is ordered by hue rather than by luma).

The first and last entries are the fixed ones exactly. Saturation never exceeds 112, so Cb and
Cr stay within 16..240; Y stays within 16..235.
"""

import math
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "BuiltinPaletteTables.inc")

# The largest change of one channel between neighbouring entries of any list; the C++ tests
# check it.
MAX_STEP = 12


def bw():
    out = []
    for i in range(224):
        r = sum(1 for v in (28, 84, 140, 196) if v < i)
        out.append((16 + i - r, 128, 128))
    return out


def piecewise(count, anchors):
    """Linear interpolation between (index, (Y, Cr, Cb)) anchors, rounded."""
    anchors = sorted(anchors)
    out = []
    for i in range(count):
        for (i0, c0), (i1, c1) in zip(anchors, anchors[1:]):
            if i0 <= i <= i1:
                t = 0.0 if i1 == i0 else (i - i0) / (i1 - i0)
                out.append(tuple(int(round(a + (b - a) * t)) for a, b in zip(c0, c1)))
                break
    return out


def polar(first, last, count, hue0, travel, peak, ybump=0.0):
    """A chroma path from first to last (Y, Cr, Cb) entries.

    hue0: the start hue in degrees when the first entry has no chroma (ignored otherwise);
    travel: the hue change from first to last in degrees (sign gives the direction; the end
    hue is the last entry's own when it has chroma);
    peak: the saturation added in the middle; ybump: the luma added in the middle.
    """
    def to_polar(c):
        cb, cr = c[2] - 128, c[1] - 128
        return math.hypot(cb, cr), math.degrees(math.atan2(cr, cb))

    s0, h0 = to_polar(first)
    s1, h1 = to_polar(last)
    if s0 < 2:
        h0 = hue0
    if s1 < 2:
        h1 = h0 + travel
    else:
        # the end hue, reached after roughly the requested travel
        turns = round((h0 + travel - h1) / 360.0)
        h1 = h1 + 360.0 * turns
    out = []
    for i in range(count):
        t = i / (count - 1)
        bump = math.sin(math.pi * t)
        y = first[0] + (last[0] - first[0]) * t + ybump * bump
        s = min(112.0, s0 + (s1 - s0) * t + peak * bump)
        h = math.radians(h0 + (h1 - h0) * t)
        cb = 128 + s * math.cos(h)
        cr = 128 + s * math.sin(h)
        out.append((int(round(y)), int(round(cr)), int(round(cb))))
    out[0] = first
    out[-1] = last
    return out


def tables():
    grey = bw()
    t = {}
    t["bw"] = ("a grey ramp, Y 16 to 235; entries 28/29, 84/85, 140/141 and 196/197 repeat", grey)
    t["whitehot"] = ("the bw list", list(grey))
    t["blackhot"] = ("the bw list reversed", list(reversed(grey)))
    t["Hottest"] = ("the bw list, its top 19 entries red (67, 216, 98)", grey[:205] + [(67, 216, 98)] * 19)
    t["Coldest"] = ("the bw list, its bottom 18 entries blue (41, 110, 240)", [(41, 110, 240)] * 18 + grey[18:])
    iron_fixed = [(0, (16, 101, 140)), (1, (17, 103, 142)), (2, (18, 105, 145)), (3, (19, 106, 147)),
                  (4, (20, 108, 149)), (5, (21, 110, 152)), (100, (114, 198, 117)), (101, (115, 198, 115)),
                  (102, (116, 198, 113)), (218, (230, 126, 111)), (219, (231, 125, 115)), (220, (232, 124, 118)),
                  (221, (233, 123, 122)), (222, (234, 122, 126)), (223, (235, 121, 130))]
    iron_design = [(45, (62, 168, 158)), (160, (178, 172, 62))]
    t["iron"] = ("black, blue, magenta (anchor 45), red, orange (anchor 160), yellowish white; "
                 "piecewise linear through the fixed entries", piecewise(224, iron_fixed + iron_design))
    t["Arctic"] = ("dark blue through violet and magenta to light orange; hue +172 degrees, saturation bump 40",
                   polar((31, 117, 193), (228, 134, 109), 238, 0, 172, 40))
    t["lava"] = ("black, blue, magenta, red, orange, yellow, white; hue -20 to 170 degrees, saturation bump 90",
                 polar((16, 128, 128), (235, 128, 128), 240, -20, 190, 90))
    t["rainbow"] = ("blue, cyan, green, yellow, orange; hue -210 degrees, saturation bump 60",
                    polar((25, 122, 159), (218, 141, 113), 224, 0, -210, 60))
    t["rainHC"] = ("black, blue, cyan, green, yellow, red, white; hue -20 to -260 degrees, saturation bump 100",
                   polar((16, 128, 128), (230, 130, 127), 224, -20, -240, 100))
    t["DoubleRainbow2"] = ("black to white through two hue turns from blue; saturation bump 100",
                           polar((17, 129, 129), (234, 129, 129), 256, -20, -720, 100))
    t["ColorWheel6"] = ("black to yellow through one hue turn from yellow; saturation rising to 112, bump 30",
                        polar((16, 129, 129), (209, 147, 18), 256, 170, -360, 30))
    t["ColorWheel12"] = ("black to yellow through two hue turns from yellow; saturation rising to 112, bump 30",
                         polar((16, 129, 129), (209, 147, 18), 256, 170, -720, 30))
    t["ColorWheel_Redhot"] = ("magenta, blue, cyan, green, yellow, red: hue falls monotonically by 303 degrees; "
                              "Y 107 to 82 with a bump of 60; saturation bump 10",
                              polar((107, 222, 203), (82, 241, 91), 256, 0, -303, 10, 60))
    return t


def check(name, colors):
    for a, b in zip(colors, colors[1:]):
        step = max(abs(x - y) for x, y in zip(a, b))
        if step > MAX_STEP and name not in ("Hottest", "Coldest"):
            raise SystemExit(f"{name}: step {step} between {a} and {b}")


def main():
    lines = ["// Generated by core/image/palettes/gen_builtin_palettes.py; do not edit.",
             "// The colour lists of the built-in palettes, (Y, Cr, Cb) in BT.601 studio range.",
             f"// Neighbouring entries differ by at most {MAX_STEP} in each channel (bar the red",
             "// and blue bands of Hottest and Coldest).", ""]
    lines.append(f"constexpr int kBuiltinPaletteMaxStep = {MAX_STEP};")
    lines.append("")
    for name, (design, colors) in tables().items():
        check(name, colors)
        ident = "kColors_" + name
        lines.append(f"// {name}: {len(colors)} entries; {design}.")
        lines.append(f"constexpr std::uint8_t {ident}[{len(colors)}][3] = {{")
        row = []
        for c in colors:
            row.append("{%d, %d, %d}" % c)
            if len(row) == 6:
                lines.append("    " + ", ".join(row) + ",")
                row = []
        if row:
            lines.append("    " + ", ".join(row) + ",")
        lines.append("};")
        lines.append("")
    with open(OUT, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
