"""The published baseline for section boundaries, as a peer for the structure map: Foote's
checkerboard novelty over a beat-synchronous self-similarity matrix of chroma and MFCC, in
numpy/scipy only (no segmentation library is packaged for the machines this project runs on).

    python3 seg.py mix.wav [boundaries.json]

Steps: mono at 22,050 Hz; a spectral-flux onset envelope; the tempo from its autocorrelation
(60 to 180 BPM, log-Gaussian weighting around 120) and beats by dynamic programming (Ellis 2007);
per beat the mean 12-bin chroma and 13 MFCC; each feature standardised, the cosine self-similarity
of the stacked beat vectors; a Gaussian-tapered checkerboard kernel of 32 beats slid along the
diagonal; boundaries at the novelty peaks that are the largest within 8 beats and above the
mean plus half a standard deviation. Prints (or writes) {"boundaries": [seconds...], "beats": n}.
"""
import json
import sys

import numpy as np
import scipy.fft
import scipy.io.wavfile
import scipy.ndimage
import scipy.signal

SR = 22050
N_FFT = 2048
HOP = 512


def load(path):
    rate, x = scipy.io.wavfile.read(path)
    x = x.astype(np.float32)
    if x.dtype.kind == "i" or np.abs(x).max() > 2:
        x /= 32768.0
    if x.ndim == 2:
        x = x.mean(axis=1)
    if rate != SR:
        g = np.gcd(rate, SR)
        x = scipy.signal.resample_poly(x, SR // g, rate // g)
    return x.astype(np.float32)


def spectrogram(x):
    _, _, z = scipy.signal.stft(x, SR, window="hann", nperseg=N_FFT, noverlap=N_FFT - HOP, boundary=None,
                                padded=True)
    return np.abs(z)


def mel_filters(n_mels=40):
    def hz_to_mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    freqs = np.linspace(0, SR / 2, N_FFT // 2 + 1)
    edges = 700.0 * (10 ** (np.linspace(hz_to_mel(30), hz_to_mel(8000), n_mels + 2) / 2595.0) - 1.0)
    fb = np.zeros((n_mels, len(freqs)))
    for m in range(n_mels):
        lo, c, hi = edges[m], edges[m + 1], edges[m + 2]
        fb[m] = np.maximum(0, np.minimum((freqs - lo) / (c - lo), (hi - freqs) / (hi - c)))
    return fb


def chroma_filters():
    freqs = np.linspace(0, SR / 2, N_FFT // 2 + 1)
    fb = np.zeros((12, len(freqs)))
    ok = (freqs >= 55) & (freqs <= 4000)
    pc = np.round(12 * np.log2(freqs[ok] / 440.0)).astype(int) % 12
    fb[pc, np.nonzero(ok)[0]] = 1.0
    return fb


def beat_track(onset, fps):
    onset = onset - onset.mean()
    ac = np.correlate(onset, onset, "full")[len(onset) - 1:]
    lags = np.arange(len(ac))
    bpm = 60.0 * fps / np.maximum(lags, 1)
    weight = np.exp(-0.5 * (np.log2(bpm / 120.0) / 1.0) ** 2)
    ok = (bpm >= 60) & (bpm <= 180)
    period = int(lags[ok][np.argmax((ac * weight)[ok])])
    # dynamic programming over the onset envelope with a log-squared penalty on the interval
    n = len(onset)
    score = onset.astype(np.float64).copy()
    back = np.full(n, -1)
    window = np.arange(-2 * period, -period // 2)
    penalty = -100.0 * np.log(-window / period) ** 2
    for i in range(n):
        prev = i + window
        valid = prev >= 0
        if valid.any():
            cand = score[prev[valid]] + penalty[valid]
            k = int(np.argmax(cand))
            score[i] += cand[k]
            back[i] = prev[valid][k]
    i = int(np.argmax(score[-period:]) + n - period)
    beats = []
    while i >= 0:
        beats.append(i)
        i = back[i]
    return np.array(beats[::-1]), period


def checkerboard(half):
    g = scipy.signal.windows.gaussian(2 * half, std=half / 2.0)
    taper = np.outer(g, g)
    sign = np.ones((2 * half, 2 * half))
    sign[:half, half:] = -1
    sign[half:, :half] = -1
    return taper * sign


def segment(path):
    x = load(path)
    mag = spectrogram(x)
    fps = SR / HOP
    logmag = np.log1p(100 * mag)
    flux = np.maximum(0, np.diff(logmag, axis=1)).sum(axis=0)
    flux = np.concatenate([[0], flux])
    beats, _ = beat_track(flux, fps)
    power = mag ** 2
    chroma = chroma_filters() @ power
    chroma /= chroma.max(axis=0, keepdims=True) + 1e-9
    mfcc = scipy.fft.dct(np.log(mel_filters() @ power + 1e-10), axis=0, norm="ortho")[:13]
    frames = power.shape[1]
    edges = np.unique(np.concatenate([[0], np.clip(beats, 0, frames), [frames]]))
    feats = []
    for a, b in zip(edges[:-1], edges[1:]):
        if b > a:
            feats.append(np.concatenate([chroma[:, a:b].mean(axis=1), mfcc[:, a:b].mean(axis=1)]))
    f = np.array(feats)
    f = (f - f.mean(axis=0)) / (f.std(axis=0) + 1e-9)
    f /= np.linalg.norm(f, axis=1, keepdims=True) + 1e-9
    ssm = f @ f.T
    half = 16
    kernel = checkerboard(half)
    padded = np.pad(ssm, half, mode="constant")
    n = len(f)
    novelty = np.array([np.sum(padded[i:i + 2 * half, i:i + 2 * half] * kernel) for i in range(n)])
    peaks = (novelty == scipy.ndimage.maximum_filter1d(novelty, 17)) & (novelty > novelty.mean() + 0.5 * novelty.std())
    times = edges[:-1][: len(f)] * HOP / SR
    bounds = [0.0] + [float(times[i]) for i in np.nonzero(peaks)[0] if i > 0] + [len(x) / SR]
    return {"boundaries": sorted(set(bounds)), "beats": int(len(beats))}


def main():
    out = segment(sys.argv[1])
    text = json.dumps(out)
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as f:
            f.write(text)
    else:
        print(text)


if __name__ == "__main__":
    main()
