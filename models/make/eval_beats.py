#!/usr/bin/python3
"""Beat and downbeat F-measure (70 ms) of a trained beat model and of `aubio beat`, per split.

    models/make/eval_beats.py DATA STATE.pt CHANNELS [--aubio]

Splits: "same" (styles and soundfonts seen in training, other songs), "font" (the held-out
soundfont), "style" (the held-out style), "both" (held-out style on the held-out soundfont).
"""
import argparse
import os
import sys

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
    a = ap.parse_args()
    torch.set_num_threads(1)
    model = train_beats.BeatNet(a.channels)
    model.load_state_dict(torch.load(a.state))
    model.eval()
    for split in a.splits.split(","):
        songs = beatseval.load_split(a.data, split)
        if not songs:
            continue
        f = beatseval.score_model(model, songs)
        line = f"{split:6s} songs {f['n']:3d}  model beat F {f['beat']:.3f} downbeat F {f['down']:.3f}"
        if a.aubio:
            line += f"  aubio beat F {beatseval.score_aubio(songs)['beat']:.3f}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
