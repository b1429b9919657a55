#!/usr/bin/python3
"""Write music_melfb.f32: the music model front end's filterbank.

513 FFT bins (1,024-point transform at 48,000 Hz) by 64 mel bands, bin-major (value k * 64 + b
is the weight of bin k in band b), little-endian float32, no header: 32,832 values.
Bands are triangles on the mel scale that is linear below 1 kHz and logarithmic above, with
edges spread evenly from 50 Hz to 14,000 Hz, each scaled to unit area (2 / width in Hz), so a
band's energy does not grow with its width.

    models/make_music_melfb.py [OUT]
"""
import sys

import numpy as np

RATE, NFFT, BANDS, FMIN, FMAX = 48000, 1024, 64, 50.0, 14000.0
LOGSTEP = np.log(6.4) / 27.0


def hz_to_mel(f):
    f = np.asarray(f, np.float64)
    return np.where(f < 1000.0, f * 3.0 / 200.0, 15.0 + np.log(np.maximum(f, 1e-9) / 1000.0) / LOGSTEP)


def mel_to_hz(m):
    m = np.asarray(m, np.float64)
    return np.where(m < 15.0, m * 200.0 / 3.0, 1000.0 * np.exp((m - 15.0) * LOGSTEP))


def filterbank():
    edges = mel_to_hz(np.linspace(hz_to_mel(FMIN), hz_to_mel(FMAX), BANDS + 2))
    freqs = np.arange(NFFT // 2 + 1) * RATE / NFFT
    w = np.zeros((NFFT // 2 + 1, BANDS))
    for b in range(BANDS):
        lo, c, hi = edges[b], edges[b + 1], edges[b + 2]
        tri = np.maximum(0.0, np.minimum((freqs - lo) / (c - lo), (hi - freqs) / (hi - c)))
        w[:, b] = tri * 2.0 / (hi - lo)
    return w.astype("<f4")


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "music_melfb.f32"
    w = filterbank()
    assert w.size == 32832 and (w > 0).any(axis=0).all()
    w.tofile(out)
