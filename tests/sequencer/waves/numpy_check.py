"""Recomputes the waveform functions with numpy from their formulas and compares.

Every call of the table below goes to wave-dump; this script computes the samples, markers
and channel markers of each result on its own (numpy for the shapes, plain Python for the
recursions and the random engines) and the 16-bit wave-memory words of both layouts, and
compares: arithmetic results exactly, transcendental ones within 1e-12, words exactly.
"""

import json
import math
import subprocess
import sys

import numpy as np

PI = 3.141592653589793
TWO_PI = 6.283185307179586
FOUR_PI = 12.566370614359172
MASK32 = 0xFFFFFFFF
MASK64 = 0xFFFFFFFFFFFFFFFF


class MT19937:
    def __init__(self, seed):
        self.mt = [seed & MASK32]
        for i in range(1, 624):
            prev = self.mt[-1]
            self.mt.append((1812433253 * (prev ^ (prev >> 30)) + i) & MASK32)
        self.index = 624

    def __call__(self):
        if self.index >= 624:
            mt = self.mt
            for k in range(624):
                y = (mt[k] & 0x80000000) | (mt[(k + 1) % 624] & 0x7FFFFFFF)
                mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        return y ^ (y >> 18)

    def uniform(self):
        low = float(self())
        high = float(self())
        return (low + high * 4294967296.0) / 18446744073709551616.0


class MT19937_64:
    def __init__(self, seed):
        self.mt = [seed & MASK64]
        for i in range(1, 312):
            prev = self.mt[-1]
            self.mt.append((6364136223846793005 * (prev ^ (prev >> 62)) + i) & MASK64)
        self.index = 312

    def __call__(self):
        if self.index >= 312:
            mt = self.mt
            for k in range(312):
                x = (mt[k] & 0xFFFFFFFF80000000) | (mt[(k + 1) % 312] & 0x7FFFFFFF)
                mt[k] = mt[(k + 156) % 312] ^ (x >> 1) ^ (0xB5026F5AA96619E9 if x & 1 else 0)
            self.index = 0
        x = self.mt[self.index]
        self.index += 1
        x ^= (x >> 29) & 0x5555555555555555
        x ^= (x << 17) & 0x71D67FFFEDA60000
        x ^= (x << 37) & 0xFFF7EEE000000000
        return x ^ (x >> 43)

    def uniform(self):
        return float(self()) * 2.0 ** -64


def polar_normals(engine, count):
    out = []
    while len(out) < count:
        while True:
            x = 2.0 * engine.uniform() - 1.0
            y = 2.0 * engine.uniform() - 1.0
            s = y * y + x * x
            if s < 1.0 and x != 0.0 and y != 0.0:
                break
        if s > 1e-4:
            f = math.sqrt(-2.0 * math.log(s) / s)
        else:
            k = math.frexp(max(abs(x), abs(y)))[1] - 1
            x, y = math.ldexp(x, -k), math.ldexp(y, -k)
            t = y * y + x * x
            f = math.sqrt(-2.0 * (math.log(t) + k * 1.3862943611198906) / t)
        out += [f * x, f * y]
    return out[:count]


class Wave:
    def __init__(self, samples, markers=None, channel_markers=None, channels=1, placeholder=False, length=None):
        self.samples = np.asarray(samples, dtype=float)
        self.markers = np.zeros(len(self.samples), dtype=np.uint8) if markers is None else np.asarray(markers, dtype=np.uint8)
        self.channels = channels
        if channel_markers is None:
            channel_markers = [0] * channels
            for k, m in enumerate(self.markers):
                channel_markers[k % channels] |= int(m)
        self.channel_markers = list(channel_markers)
        self.placeholder = placeholder
        self.length = (len(self.samples) // channels if channels else 0) if length is None else length

    def read(self):
        if self.placeholder:
            n = self.length * self.channels
            return np.zeros(n), np.zeros(n, dtype=np.uint8)
        return self.samples, self.markers


def index(n):
    return np.arange(n, dtype=float)


def with_amplitude(args, base):
    """Splits (length, [amplitude], rest...) for functions whose amplitude is optional."""
    if len(args) == base + 1:
        return args[0], args[1], args[2:]
    return args[0], 1.0, args[1:]


def ref_periodic(args, rise_fraction):
    n, a, (phase, periods) = with_amplitude(args, 3)
    period = n / periods
    h = period * rise_fraction / 2.0
    fall = period * (1.0 - rise_fraction)
    u = np.fmod(index(n) + phase / TWO_PI * period, period)
    with np.errstate(divide="ignore", invalid="ignore"):
        out = np.where(u < h, a * u / h,
                       np.where(u < h + fall, (1.0 - (u - h) / fall) * 2.0 * a - a, (u - h - fall) / h * a - a))
    return Wave(out)


def ref_rrc(args):
    n = args[0]
    a = args[1] if len(args) >= 4 else 1.0
    p, beta = (args[2], args[3]) if len(args) >= 4 else (args[1], args[2])
    w = args[4] if len(args) == 5 else 1.0
    out = []
    for i in range(n):
        t = (i - p) * w
        if t == 0.0:
            v = 4.0 * beta / PI + (1.0 - beta)
        elif t == 1.0 / (4.0 * beta) or t == -1.0 / (4.0 * beta):
            v = beta / math.sqrt(2.0) * (1.6366197723675815 * math.sin(PI / (4.0 * beta)) +
                                         0.3633802276324186 * math.cos(PI / (4.0 * beta)))
        else:
            v = (4.0 * beta * t * math.cos(PI * t * (1.0 + beta)) + math.sin(PI * t * (1.0 - beta))) / (
                (1.0 - (4.0 * beta * t) ** 2) * PI * t)
        out.append(v * a)
    return Wave(out)


def ref_sinc(args):
    n, a, (p, beta) = with_amplitude(args, 3)
    out = []
    for i in range(n):
        x = (i - p) * (2.0 * beta * PI) / n
        out.append(a if i == p else a * math.sin(x) / x)
    return Wave(out)


def ref_chirp(args):
    n = args[0]
    a = args[1] if len(args) == 5 else 1.0
    rest = args[2:] if len(args) == 5 else args[1:]
    f0, f1 = rest[0], rest[1]
    phase = rest[2] if len(rest) > 2 else 0.0
    k = (f1 - f0) / n * TWO_PI * 0.5
    i = index(n)
    out = list(a * np.sin(i * i * k + (f0 * TWO_PI * i + phase)))
    while len(out) % 16:
        out.append(0.0)
    return Wave(out)


def ref_lfsr(args):
    n, bit, poly, state = args
    markers = []
    for _ in range(n):
        out = state & 1
        markers.append(bit if out else 0)
        state >>= 1
        if out:
            state ^= poly
    return Wave(np.zeros(n), markers)


def combine(waves, product):
    c = waves[0].channels
    channel_markers = [0] * c
    for w in waves:
        for ch in range(min(c, len(w.channel_markers))):
            channel_markers[ch] |= w.channel_markers[ch]
    length = max(w.length for w in waves)
    if all(w.placeholder for w in waves):
        return Wave([], [], channel_markers, c, True, length)
    data = [w.read() for w in waves]
    samples, markers = [], []
    for k in range(length * c):
        v, m = (1.0, 1) if product else (0.0, 0)
        for s, mk in data:
            if product:
                v, m = (v * s[k], (m * int(mk[k])) & 0xFF) if k < len(s) else (0.0, 0)
            elif k < len(s):
                v, m = v + s[k], m | int(mk[k])
        samples.append(v)
        markers.append(m)
    return Wave(samples, markers, channel_markers, c)


def ref_join(waves, gap):
    c = waves[0].channels
    channel_markers = [0] * c
    for w in waves:
        for ch in range(c):
            channel_markers[ch] |= w.channel_markers[ch]
    if all(w.placeholder for w in waves):
        return Wave([], [], channel_markers, c, True, sum(w.length for w in waves) + gap * (len(waves) - 1))
    samples, markers = [], []
    for i, w in enumerate(waves):
        s, m = w.read()
        samples += list(s)
        markers += [int(x) for x in m]
        if gap and i + 1 < len(waves):
            nxt_s, nxt_m = waves[i + 1].read()
            prev_s, prev_m = samples[-c:], markers[-c:]
            for q in range(1, gap + 1):
                for ch in range(c):
                    samples.append((nxt_s[ch] - prev_s[ch]) * q / gap + prev_s[ch])
                    markers.append(prev_m[ch] | int(nxt_m[ch]))
    return Wave(samples, markers, channel_markers, c)


def ref_interleave(waves, minimum):
    length = max([minimum] + [w.length for w in waves if w.channels])
    markers_or = 0
    for w in waves:
        for b in w.channel_markers:
            markers_or |= b
    total = sum(w.channels for w in waves)
    if all(w.placeholder for w in waves):
        return Wave([], [], [markers_or], 1, True, length * total)
    samples, markers = [], []
    for t in range(length):
        for w in waves:
            s, m = w.read()
            for ch in range(w.channels):
                k = t * w.channels + ch
                samples.append(s[k] if t < w.length else 0.0)
                markers.append(int(m[k]) if t < w.length else 0)
    return Wave(samples, markers, [markers_or], 1)


def ref_filter(b, a, x):
    bs, _ = b.read()
    as_, _ = a.read()
    xs, _ = x.read()
    y = []
    for i in range(len(xs)):
        v = 0.0
        for j in range(1, min(len(as_) - 1, i) + 1):
            v = v - as_[j] * y[i - j]
        for j in range(0, min(len(bs) - 1, i) + 1):
            v = bs[j] * xs[i - j] + v
        y.append(v / as_[0])
    return Wave(y)


def frames(w):
    s, m = w.read()
    return [(s[t * w.channels:(t + 1) * w.channels], m[t * w.channels:(t + 1) * w.channels]) for t in range(w.length)]


def from_frames(fs, w):
    samples = [v for f in fs for v in f[0]]
    markers = [int(v) for f in fs for v in f[1]]
    return Wave(samples, markers, w.channel_markers, w.channels)


def round_half_away(x):
    r = np.trunc(x)
    f = x - r
    return r + np.where(f >= 0.5, 1.0, np.where(f <= -0.5, -1.0, 0.0))


def words(samples, markers, scale, shift, marker_mask):
    x = np.clip(np.nan_to_num(np.asarray(samples, dtype=float), nan=0.0), -1.0, 1.0)
    w = (round_half_away(x * scale).astype(np.int64) << shift) & 0xFFFF
    return list((w | (np.asarray(markers, dtype=np.int64) & marker_mask)).astype(int))


def expected_words(w):
    if w.placeholder:
        zeros = [0] * (w.length * w.channels)
        return zeros, zeros
    ostrand = words(w.samples, w.markers, 8191.0, 2, 3)
    bits = 0
    for b in w.channel_markers:
        bits |= b & 3
    if bits == 0:
        pelmar = words(w.samples, w.markers, 32767.0, 0, 0)
    elif bits == 1:
        pelmar = words(w.samples, w.markers, 16383.0, 1, 1)
    else:
        pelmar = ostrand
    return ostrand, pelmar


def main():
    mt = MT19937(5489)
    for _ in range(9999):
        mt()
    assert mt() == 4123659995, "reference MT19937 broken"
    mt64 = MT19937_64(5489)
    for _ in range(9999):
        mt64()
    assert mt64() == 9981545732273789042, "reference MT19937-64 broken"

    thread_engine = MT19937_64(5489)
    waves = []
    calls = []

    def call(function, *args, exact=True):
        calls.append((function, args, exact))
        return "@%d" % (len(calls) - 1)

    def w(ref):
        return waves[int(ref[1:])]

    # Generators.
    for n in (0, 1, 7, 64):
        call("zeros", n)
        call("ones", n)
    call("rect", 5, -0.375)
    for n, s, e in ((1, -0.5, 0.5), (5, 0.0, 1.0), (9, 0.9, -0.3)):
        call("ramp", n, s, e)
    call("vect", 0.1, -0.2, 0.3, 1.5, -7.0)
    for fn in ("sine", "cosine"):
        call(fn, 100, 0.3, 2.5, exact=False)
        call(fn, 64, 0.75, -0.5, 3.0, exact=False)
    for fn in ("sawtooth", "triangle"):
        call(fn, 8, 0.0, 1.0)
        call(fn, 100, 1.2, 3.5)
        call(fn, 64, 0.5, 0.7, 2.0)
    call("chirp", 100, 0.01, 0.1, exact=False)
    call("chirp", 96, 0.5, 0.0, 0.2, 0.3, exact=False)
    call("gauss", 64, 31.5, 6.0, exact=False)
    call("gauss", 64, 0.8, 12.0, 4.5, exact=False)
    call("drag", 64, 0.5, 31.5, 6.0, exact=False)
    call("sinc", 65, 0.9, 32, 0.3, exact=False)
    call("rrc", 64, 32.0, 0.25, exact=False)
    call("rrc", 64, 0.7, 30.0, 0.25, 0.5, exact=False)
    call("blackman", 64, 0.16, exact=False)
    call("blackman", 33, 0.8, 0.16, exact=False)
    call("hamming", 17, exact=False)
    call("hann", 16, 0.5, exact=False)
    call("rand", 33, 0.1, 0.2, exact=False)
    call("randomGauss", 21, 0.5, 0.0, 0.3, exact=False)
    call("randomUniform", 17, 0.25, exact=False)
    call("randomGauss", 10, 0.0, 1.0, exact=False)
    call("marker", 8, 2)
    call("mask", 4, 7)
    call("lfsrGaloisMarker", 40, 1, 12, 1)
    call("lfsrGaloisMarker", 50, 2, 0xB8, 0x5A)
    p = call("placeholder", 48, 1, 1)

    # Combinators over generated inputs.
    a = call("vect", 0.5, -0.25, 0.125, 0.0625)
    b = call("vect", 0.75, 0.5, -0.5, 0.25, 0.125, -0.125)
    m = call("marker", 6, 1)
    ab = call("add", a, b, m)
    call("multiply", a, b)
    call("multiply", b, m)
    call("scale", ab, 0.5)
    call("join", a, b, 3)
    call("join", a, b, m)
    call("interleave", a, b)
    call("interleave", a, b, m, 8)
    call("cut", b, 1, 4)
    call("cut", b, 4, 0)
    call("flip", ab)
    call("circshift", b, 4)
    call("filter", call("vect", 0.2, 0.3), call("vect", 1.0, -0.4, 0.1), b)
    call("add", p, a)
    call("join", p, p, 4)
    call("interleave", p, p)

    lines = []
    for function, args, _ in calls:
        fields = [function]
        for arg in args:
            if isinstance(arg, str):
                fields.append("s:" + arg)
            elif isinstance(arg, float):
                fields.append("d:" + repr(arg))
            elif function in ("lfsrGaloisMarker",) or (function == "sinc" and arg == args[-2]):
                fields.append("u:%d" % arg)
            elif function in ("join", "interleave", "cut", "circshift") and arg is not args[0]:
                fields.append("u:%d" % arg)
            else:
                fields.append("i:%d" % arg)
        lines.append("\t".join(fields))
    result = subprocess.run([sys.argv[1]], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    outputs = [json.loads(line) for line in result.stdout.splitlines()]
    assert len(outputs) == len(calls), "one output per call"

    failures = 0
    for k, ((function, args, exact), out) in enumerate(zip(calls, outputs)):
        if "error" in out:
            print("call %d %s%r refused: %s" % (k, function, args, out["error"]))
            failures += 1
            waves.append(None)
            continue
        ref = reference(function, args, w, thread_engine)
        waves.append(ref)
        label = "call %d %s%r" % (k, function, args)
        got = np.asarray(out["samples"], dtype=float)
        if out["placeholder"] != ref.placeholder or out["length"] != ref.length or out["channels"] != ref.channels:
            print(label, "shape differs:", out["placeholder"], out["length"], out["channels"], "expected",
                  ref.placeholder, ref.length, ref.channels)
            failures += 1
            continue
        if len(got) != len(ref.samples) or (exact and not np.array_equal(got, ref.samples)) or (
                not exact and not np.allclose(got, ref.samples, rtol=0, atol=1e-12)):
            print(label, "samples differ:", got[:8], "expected", ref.samples[:8])
            failures += 1
        if list(out["markers"]) != [int(x) for x in ref.markers] or out["channelMarkers"] != ref.channel_markers:
            print(label, "markers differ:", out["markers"][:8], out["channelMarkers"], "expected",
                  list(ref.markers[:8]), ref.channel_markers)
            failures += 1
        ostrand, pelmar = expected_words(Wave(got, out["markers"], out["channelMarkers"], max(out["channels"], 1),
                                              out["placeholder"], out["length"]) if not exact else ref)
        if out["ostrand"] != ostrand or out["pelmar"] != pelmar:
            print(label, "words differ:", out["ostrand"][:8], out["pelmar"][:8], "expected", ostrand[:8], pelmar[:8])
            failures += 1
    print("%d passed, %d failed" % (len(calls) - failures, failures))
    return 1 if failures else 0


def reference(function, args, w, thread_engine):
    n = args[0] if args and isinstance(args[0], int) else 0
    if function in ("zeros", "ones"):
        return Wave(np.full(n, 0.0 if function == "zeros" else 1.0))
    if function == "rect":
        return Wave(np.full(n, args[1]))
    if function == "ramp":
        s, e = args[1], args[2]
        return Wave([e] if n == 1 else list(index(n) * (e - s) / (n - 1) + s))
    if function == "vect":
        return Wave([float(x) for x in args])
    if function in ("sine", "cosine"):
        n, a, (phase, periods) = with_amplitude(args, 3)
        x = index(n) * (2.0 * periods * PI) / n + phase
        return Wave(a * (np.sin(x) if function == "sine" else np.cos(x)))
    if function in ("sawtooth", "triangle"):
        return ref_periodic(args, 1.0 if function == "sawtooth" else 0.5)
    if function == "chirp":
        return ref_chirp(args)
    if function == "gauss":
        n, a, (p, sigma) = with_amplitude(args, 3)
        d = index(n) - p
        return Wave(a * np.exp(-(d * d) / (2.0 * sigma * sigma)))
    if function == "drag":
        n, a, (p, sigma) = with_amplitude(args, 3)
        u = p - index(n)
        c = a * sigma / math.exp(-0.5)
        return Wave(np.exp(-(u * u) / (2.0 * sigma * sigma)) * (u / (sigma * sigma) * c))
    if function == "sinc":
        return ref_sinc(args)
    if function == "rrc":
        return ref_rrc(args)
    if function == "blackman":
        n, a, (alpha,) = with_amplitude(args, 2)
        i, last = index(n), n - 1.0
        return Wave(a * ((1 - alpha) * 0.5 - 0.5 * np.cos(i * TWO_PI / last) + alpha * 0.5 * np.cos(i * FOUR_PI / last)))
    if function == "hamming":
        a = args[1] if len(args) == 2 else 1.0
        return Wave(a * (0.54 - 0.45999999999999996 * np.cos(index(n) * TWO_PI / (n - 1.0))))
    if function == "hann":
        a = args[1] if len(args) == 2 else 1.0
        return Wave((1 - np.cos(index(n) * TWO_PI / (n - 1.0))) * (a * 0.5))
    if function in ("rand", "randomGauss"):
        n, a, (mean, deviation) = with_amplitude(args, 3)
        engine = MT19937(5489) if function == "rand" else thread_engine
        return Wave([(z * deviation + mean) * a for z in polar_normals(engine, n)])
    if function == "randomUniform":
        a = args[1] if len(args) == 2 else 1.0
        return Wave([a * 2.0 * thread_engine.uniform() - a for _ in range(n)])
    if function in ("marker", "mask"):
        v = args[1] & 3
        return Wave(np.zeros(n), [v] * n, [v])
    if function == "lfsrGaloisMarker":
        return ref_lfsr(args)
    if function == "placeholder":
        m0 = args[1] if len(args) > 1 else 0
        m1 = args[2] if len(args) > 2 else 0
        return Wave([], [], [(2 if m1 else 0) + (1 if m0 else 0)], 1, True, n)
    if function in ("add", "multiply"):
        return combine([w(x) for x in args], function == "multiply")
    if function == "scale":
        src = w(args[0])
        return Wave(src.samples * args[1], src.markers, src.channel_markers, src.channels)
    if function == "join":
        names = [x for x in args if isinstance(x, str)]
        gap = args[len(names)] if len(args) > len(names) else 0
        return ref_join([w(x) for x in names], gap)
    if function == "interleave":
        names = [x for x in args if isinstance(x, str)]
        minimum = args[-1] if not isinstance(args[-1], str) else 0
        return ref_interleave([w(x) for x in names], minimum)
    if function == "cut":
        src, f, t = w(args[0]), args[1], args[2]
        fs = frames(src)[min(f, t):max(f, t) + 1]
        return from_frames(fs if f < t else fs[::-1], src)
    if function == "flip":
        src = w(args[0])
        return from_frames(frames(src)[::-1], src)
    if function == "circshift":
        src = w(args[0])
        s, m = src.read()
        d = ((src.channels * args[1]) & MASK32) % len(s)
        idx = [(k + d) % len(s) for k in range(len(s))]
        return Wave(s[idx], m[idx], src.channel_markers, src.channels)
    if function == "filter":
        return ref_filter(w(args[0]), w(args[1]), w(args[2]))
    raise ValueError(function)


if __name__ == "__main__":
    sys.exit(main())
