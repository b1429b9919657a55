"""The tagger's mel front end in numpy, computed as the engine computes it.

32,000 Hz mono in; pre-emphasis 0.97, an 800-point symmetric Hann window centred in a 1024-point
FFT every 320 samples, power spectrum, 128 mel triangles (mel = 1127 ln(1 + f/700)) up to 15 kHz
with peak 1, value (ln(E + 1e-5) + 4.5) / 5. Positions outside the signal are mirrored without
repeating the edge sample. Output [128, T], band-major like the engine.
"""
import numpy as np

RATE = 32000
HOP = 320
NFFT = 1024
BANDS = 128
BLOCK = 320000  # the samples the engine gives the tagger per block
FRAMES = (BLOCK - 1) // HOP + 1  # 1,000


def _bank():
    step = 27.17324
    k = np.arange(513)
    m = 1127.0 * np.log(1.0 + k * (RATE / NFFT) / 700.0)
    w = np.zeros((BANDS, 513))
    for j in range(BANDS):
        lo, c, hi = j * step, (j + 1) * step, (j + 2) * step
        w[j] = np.maximum(0.0, np.minimum((m - lo) / (c - lo), (hi - m) / (hi - c)))
    w[:, 512] = 0
    return w.astype(np.float32).astype(np.float64)


_W = _bank()
_WIN = np.zeros(NFFT)
_WIN[112:912] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(800) / 799)
_WIN = _WIN.astype(np.float32).astype(np.float64)


def mel_of(x):
    """[128, T] float32 of mono samples at 32 kHz, T = (n - 1) // 320 + 1."""
    x = np.asarray(x, dtype=np.float32)
    n = len(x)
    t = (n - 1) // HOP + 1 if n > 0 else 1
    if n <= 1:
        return np.zeros((BANDS, t), np.float32)
    y = (x[1:] - np.float32(0.97) * x[:-1]).astype(np.float64)
    m = len(y)
    pos = (np.arange(t)[:, None] * HOP - NFFT // 2) + np.arange(NFFT)[None, :]
    if m == 1:
        idx = np.zeros_like(pos)
    else:
        q = np.mod(pos, 2 * m - 2)
        idx = np.where(q >= m, 2 * m - 2 - q, q)
    out = np.empty((BANDS, t), np.float32)
    for a in range(0, t, 500):
        spec = np.fft.rfft(y[idx[a:a + 500]] * _WIN, axis=1)
        power = spec.real ** 2 + spec.imag ** 2
        out[:, a:a + 500] = ((np.log(power @ _W.T + 1e-5) + 4.5) / 5).T
    return out


def block_of(x):
    """The engine's block: the first 320,000 samples, padded with zeros."""
    x = np.asarray(x, dtype=np.float32)[:BLOCK]
    return np.pad(x, (0, BLOCK - len(x)))


def averaged(mel):
    """Blocks [..., 128, 1000] averaged over cells of 2 bands by 8 frames, as the network's first step
    does: [..., 64, 125] float32. Blocks averaged already are only made float32."""
    m = np.asarray(mel, dtype=np.float32)
    if m.shape[-2:] == (BANDS // 2, FRAMES // 8):
        return m
    return m.reshape(*m.shape[:-2], BANDS // 2, 2, FRAMES // 8, 8).mean(axis=(-3, -1))
