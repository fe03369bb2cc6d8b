#!/usr/bin/env python3
"""Textbook OpenGL matrices for MatrixHelperTest.cpp, printed column-major (the layout in
which GL reads a uniform block), as the C++ table the test checks in.

Each case is the matrix the classic fixed-function calls build from the identity, in the
usual mathematical (column-vector) form; composition order is that of the GL calls.
"""
import math


def identity():
    return [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]


def mul(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def frustum(l, r, b, t, n, f):
    return [[2 * n / (r - l), 0, (r + l) / (r - l), 0],
            [0, 2 * n / (t - b), (t + b) / (t - b), 0],
            [0, 0, -(f + n) / (f - n), -2 * f * n / (f - n)],
            [0, 0, -1, 0]]


def ortho(l, r, b, t, n, f):
    return [[2 / (r - l), 0, 0, -(r + l) / (r - l)],
            [0, 2 / (t - b), 0, -(t + b) / (t - b)],
            [0, 0, -2 / (f - n), -(f + n) / (f - n)],
            [0, 0, 0, 1]]


def perspective(fovy, aspect, n, f):  # gluPerspective
    g = 1 / math.tan(math.radians(fovy) / 2)
    return [[g / aspect, 0, 0, 0],
            [0, g, 0, 0],
            [0, 0, (f + n) / (n - f), 2 * f * n / (n - f)],
            [0, 0, -1, 0]]


def normalize(v):
    length = math.sqrt(sum(x * x for x in v))
    return [x / length for x in v]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def look_at(eye, center, up):  # gluLookAt
    f = normalize([c - e for c, e in zip(center, eye)])
    s = normalize(cross(f, up))
    u = cross(s, f)
    m = [[s[0], s[1], s[2], 0], [u[0], u[1], u[2], 0], [-f[0], -f[1], -f[2], 0], [0, 0, 0, 1]]
    return mul(m, translate(-eye[0], -eye[1], -eye[2]))


def translate(x, y, z):
    m = identity()
    m[0][3], m[1][3], m[2][3] = x, y, z
    return m


def scale(x, y, z):
    m = identity()
    m[0][0], m[1][1], m[2][2] = x, y, z
    return m


def rodrigues(angle_degrees, axis):
    """The rotation by the angle about the axis (right-handed), Rodrigues' formula."""
    x, y, z = normalize(axis)
    a = math.radians(angle_degrees)
    c, s, t = math.cos(a), math.sin(a), 1 - math.cos(a)
    return [[t * x * x + c, t * x * y - s * z, t * x * z + s * y, 0],
            [t * x * y + s * z, t * y * y + c, t * y * z - s * x, 0],
            [t * x * z - s * y, t * y * z + s * x, t * z * z + c, 0],
            [0, 0, 0, 1]]


CASES = [
    ("glFrustum(-2, 3, -1, 1.5, 0.5, 20)", frustum(-2, 3, -1, 1.5, 0.5, 20)),
    ("glOrtho(-3, 5, -2, 4, -1, 10)", ortho(-3, 5, -2, 4, -1, 10)),
    ("glOrtho(5, -3, -2, 4, -1, 10)", ortho(5, -3, -2, 4, -1, 10)),
    ("gluPerspective(60, 1.5, 0.1, 100)", perspective(60, 1.5, 0.1, 100)),
    ("gluLookAt(1, 2, 5, 0, 0, 0, 0, 1, 0)", look_at([1, 2, 5], [0, 0, 0], [0, 1, 0])),
    ("rotation by -30 about (1, 2, 3)", rodrigues(-30, [1, 2, 3])),
    ("rotation by -90 about (0, 0, 1)", rodrigues(-90, [0, 0, 1])),
    ("glOrtho(0, 640, 480, 0, -1, 1) then glTranslate(100, 50, 0.5) then glScale(2, 3, 1)",
     mul(mul(ortho(0, 640, 480, 0, -1, 1), translate(100, 50, 0.5)), scale(2, 3, 1))),
]

def literal(value):
    text = "%.9g" % value
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


for name, m in CASES:
    column_major = [m[r][c] for c in range(4) for r in range(4)]
    print("    // %s" % name)
    print("    {%s}," % ", ".join(literal(v) for v in column_major))
