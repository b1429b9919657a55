"""Judges the structure maps of generated songs against their truth, next to the Foote peer.

    python3 structure_score.py SONGS [--peer]

SONGS is a folder made by models/make/structure_songs.py in which zelv-bench
(--benchmark_filter=StructureMap) has left map.json beside every truth.json. With --peer,
bench/seg.py is run on every mix.wav (pinned to CPU 2) and its
boundaries are scored the same way, with both wall times reported.

Figures (mir_eval 0.7): section boundaries within one bar of that song (segment.detection, the
song's first and last boundary left out), label pairwise F (segment.pairwise, both labellings laid
over the same span), bar lines F at 70 ms (beat.f_measure against the true bar lines), meter
exact, tempo within 4 %, the hook section lying in a chorus, the ending kind right. Each figure is
given over all songs and over the songs of the held-out soundfont.
"""
import argparse
import json
import os
import subprocess
import sys
import time

import mir_eval
import numpy as np


def intervals_of(bounds):
    return np.array([[a, b] for a, b in zip(bounds[:-1], bounds[1:]) if b > a])


def truth_label_at(truth, t):
    for s in truth["sections"]:
        if s["start"] <= t < s["end"]:
            return s["label"]
    return None


def score_song(folder, peer):
    with open(os.path.join(folder, "truth.json")) as f:
        truth = json.load(f)
    path = os.path.join(folder, "map.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        m = json.load(f)
    bar = 60.0 / truth["tempo"] * truth["meter"]
    ref_int = np.array([[s["start"], s["end"]] for s in truth["sections"]])
    ref_lab = [s["label"] for s in truth["sections"]]
    bars = [max(0.0, b) for b in m["bars"]]  # a first beat a hair before 0 s lands on 0
    est_int = np.array([[bars[s["start"]], bars[s["end"]]] for s in m["sections"]])
    est_lab = [s["label"] for s in m["sections"]]
    out = {"font": truth["font"]}
    _, _, out["boundary"] = mir_eval.segment.detection(ref_int, est_int, window=bar, trim=True)
    lo, hi = 0.0, ref_int[-1, 1]
    r_int, r_lab = mir_eval.util.adjust_intervals(ref_int, ref_lab, t_min=lo, t_max=hi)
    e_int, e_lab = mir_eval.util.adjust_intervals(est_int, est_lab, t_min=lo, t_max=hi)
    _, _, out["pairwise"] = mir_eval.segment.pairwise(r_int, r_lab, e_int, e_lab)
    out["bars"] = mir_eval.beat.f_measure(np.array(truth["bars"]), np.array(bars), f_measure_threshold=0.07)
    out["meter"] = float(m.get("meter") == truth["meter"])
    tempo = m.get("tempo")
    out["tempo"] = float(tempo is not None and abs(tempo - truth["tempo"]) <= 0.04 * truth["tempo"])
    hook = m.get("hook")
    if hook:
        mid = (bars[hook["start"]] + bars[hook["end"]]) / 2.0
        out["hook"] = float(truth_label_at(truth, mid) == truth["hook"])
    else:
        out["hook"] = 0.0
    out["ending"] = float(m["ending"]["kind"] == truth["ending"])
    if peer:
        start = time.monotonic()
        res = subprocess.run(["taskset", "-c", "2", sys.executable, os.path.join(os.path.dirname(__file__), "seg.py"),
                              os.path.join(folder, "mix.wav")], check=True, capture_output=True, text=True)
        out["peer_s"] = time.monotonic() - start
        peer_int = intervals_of(json.loads(res.stdout)["boundaries"])
        _, _, out["peer_boundary"] = mir_eval.segment.detection(ref_int, peer_int, window=bar, trim=True)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("songs")
    ap.add_argument("--peer", action="store_true")
    a = ap.parse_args()
    rows = []
    for name in sorted(os.listdir(a.songs)):
        folder = os.path.join(a.songs, name)
        if os.path.exists(os.path.join(folder, "truth.json")):
            row = score_song(folder, a.peer)
            if row is None:
                print(f"{name}: no map", flush=True)
                continue
            rows.append(row)
            print(name, {k: (round(v, 3) if isinstance(v, float) else v) for k, v in row.items()}, flush=True)
    keys = ["boundary", "pairwise", "bars", "meter", "tempo", "hook", "ending"] + (
        ["peer_boundary", "peer_s"] if a.peer else [])
    for title, subset in (("all", rows), ("held-out soundfont", [r for r in rows if r["font"] == "musescore"])):
        if not subset:
            continue
        figures = ", ".join(f"{k} {np.mean([r[k] for r in subset]):.3f}" for k in keys)
        print(f"{title} ({len(subset)} songs): {figures}")


if __name__ == "__main__":
    main()
