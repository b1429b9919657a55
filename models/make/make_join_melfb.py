#!/usr/bin/python3
"""Write the join detector's two mel filterbanks.

    models/make/make_join_melfb.py WIDE.f32 ZOOM.f32

Raw little-endian f32, bin-major (value k × mels + m is the weight of FFT bin k in band m), at
22,050 Hz: the wide view's 513 bins × 48 bands (1,024-point FFT) and the zoom view's 129 bins × 32
bands (256-point FFT). Triangles with peak 1 on the mel scale (2595·log10(1 + f/700)), edges
spread evenly in mel from 30 Hz (wide) or 60 Hz (zoom) to 11,025 Hz. A band narrower than the
FFT's bins would catch none; it takes its nearest bin whole instead, so no band is empty.
"""
import sys

import numpy as np

RATE = 22050


def mel(f):
    return 2595.0 * np.log10(1.0 + f / 700.0)


def hz(m):
    return 700.0 * (10.0 ** (m / 2595.0) - 1.0)


def filterbank(nfft, mels, low):
    bins = np.arange(nfft // 2 + 1) * RATE / nfft
    edges = hz(np.linspace(mel(low), mel(RATE / 2), mels + 2))
    fb = np.zeros((len(bins), mels), np.float32)
    for m in range(mels):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        w = np.maximum(0.0, np.minimum((bins - lo) / (mid - lo), (hi - bins) / (hi - mid)))
        if w.max() <= 0:
            w[int(np.argmin(np.abs(bins - mid)))] = 1.0
        fb[:, m] = w
    return fb


def main():
    filterbank(1024, 48, 30.0).astype("<f4").tofile(sys.argv[1])
    filterbank(256, 32, 60.0).astype("<f4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
