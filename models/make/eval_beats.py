#!/usr/bin/python3
"""Beat and downbeat F-measure (70 ms) of a trained beat model and of `aubio beat`, per split.

    models/make/eval_beats.py DATA STATE.pt CHANNELS [--aubio] [--threads 1]

Splits: "same" (styles and soundfonts seen in training, other songs), "font" (the held-out
soundfont), "style" (the held-out style), "both" (held-out style on the held-out soundfont).
"""
import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import beatseval  # noqa: E402
import train_beats  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("state")
    ap.add_argument("channels", type=int)
    ap.add_argument("--aubio", action="store_true")
    ap.add_argument("--splits", default="same,font,style,both")
    ap.add_argument("--threads", type=int, default=1)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    model = train_beats.BeatNet(a.channels)
    model.load_state_dict(torch.load(a.state))
    model.eval()
    by_style = {}
    for split in a.splits.split(","):
        songs = beatseval.load_split(a.data, split)
        if not songs:
            continue
        each = []
        f = beatseval.score_model(model, songs, each)
        if split in ("same", "font"):
            for s, fs in zip(songs, each):
                by_style.setdefault(s["style"], []).append(fs)
        line = f"{split:6s} songs {f['n']:3d}  model beat F {f['beat']:.3f} downbeat F {f['down']:.3f}"
        if a.aubio:
            line += f"  aubio beat F {beatseval.score_aubio(songs)['beat']:.3f}"
        print(line, flush=True)
    if by_style:
        print("by style, held-in styles on any soundfont (beat F / downbeat F):")
        for style, fs in sorted(by_style.items()):
            m = np.mean(fs, axis=0)
            print(f"  {style:11s} {len(fs):3d} songs  {m[0]:.3f} / {m[1]:.3f}")


if __name__ == "__main__":
    main()
