#!/usr/bin/python3
"""Write the test's reference for music_melfb.f32: each band's first moment over the FFT bins.

    models/make/reference_melfb.py
"""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
w = np.fromfile(os.path.join(HERE, "..", "music_melfb.f32"), "<f4").reshape(513, 64).astype(np.float64)
os.makedirs(os.path.join(HERE, "reference"), exist_ok=True)
with open(os.path.join(HERE, "reference", "music_melfb.txt"), "w") as f:
    f.write("# music_melfb.f32: for each band, the sum over bins k of k times its weight\n")
    for v in (w * np.arange(513)[:, None]).sum(0):
        f.write(f"{v:.6f}\n")
