#!/usr/bin/env python3
"""The kernels of visual-aided super-resolution written from their definitions with the Python
standard library only, single precision emulated through struct: every operation of a float
formula is rounded to binary32 on its own. Doubles are Python floats.

Request (standard input): one command line, then its numbers.
  masks W0 W1 W2                      -> "row0 ...", "row1 ...", "row2 ..." (2200 ints each)
  stage W H gamma sigma limit row     -> then W*H visual and W*H estimate values;
                                         "lpa ..." (slots 1..3 of every direction),
                                         "scales ...", "shape ..."
  sharp M N alpha                     -> then M*N visual and M*N ir values; "sharp ..."
  contributions n m s                 -> "weights ..." and "indices ..." ([taps, m] column-major)
  imresize rows cols R C              -> then rows*cols values (column-major); "resized R C ..."
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


SCALES = [1, 2, 3, 5]
DX = [-1, -1, 0, 1, 1, 1, 0, -1]
DY = [0, 1, 1, 1, 0, -1, -1, -1]


# --- sector masks --------------------------------------------------------------------------

def triangle(S, D):
    """The base triangle as a set of (dx, dy): axis ray right, diagonal ray up-right."""
    q = {2: 1.0 + 2.0 ** -52, 3: 2.0, 5: 4.0}.get(D, 1.0)
    pts = set()
    for k in range(D):
        length = S if k == 0 else int(S - k - k * (S - D) / q)
        for dx in range(k, k + length):
            pts.add((dx, -k))
    return pts


def turn_ccw(p, times):
    dx, dy = p
    for _ in range(times % 4):
        dx, dy = dy, -dx
    return dx, dy


def sector(t, hB, hA):
    if t % 2 == 0:
        pts = triangle(hA, hB) - {(0, 0)} - {(k, -k) for k in range(1, 5)}
        pts = {turn_ccw(p, t // 2) for p in pts}
    else:
        pts = triangle(hB, hA) - {(0, 0)} - {(i, 0) for i in range(1, 5)}
        pts = {turn_ccw((dy, dx), ((t - 1) // 2 + 2) % 4) for dx, dy in pts}
    return sorted(pts)  # by dx, then dy


def mask_row(width):
    row = [0] * 2200
    for t in range(8):
        for hB in SCALES:
            for hA in SCALES:
                pts = sector(t, hB, hA)
                at = t * 275 + (hB - 1) * 55 + (hA - 1) * 11
                row[at] = len(pts)
                for m, (dx, dy) in enumerate(pts):
                    row[at + 1 + m] = -(dx + width * dy)
    return row


# --- LPA, ICI and the shape average ---------------------------------------------------------

LPA = {2: [-0.35, 0.35], 3: [-0.591667, 0.333333, 0.258333], 5: [-0.76, 0.22, 0.2, 0.18, 0.16]}
NORMS = {2: 0.73824114, 3: 0.58701164, 5: 0.45166358}


def lpa(visual, W, H):
    N = W * H
    out = [0.0] * (32 * N)
    for K in range(8):
        step = DX[K] + W * DY[K]
        for s, h in ((1, 2), (2, 3), (3, 5)):
            g = [f32(v) for v in LPA[h]]
            base = K * 4 * N + s * N
            for p in range(N):
                out[base + p] = f32(g[0] * visual[p])
            for l in range(1, h):
                for y in range(h - 1, H - h + 1):
                    for x in range(h - 1, W - h + 1):
                        p = x + W * y
                        out[base + p] = f32(out[base + p] + f32(g[l] * visual[p + l * step]))
            for y in range(H):
                for x in range(W):
                    if x < h - 1 or x > W - h or y < h - 1 or y > H - h:
                        out[base + x + W * y] = 10000.0
    return out


def ici(resp, W, H, gamma, sigma):
    N = W * H
    f = f32(f32(gamma) * f32(sigma))
    widths = [f32(f32(NORMS[h]) * f) for h in (2, 3, 5)]
    scales = [0] * (8 * N)
    for K in range(8):
        for i in range(N):
            upper, lower, count = f, -f, 0
            for s in range(1, 4):
                y = resp[K * 4 * N + s * N + i]
                top, bottom = f32(y + widths[s - 1]), f32(y - widths[s - 1])
                if top < upper:
                    upper = top
                if bottom > lower:
                    lower = bottom
                count += 1 if upper >= lower else 0
            scales[K * N + i] = count
    return scales


def shape_average(est, scales, W, H, limit, row):
    N = W * H
    eps = 2.0 ** -23
    acc, wsum, cov = [0.0] * N, [eps] * N, [0] * N
    for i in range(N):
        if cov[i] >= limit:
            continue
        x, y = i % W, i // W
        members, s = [i], est[i]
        for t in range(8):
            hA = SCALES[min(max(scales[((t + 4) % 8) * N + i], 0), 3)]
            hB = SCALES[min(max(scales[((t + 5) % 8) * N + i], 0), 3)]
            for dx, dy in sector(t, hB, hA):
                if 0 <= x + dx < W and 0 <= y + dy < H:
                    k = i + dx + W * dy
                    members.append(k)
                    s = f32(s + est[k])
        g = f32(1.0 / len(members))
        c = f32(s * g)
        for k in members:
            acc[k] = f32(acc[k] + f32(g * c))
        for k in members:
            wsum[k] = f32(wsum[k] + g)
        for k in members:
            cov[k] += 1
    return [f32(acc[i] / wsum[i]) for i in range(N)]


# --- the sharpening kernel -------------------------------------------------------------------

KERNELS = [[[-1, -2, -1], [0, 0, 0], [1, 2, 1]], [[-2, -1, 0], [-1, 0, 1], [0, 1, 2]],
           [[-1, 0, 1], [-2, 0, 2], [-1, 0, 1]], [[0, 1, 2], [-1, 0, 1], [-2, -1, 0]]]


def sharp(visual, ir, M, N, alpha):
    def at(i, j):
        return i + M * j
    E = [0.0] * (M * N)
    for K in KERNELS:
        for j in range(N):
            for i in range(M):
                s = 0.0
                for b in range(3):
                    for a in range(3):
                        ii, jj = i - a + 1, j - b + 1
                        if 0 <= ii < M and 0 <= jj < N:
                            s = f32(s + f32(K[a][b] * visual[at(ii, jj)]))
                E[at(i, j)] = f32(E[at(i, j)] + abs(s))
    w = [f32(math.exp(-f32(e * f32(alpha)))) for e in E]
    out = [0.0] * (M * N)
    if M > 2 and N > 2:
        for j in range(1, N - 1):
            for i in range(1, M - 1):
                S = P = None
                for dj in (-1, 0, 1):
                    for di in (-1, 0, 1):
                        wk, pk = w[at(i + di, j + dj)], f32(w[at(i + di, j + dj)] * ir[at(i + di, j + dj)])
                        S = wk if S is None else f32(S + wk)
                        P = pk if P is None else f32(P + pk)
                out[at(i, j)] = f32(P / f32(S + 1.0)) if S == 0.0 else f32(P / S)
    for j in range(N):
        out[at(0, j)], out[at(M - 1, j)] = ir[at(0, j)], ir[at(M - 1, j)]
    for i in range(M):
        out[at(i, 0)], out[at(i, N - 1)] = ir[at(i, 0)], ir[at(i, N - 1)]
    return out


# --- the column-major resize ----------------------------------------------------------------

def contributions(n, m, s):
    positions = 0 if m < 1 else int(math.floor(m))
    width = 2.0 / s if s < 1 else 2.0
    P = max(0, int(math.ceil(width)) + 2)
    W, I = [], []
    for k in range(1, positions + 1):
        u = k / s + 0.5 * (1 - 1 / s)
        left = math.floor(u - width / 2)
        ws, js = [], []
        for p in range(P):
            j = left + p
            x = u - j
            if s < 1:
                x *= s
            t = x + 1 if -1 <= x < 0 else 1 - x if 0 <= x <= 1 else 0.0
            if s < 1:
                t *= s
            ws.append(t)
            js.append(j)
        total = 0.0
        for t in ws:
            total += t
        W.append([t / total for t in ws])
        seq = list(range(1, n + 1)) + list(range(n, 0, -1))
        I.append([seq[int((j - 1) % (2 * n))] for j in js])
    keep = [p for p in range(P) if any(W[k][p] != 0 for k in range(positions))]
    weights = [W[k][p] for k in range(positions) for p in keep]
    indices = [I[k][p] for k in range(positions) for p in keep]
    return len(keep), weights, indices


def resize_dim(a, rows, cols, dim, taps, weights, indices):
    if dim == 1:
        m = len(weights) // taps if taps else 0
        out = [0.0] * (m * cols)
        for c in range(cols):
            for k in range(m):
                s = 0.0
                for p in range(taps):
                    s += weights[p + taps * k] * a[indices[p + taps * k] - 1 + rows * c]
                out[k + m * c] = f32(s)
        return out, m, cols
    m = len(weights) // taps if taps else 0
    out = [0.0] * (rows * m)
    for k in range(m):
        for r in range(rows):
            s = 0.0
            for p in range(taps):
                s += weights[p + taps * k] * a[r + rows * (indices[p + taps * k] - 1)]
            out[r + rows * k] = f32(s)
    return out, rows, m


def imresize(a, rows, cols, R, C):
    sR, sC = R / rows, C / cols
    order = [1, 2] if sR <= sC else [2, 1]
    cur, r, c = a, rows, cols
    for d in order:
        n, m, s = (rows, R, sR) if d == 1 else (cols, C, sC)
        taps, w, i = contributions(n, m, s)
        cur, r, c = resize_dim(cur, r, c, d, taps, w, i)
    return cur, r, c


def main():
    words = sys.stdin.read().split()
    command = words[0]
    if command == 'masks':
        for l in range(3):
            print('row%d %s' % (l, ' '.join(str(v) for v in mask_row(int(words[1 + l])))))
    elif command == 'stage':
        W, H = int(words[1]), int(words[2])
        gamma, sigma = float(words[3]), float(words[4])
        limit = int(words[5])
        values = [f32(float(v)) for v in words[7:]]
        visual, est = values[:W * H], values[W * H:2 * W * H]
        resp = lpa(visual, W, H)
        N = W * H
        print('lpa ' + ' '.join(repr(resp[K * 4 * N + s * N + i]) for K in range(8) for s in (1, 2, 3)
                                for i in range(N)))
        scales = ici(resp, W, H, gamma, sigma)
        print('scales ' + ' '.join(str(v) for v in scales))
        print('shape ' + ' '.join(repr(v) for v in shape_average(est, scales, W, H, limit, 0)))
    elif command == 'sharp':
        M, N, alpha = int(words[1]), int(words[2]), float(words[3])
        values = [f32(float(v)) for v in words[4:]]
        print('sharp ' + ' '.join(repr(v) for v in sharp(values[:M * N], values[M * N:], M, N, alpha)))
    elif command == 'contributions':
        taps, w, i = contributions(int(words[1]), float(words[2]), float(words[3]))
        print('weights %d %s' % (taps, ' '.join(repr(v) for v in w)))
        print('indices %d %s' % (taps, ' '.join(str(v) for v in i)))
    elif command == 'imresize':
        rows, cols, R, C = (int(v) for v in words[1:5])
        out, r, c = imresize([f32(float(v)) for v in words[5:]], rows, cols, R, C)
        print('resized %d %d %s' % (r, c, ' '.join(repr(v) for v in out)))


main()
