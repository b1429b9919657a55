#!/usr/bin/python3
"""Export a trained beat model state to beats.onnx and write the test's reference numbers.

    models/make/export_beats.py STATE.pt CHANNELS OUT.onnx
"""
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import train_beats  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def pulse_input():
    """The fixed input of models_test.cpp: a pulse every 25 frames over a moving spectrum."""
    x = np.zeros((1500, 128), np.float32)
    j = np.arange(128, dtype=np.float32)
    for t in range(1500):
        phase = t % 100
        hit = (4.0 if phase == 0 else 3.0) if phase % 25 == 0 else (1.5 if phase % 25 == 1 else 0.0)
        base = np.float32(1.0) + np.float32(0.5) * np.sin(np.float32(0.1) * j + np.float32(0.05) * np.float32(t))
        x[t] = base + np.float32(hit) * np.where(j < 40, np.float32(1.0), np.float32(0.5))
    return x


def main():
    state, channels, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    model = train_beats.BeatNet(channels)
    model.load_state_dict(torch.load(state))
    model.eval()
    train_beats.export(model, out)
    with torch.no_grad():
        a, b = model(torch.from_numpy(pulse_input())[None])
    os.makedirs(os.path.join(HERE, "reference"), exist_ok=True)
    with open(os.path.join(HERE, "reference", "beats.txt"), "w") as f:
        f.write("# beats.onnx on the pulse input: the beat curve, then the second curve, every 10th frame\n")
        for v in list(a[0, ::10].numpy()) + list(b[0, ::10].numpy()):
            f.write(f"{float(v):.6f}\n")


if __name__ == "__main__":
    main()
