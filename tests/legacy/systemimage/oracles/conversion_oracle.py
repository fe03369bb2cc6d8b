#!/usr/bin/env python3
"""Independent oracle of the radiometric conversion chain: raw count -> power -> object
signal -> temperature, with emissivity, atmosphere and external-optics compensation, clip
states, and the way back. Double precision throughout; the steps that the conversion takes in
single precision are rounded with struct, and the fast logarithm is computed with math.frexp.

Output (one line each, fields separated by spaces, numbers as Python's repr):
  config NAME e dist hum atmC optT est lcorr F gain offset L Obas ats atsOff dl lens conv sp0 sp2 k1 k2
  const K1 K2 tau overflow underflow
  count n power clipped state temp tempState noclip powToImg tempToImg
Regenerate with: python3 conversion_oracle.py > conversion_oracle.txt
"""
import math
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


K0 = f32(273.15)
INF_POW = 1e11
TINY = 1e-6


def fast_ln(x):
    """None when x is not positive and finite."""
    if not (x > 0) or math.isinf(x) or math.isnan(x):
        return None
    m, e = math.frexp(x)  # x = m * 2**e, m in [0.5, 1)
    t = (m - 0.7071067811865476) / (m + 0.7071067811865476)
    t2 = t * t
    log2x = t * (t2 * (t2 * 0.598978649 + 0.961470632) + 2.88539129) - 0.5 + e
    return log2x * 0.6931471805599453


def finite(x):
    return x if math.isfinite(x) else 0.0


class Conv:
    def __init__(self, adj, obj, cal, info):
        self.a, self.o, self.c, self.info = adj, dict(obj), cal, info
        if self.o['emissivity'] < 0.001:
            self.o['emissivity'] = f32(0.001)
        self.update_const()
        self.update_limits()

    # count <-> power
    def img_to_pow(self, n):
        if n == 0:
            return 0.0
        n = min(max(n, 1), 65535)
        a = self.a
        t = a['lcorr']
        if t == 0:
            p = a['gain'] * (n + a['offset'])
        elif t == 1:
            k = n - a['Obas']
            d = 1.0 - f32(a['L'] * f32(k))
            if a['L'] > 0 and d < 0.0001:
                return INF_POW
            try:
                p = a['gain'] * k / d + a['offset']
            except ZeroDivisionError:
                return 0.0
        elif t == 2:
            if self.info is None:
                return 0.0
            c = f32(f32(a['ats'] + a['atsOff']) * self.info['lensTransm'])
            if c < 0.0001:
                return INF_POW
            p = f32(a['dl'] + f32(n)) / c
        else:
            return 0.0
        return finite(p)

    def pow_to_img(self, p):
        if p == 0 or math.isnan(p):
            return 0
        a = self.a
        t = a['lcorr']
        if t == 0:
            if a['gain'] < 1e-12:
                return 1
            v = math.trunc(p / a['gain'] - a['offset'] + 0.5) if math.isfinite(p) else p
        elif t == 1:
            g = (p - a['offset']) * a['L'] + a['gain']
            if g < 1e-12:
                return 1
            q = (p - a['offset']) / g
            v = math.trunc(q) + a['Obas'] if math.isfinite(q) else q
        elif t == 2:
            if self.info is None:
                return 0
            q = p * f32(a['ats'] + a['atsOff']) * self.info['lensTransm'] - a['dl']
            v = math.trunc(q) if math.isfinite(q) else q
        else:
            return 0
        if isinstance(v, float) and math.isnan(v):
            return 0
        return int(min(max(v, 1), 65535))

    # temperature -> object signal (Planck or hyper-calibration)
    def sig(self, T):
        c = self.c
        if not (T > 0):
            return 0.0
        if c['conv'] == 0:
            x = c['B'] / T
            if x >= 709.78:
                return 0.0
            floor = 1.0002 if c['F'] <= 1 else 1.0002 * c['F']
            e = max(math.exp(x), floor)
            return finite(c['R'] / (e - c['F']))
        if c['conv'] == 2:
            try:
                inner = math.exp(1.0 / c['k1'] * (1.0 / T - c['k2']))
                if c['sp2'] == 0:
                    return finite(inner - c['sp0'])
                arg = 1.0 - 4.0 * c['sp2'] * (c['sp0'] - inner)
                if arg < 0:
                    return 0.0
                return finite((math.sqrt(arg) - 1.0) / (2.0 * c['sp2']))
            except (OverflowError, ZeroDivisionError):
                return 0.0
        return 0.0

    # object signal -> temperature; None when there is no finite answer
    def temp(self, S):
        c = self.c
        if not (S > 0):
            return 0.0
        if c['conv'] == 0:
            floor = 1.0002 if c['F'] <= 1 else 1.0002 * c['F']
            x = max(c['R'] / S + c['F'], floor)
            ln = fast_ln(x)
            if ln is None:
                return None
            T = c['B'] / ln
        elif c['conv'] == 2:
            ln = fast_ln(c['sp2'] * S * S + S + c['sp0'])
            if ln is None:
                return None
            d = ln * c['k1'] + c['k2']
            if d == 0:
                return None
            T = 1.0 / d
        else:
            return 0.0
        return T if math.isfinite(T) else None

    def atm_tao(self):
        o, c = self.o, self.c
        cel = min(max(o['atmTemp'] - K0, -30.0), 90.0)
        w = o['relHum'] * math.exp(1.5587 + 0.06939 * cel - 0.00027816 * cel * cel + 0.00000068455 * cel * cel * cel)
        h = min(math.sqrt(w), 6.2365)
        a1 = c['alpha1'] + c['beta1'] * h
        a2 = c['alpha2'] + c['beta2'] * h
        s = f32(math.sqrt(o['objectDistance']))
        X = c['X']
        tau = X * math.exp(-s * a1) + (1 - X) * math.exp(-s * a2)
        if tau < 0.4:
            return 0.4
        if tau > 1:
            return 0.4 if X * math.exp(-1000 * a1) + (1 - X) * math.exp(-1000 * a2) > 1 else 1.0
        if X * a1 * math.exp(-s * a1) + (1 - X) * a2 * math.exp(-s * a2) < 0 and o['objectDistance'] > 0:
            return 0.4
        return tau

    def update_const(self):
        o, c = self.o, self.c
        self.tau = o['estAtmTransm'] if o['estAtmTransm'] > 0 else self.atm_tao()
        e, tau, opt = o['emissivity'], self.tau, o['extOptTransm']
        p = tau * e * opt
        self.K1 = 1.0 / p if p > 0 else 1.0
        K2 = self.sig(o['ambTemp']) * (1 - e) / e
        if tau > 0:
            K2 += self.sig(o['atmTemp']) * (1 - tau) / (tau * e)
            if 0 < opt < 1:
                K2 += self.sig(o['extOptTemp']) * (1 - opt) / (tau * e * opt)
        self.K2 = K2
        at = lambda T: (self.sig(T) + self.K2) / self.K1
        self.clipHigh = at(c['TMaxClip']) + 0.01
        self.warnHigh = at(c['TMaxWarn']) + 0.01
        self.warnLow = at(c['TMinWarn']) - 0.01
        self.clipLow = at(c['TMinClip']) - 0.01

    def update_limits(self):
        clamp = lambda v: min(max(v, TINY), INF_POW)
        top = clamp(min((self.sig(1e9) + self.K2) / self.K1, self.clipHigh))
        bottom = clamp(max(self.K2 / self.K1, self.clipLow))
        self.overflow = min(top, self.img_to_pow(self.a['ipixOverflow']))
        self.underflow = max(bottom, self.img_to_pow(self.a['ipixUnderflow']))
        self.warnHighLimit = min(self.warnHigh, self.overflow)
        self.warnLowLimit = max(self.warnLow, self.underflow)

    def clip(self, P):
        if not (self.overflow > TINY) or math.isnan(P):
            return 0.0, 0
        if P <= self.warnLowLimit or P >= self.warnHighLimit:
            if P > self.overflow:
                return self.overflow, 2
            if P < self.underflow:
                return self.underflow, 3
            return P, 4
        return P, 1

    def img_to_temp(self, n):
        P, state = self.clip(self.img_to_pow(n))
        s = self.K1 * P - self.K2
        T = self.temp(s) if math.isfinite(s) else None
        if T is None:
            return 0.0, 0
        return T, state

    def img_to_temp_noclip(self, n):
        s = self.K1 * self.img_to_pow(n) - self.K2
        T = self.temp(s) if math.isfinite(s) else None
        return 0.0 if T is None else T

    def temp_to_img(self, T):
        if math.isnan(T):
            return 0
        S = self.sig(T)
        P = (S + self.K2) / self.K1 if self.K1 > 0 else INF_POW
        return self.pow_to_img(P)


BASE = dict(e=0.95, dist=1.0, hum=0.5, atmC=20.0, optT=1.0, est=0.0, lcorr=0, F=1.0, gain=1.0, offset=-23000,
            L=0.0, Obas=0, ats=0.0, atsOff=0.0, dl=0.0, lens=0.0, conv=0, sp0=0.0, sp2=0.0, k1=0.0, k2=0.0)
FIELDS = list(BASE)


def configs():
    out = [('base', {})]
    for e in (0, 0.3, 1):
        out.append(('emissivity%s' % e, dict(e=e)))
    for d in (0, 25, 1000):
        out.append(('distance%s' % d, dict(dist=d)))
    for h in (0, 1):
        out.append(('humidity%s' % h, dict(hum=h)))
    for t in (-50, 120):
        out.append(('atmosphere%s' % t, dict(atmC=t)))
    out.append(('optics0.8', dict(optT=0.8)))
    out.append(('estimated0.7', dict(est=0.7)))
    out.append(('estimated0.7distance0', dict(est=0.7, dist=0)))
    for F in (0.5, 1.3):
        out.append(('planckF%s' % F, dict(F=F)))
    out.append(('linear1', dict(lcorr=1, L=2e-5, Obas=21000, offset=0)))
    out.append(('linear1steep', dict(lcorr=1, L=3e-5, Obas=21000, offset=0)))
    out.append(('linear1negative', dict(lcorr=1, L=-2e-5, Obas=21000, offset=100)))
    out.append(('ats2', dict(lcorr=2, ats=1.0, atsOff=0.1, dl=-22000.0, lens=0.9)))
    out.append(('unknownLinearisation', dict(lcorr=3)))
    out.append(('ats2dark', dict(lcorr=2, ats=0.0, atsOff=0.0, dl=-22000.0, lens=0.9)))
    out.append(('hypercal', dict(conv=2, sp0=10.0, sp2=1e-5, k1=-0.0007, k2=0.0085)))
    out.append(('hypercalLinear', dict(conv=2, sp0=10.0, sp2=0.0, k1=-0.0007, k2=0.0085)))
    out.append(('farHotHumid', dict(e=0.3, dist=1000, hum=1, atmC=120, optT=0.8, F=1.3)))
    out.append(('coldDryOptics', dict(e=1, dist=25, hum=0, atmC=-50, optT=0.8, est=0.7, F=0.5, lcorr=1, L=2e-5,
                                      Obas=21000, offset=0)))
    # Object parameters as a thermal image sets them on the default calibration of an empty
    # image (gain 0.0125, offset -3000).
    out.append(('imageParameters', dict(e=0.82, dist=12.5, hum=0.35, atmC=27.0, optT=0.9, gain=0.0125, offset=-3000)))
    out.append(('imageParametersNear', dict(e=0.6, dist=0.5, hum=0.9, atmC=-5.0, gain=0.0125, offset=-3000)))
    return out


def build(p):
    atm = f32(p['atmC'] + 273.15)
    obj = dict(emissivity=f32(p['e']), objectDistance=f32(p['dist']), ambTemp=f32(293.15), atmTemp=atm,
               extOptTemp=f32(293.15), extOptTransm=f32(p['optT']), estAtmTransm=f32(p['est']), relHum=f32(p['hum']))
    cal = dict(R=f32(184300.0), B=f32(1436.5), F=f32(p['F']), alpha1=f32(0.006569), alpha2=f32(0.01262),
               beta1=f32(-0.002276), beta2=f32(-0.006677), X=f32(1.9), TMaxClip=f32(453.15), TMinClip=f32(223.15),
               TMaxWarn=f32(423.15), TMinWarn=f32(228.15), conv=p['conv'], sp0=f32(p['sp0']), sp2=f32(p['sp2']),
               k1=f32(p['k1']), k2=f32(p['k2']))
    adj = dict(lcorr=p['lcorr'], gain=f32(p['gain']), offset=int(p['offset']), L=f32(p['L']), Obas=int(p['Obas']),
               ats=f32(p['ats']), atsOff=f32(p['atsOff']), dl=f32(p['dl']), ipixUnderflow=4, ipixOverflow=65535)
    info = dict(lensTransm=f32(p['lens']))
    return Conv(adj, obj, cal, info)


COUNTS = (0, -5, 1, 4, 500, 10000, 22999, 23000, 24500, 26000, 30000, 65534, 65535, 70000)


def main():
    for name, change in configs():
        p = dict(BASE)
        p.update(change)
        conv = build(p)
        print('config', name, ' '.join(repr(float(p[f])) for f in FIELDS))
        print('const', repr(conv.K1), repr(conv.K2), repr(conv.tau), repr(conv.overflow), repr(conv.underflow))
        for n in COUNTS:
            power = conv.img_to_pow(n)
            clipped, state = conv.clip(power)
            T, tstate = conv.img_to_temp(n)
            noclip = conv.img_to_temp_noclip(n)
            print('count', n, repr(power), repr(clipped), state, repr(T), tstate, repr(noclip),
                  conv.pow_to_img(power), conv.temp_to_img(T))


if __name__ == '__main__':
    main()
