"""The beat model's mel front end in numpy, computed as the engine computes it.

22,050 Hz mono in, 50 frames a second out (hop 441), each frame 128 values
ln(1 + 1000 * mel energy) of a 1024-point periodic Hann FFT magnitude scaled by 1/32.
Positions outside the signal are mirrored without repeating the edge sample.
"""
import numpy as np

RATE = 22050
HOP = 441
NFFT = 1024
BANDS = 128


def mel_filterbank():
    """513 x 128 triangle weights (row per FFT bin), computed in float32 like the engine."""
    i = np.arange(130, dtype=np.float32)
    m = np.float32(0.45) + i * np.float32(49.427578) / np.float32(129)
    lin = m * np.float32(66.666664)
    log = np.float32(1000) * np.exp((m - np.float32(15)) * np.float32(0.068751775))
    edges = np.where(m < 15, lin, log).astype(np.float32)
    f = (np.arange(513, dtype=np.float32) * np.float32(11025) / np.float32(512)).astype(np.float32)
    w = np.zeros((513, BANDS), dtype=np.float32)
    with np.errstate(divide="ignore", invalid="ignore"):
        for j in range(BANDS):
            lo, c, hi = edges[j], edges[j + 1], edges[j + 2]
            up = (f - lo) / (c - lo)
            down = (hi - f) / (hi - c)
            v = np.where(np.isnan(down), up, np.minimum(up, down))
            w[:, j] = np.maximum(np.float32(0), v)
    return w


_FB = None
_WIN = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(NFFT) / NFFT)).astype(np.float32)


def frames_of(x):
    """Mel frames [T, 128] float32 of mono float32 samples at 22,050 Hz."""
    global _FB
    if _FB is None:
        _FB = mel_filterbank()
    x = np.asarray(x, dtype=np.float32)
    n = len(x)
    if n == 0:
        return np.zeros((0, BANDS), np.float32)
    t = n // HOP + 1
    pos = (np.arange(t)[:, None] * HOP - NFFT // 2) + np.arange(NFFT)[None, :]
    if n == 1:
        idx = np.zeros_like(pos)
    else:
        m = 2 * n - 2
        q = np.mod(pos, m)
        idx = np.where(q >= n, m - q, q)
    out = np.empty((t, BANDS), np.float32)
    step = 2048
    for a in range(0, t, step):
        seg = x[idx[a:a + step]] * _WIN
        mag = (np.abs(np.fft.rfft(seg.astype(np.float64), axis=1)) / 32.0).astype(np.float32)
        out[a:a + step] = np.log1p(np.float32(1000) * (mag @ _FB)).astype(np.float32)
    return out
