#!/usr/bin/python3
"""Beat and downbeat F-measure (70 ms) of trained beat models and of `aubio beat`, per song family.

    models/make/eval_beats.py DATA STATE.pt CHANNELS [--before OLD.pt] [--aubio] [--threads 1]

Families: "same" (styles and soundfonts seen in training, other songs), "font" (the held-out
soundfont), "style" (the held-out style), "both" (held-out style on the held-out soundfont), and
the slow and cross-rhythm feels on songs of their own ("newsame" on the training soundfonts,
"newfont" on the held-out one; "moresame" and "morefont" for the levels added last), each of
those also by family. F-measures (70 ms, `beatseval.fmeasure`, the way mir_eval counts them) over
whole songs (no seconds trimmed from the start), averaged over songs. A song's beats are at the
wrong level when the median interval between its tracked beats stands to the true one as 2:1 or
4:1 either way (octave), 3:2 (either way), 3:1, or 4:3 (either way), within 6 %. The engine's
tempo and its confidence follow from the two curves as the engine reads them; "tempo" is the
share of songs whose tempo lies within 4 % of the true one, "high wrong" the songs given "high"
confidence at a tempo more than 4 % off, and in brackets the same two counts had "high" needed the steady
pulse alone (consistency 0.85 and 90 to 135 BPM) without the bars.
"""
import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import beatseval  # noqa: E402
import train_beats  # noqa: E402

FAMILIES = {
    "slowcompound": "6/8 and 12/8, dotted quarter 40-70",
    "slowballad": "ballads 50-72, few drums or none",
    "shuffle": "swung and half-time feels",
    "halftime": "swung and half-time feels",
    "polyfunk": "funk with a 4:3 figure",
    "dnb": "drum and bass 168-200",
    "slow12": "12/8, dotted quarter 38-62",
    "slowpop": "slow 4/4 with a kit, 46-72",
    "oddmetre": "5/4 and 7/4, 55-125",
    "chordbeat": "drumless, a chord on every beat, 95-180",
}
LEVELS = [("octave", [2.0, 0.5, 4.0, 0.25]), ("3:2", [1.5, 2 / 3]), ("3:1", [3.0, 1 / 3]), ("4:3", [4 / 3, 0.75])]


def level(ref, est):
    """The kind of tempo-level error of tracked beats against true ones, or "" when right or unclear."""
    if len(ref) < 3 or len(est) < 3:
        return ""
    ratio = float(np.median(np.diff(ref)) / np.median(np.diff(est)))
    for name, ratios in LEVELS:
        if any(abs(ratio / q - 1) < 0.06 for q in ratios):
            return name
    return ""


def true_bpm(s):
    return 60.0 / float(np.median(np.diff(s["beats"])))


def score(songs, tracks):
    """Per song: (beat F, downbeat F or nan, level error, tempo right, high and wrong) from tracked
    (beats, downbeats, engine tempo or None)."""
    out = []
    for s, (b, d, tempo) in zip(songs, tracks):
        fb = beatseval.fmeasure(np.asarray(s["beats"]), np.asarray(b))
        fd = float("nan") if d is None else beatseval.fmeasure(np.asarray(s["downs"]), np.asarray(d))
        right = tempo is not None and abs(tempo[0] / true_bpm(s) - 1) <= 0.04
        high_wrong = tempo is not None and tempo[1] == "high" and not right
        pulse_wrong = tempo is not None and tempo[2] and not right
        out.append((fb, fd, level(np.asarray(s["beats"]), np.asarray(b)), right, high_wrong,
                    tempo is not None and tempo[1] == "high", tempo is not None and tempo[2], pulse_wrong))
    return out


def model_tracks(model, songs):
    curves = beatseval.curves_for(beatseval.torch_runner(model), songs)
    return [(beatseval.peaks(c[0]), beatseval.peaks(c[1]), beatseval.engine_tempo(c)) for c in curves]


def summary(rows):
    fb = np.mean([r[0] for r in rows])
    fd = np.nanmean([r[1] for r in rows]) if not all(np.isnan(r[1]) for r in rows) else float("nan")
    errs = {name: sum(1 for r in rows if r[2] == name) for name, _ in LEVELS}
    text = ", ".join(f"{k} {v}" for k, v in errs.items() if v) or "none"
    tempo = (f"{np.mean([r[3] for r in rows]):.2f}; high {sum(r[5] for r in rows)}, wrong {sum(r[4] for r in rows)} "
             f"(pulse alone: {sum(r[6] for r in rows)}, {sum(r[7] for r in rows)})")
    return f"{fb:.3f}", ("-" if np.isnan(fd) else f"{fd:.3f}"), text, tempo


def load(path, channels):
    model = train_beats.BeatNet(channels)
    model.load_state_dict(torch.load(path))
    model.eval()
    return model


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("state")
    ap.add_argument("channels", type=int)
    ap.add_argument("--before", help="an earlier state of the same width, scored on the same songs")
    ap.add_argument("--aubio", action="store_true")
    ap.add_argument("--splits", default="same,font,style,both,newsame,newfont,moresame,morefont")
    ap.add_argument("--threads", type=int, default=1)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    models = [("model", load(a.state, a.channels))]
    if a.before:
        models.append(("before", load(a.before, a.channels)))
    groups = {}  # (label) -> {tracker: rows}
    for split in a.splits.split(","):
        songs = beatseval.load_split(a.data, split)
        if not songs:
            continue
        results = {name: score(songs, model_tracks(m, songs)) for name, m in models}
        if a.aubio:
            results["aubio"] = score(songs, [(beatseval.aubio_beats(s["wav"]), None, None) for s in songs])
        for i, s in enumerate(songs):
            labels = [split] + ([f"{split}: {FAMILIES[s['style']]}"] if split.startswith(("new", "more")) else [])
            if split in ("same", "font"):
                labels.append(f"seen style {s['style']}")
            for label in labels:
                g = groups.setdefault(label, {})
                for name, rows in results.items():
                    g.setdefault(name, []).append(rows[i])
    names = [n for n, _ in models] + (["aubio"] if a.aubio else [])
    print("| songs | n | " + " | ".join(f"{n} beat F | {n} downbeat F | {n} level errors | {n} tempo within 4 %"
                                         for n in names) + " |")
    print("|---|---|" + "---|---|---|---|" * len(names))
    for label, g in groups.items():
        cells = []
        for n in names:
            cells += summary(g[n])
        print(f"| {label} | {len(g[names[0]])} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
