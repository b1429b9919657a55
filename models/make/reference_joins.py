#!/usr/bin/python3
"""Write the join detector's reference: its audibility, through the engine's own views, of a fixed
signal at a time with no edit and at a time where the signal jumps.

    models/make/reference_joins.py TOOL FOLDER STATE.pt

TOOL is zelv-join-views, FOLDER holds the two filterbanks, STATE.pt the trained network. The
signal is the one `models_test.cpp` makes: 8 s of a chord (A, C#, E) at 44,100 Hz in stereo that
jumps a whole tone up and 6 dB louder at 4 s; the times asked are 2 s and 4 s.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import train_joins  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TIMES = (2.0, 4.0)


def signal():
    t = np.arange(8 * 44100, dtype=np.float64) / 44100.0
    low = 0.15 * sum(np.sin(2 * np.pi * f * t) for f in (220.0, 277.18, 329.63))
    high = 0.3 * sum(np.sin(2 * np.pi * f * t) for f in (246.94, 311.13, 369.99))
    mono = np.where(t < 4.0, low, high).astype(np.float32)
    return np.repeat(mono[:, None], 2, axis=1).reshape(-1)


def main():
    tool, folder, state = sys.argv[1:4]
    model = train_joins.JoinNet()
    model.load_state_dict(torch.load(state))
    model.eval()
    with tempfile.TemporaryDirectory() as tmp:
        sig = os.path.join(tmp, "signal.f32")
        signal().tofile(sig)
        jobs = os.path.join(tmp, "jobs.txt")
        with open(jobs, "w") as f:
            f.write(f"{sig} 44100 8 0 0 0 {len(TIMES)} " + " ".join(str(t) for t in TIMES) + "\n")
        views = os.path.join(tmp, "views.f32")
        subprocess.run([tool, os.path.join(folder, "joins_melfb_wide.f32"), os.path.join(folder, "joins_melfb_zoom.f32"),
                        jobs, views], check=True, capture_output=True)
        x = np.fromfile(views, np.float32).reshape(len(TIMES), -1)
    share = train_joins.predict(model, x)
    with open(os.path.join(HERE, "reference", "joins.txt"), "w") as f:
        f.write("# joins.onnx through the engine's views: the audibility of the test signal at 2 s (no edit), "
                "then at 4 s (a jump)\n")
        for v in share:
            f.write(f"{float(v):.6f}\n")
    print("audibility", share)


if __name__ == "__main__":
    main()
