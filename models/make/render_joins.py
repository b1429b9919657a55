#!/usr/bin/python3
"""Render the join detector's material: splices of synthetic songs through the engine's own edit
rendering, and the detector's two views of each.

    models/make/render_joins.py OUT --tool build/models/make/zelv-join-views [--jobs 3] [--splits train:160,test:40]
        [--each 1]

Every song is written by `songs.py` (known bars and chords) and rendered by fluidsynth at
44,100 Hz, stereo, three times: as written, a few semitones away (drums untouched) and at another
tempo. A splice plays two bars or more up to one bar line of a source and carries on from another
bar line; `zelv-join-views` renders it with the engine's `render_edit` (the whole source as one
stem) and computes the two views at the join exactly as the engine's judge does.

Clean splices (label 0) leave and land on true bar lines of the same rendering where the
progression carries on as it would have (the landing bar plays a chord the progression plays
after the last bar heard, or that chord again). Heard splices (label 1) differ by construction,
one way each:
  chord   lands on a bar whose chord the progression never plays after the last bar heard
  key     lands in the rendering a few semitones away
  beat    lands 20 to 120 ms off the bar line
  note    leaves or lands a third to two thirds of a beat past a bar line, in the middle of notes
  level   lands in the same rendering 3 or 6 dB louder or softer
  tempo   lands in the rendering at another tempo (8 to 19 % faster or slower)
The held-out soundfont (MuseScore General) and style (bossa) make the "test" split; "train" uses
the other four soundfonts and the other styles. Writes OUT/<split>/<song>.f32 (views) and .txt
(one line per view: label, family, and the engine's measurement: click, level ok, tone ok).
"""
import argparse
import copy
import os
import random
import subprocess
import sys
import tempfile
import wave
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_beats  # noqa: E402
import songs  # noqa: E402

RATE = 44100
STYLES = ["pop", "rock", "electronic", "swing", "funk", "waltz", "compound", "ballad", "orchestral", "reggae",
          "hiphop", "slowballad", "shuffle", "halftime", "dnb", "slowpop"]
SPLITS = {
    "train": (STYLES, render_beats.TRAIN_FONTS, 20_000_000),
    "test": ([render_beats.HELD_STYLE] + STYLES, [render_beats.HELD_FONT], 21_000_000),
}
FAMILIES = ["chord", "key", "beat", "note", "level", "tempo"]


def render(song, font, seconds, gain, tmp, tag):
    mid = os.path.join(tmp, tag + ".mid")
    wav = os.path.join(tmp, tag + ".wav")
    song.midi(mid)
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", f"{gain:.2f}", "-r", str(RATE), "-F", wav,
                    render_beats.FONTS[font], mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with wave.open(wav) as w:
        x = np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(np.float32) / 32768.0
        x = x.reshape(-1, w.getnchannels())
    if x.shape[1] == 1:
        x = np.repeat(x, 2, axis=1)
    return x[:int(seconds * RATE)]


def transposed(song, steps):
    other = copy.copy(song)
    other.events = [(p, ch, n if ch == 9 else n + steps, v, ln) for p, ch, n, v, ln in song.events]
    return other


def retimed(song, factor):
    other = copy.copy(song)
    other.spb = [d / factor for d in song.spb]
    return other


def bar_times(song, seconds):
    return [t for t in song.times(seconds)[1]]


def make(job):
    split, index, out, tool, wide, zoom, each = job
    styles, fonts, base = SPLITS[split]
    seed = base + index
    name = f"{split}-{index:05d}"
    if os.path.exists(os.path.join(out, split, name + ".txt")):
        return name
    r = random.Random(seed)
    style = styles[index % len(styles)]
    font = fonts[(index // len(styles)) % len(fonts)]
    seconds = 44.0
    song = songs.Song(seed, style).build(seconds)
    gain = r.uniform(0.3, 0.7)
    with tempfile.TemporaryDirectory() as tmp:
        x = render(song, font, seconds, gain, tmp, "base")
        bars = [t for t in bar_times(song, seconds) if t < len(x) / RATE - 0.5]
        steps = r.choice([-5, -3, -2, -1, 1, 2, 3, 5, 6])
        xk = render(transposed(song, steps), font, seconds, gain, tmp, "key")
        factor = r.choice([r.uniform(0.81, 0.92), r.uniform(1.09, 1.19)])
        slow = retimed(song, factor)
        xt = render(slow, font, seconds, gain, tmp, "tempo")
        bars_t = [t for t in bar_times(slow, seconds) if t < len(xt) / RATE - 0.5]
        db = r.choice([-6, -3, 3, 6])
        xg = x * np.float32(10 ** (db / 20))
        peak = max(float(np.abs(xg).max()), 1e-9)
        if peak > 0.99:  # keep the louder side unclipped: bring both sides down together
            x, xg = x * np.float32(0.99 / peak), xg * np.float32(0.99 / peak)
            xk, xt = xk * np.float32(0.99 / peak), xt * np.float32(0.99 / peak)

        P = len(song.prog)
        chord = lambda i: song.prog[i % P]  # noqa: E731
        natural = {(song.prog[i], song.prog[(i + 1) % P]) for i in range(P)} | {(c, c) for c in song.prog}
        spb = 60.0 / song.bpm
        n = len(bars) - 1
        # enough bars either side of a join for the wide view (2 s) and a little more
        per = max(1, int(np.ceil(2.6 / max(bars[1] - bars[0], 0.3))))
        lines, labels = [], []

        def write_source(tag, parts):
            path = os.path.join(tmp, tag + ".f32")
            np.concatenate(parts).astype(np.float32).tofile(path)
            return path

        src_base = write_source("src_base", [x])

        def job_line(path, times, a, b, label, family, shift_out=0.0, shift_in=0.0):
            m = len(times) - 1
            if a - per < 0 or b + per > m or a >= m or b <= 0:
                return
            t = list(times)
            t[a] += shift_out
            t[b] += shift_in
            length = (t[a] - t[a - per]) + (t[b + per] - t[b])
            segs = f"2 {a - per} {a} {b} {b + per}"
            lines.append(f"{path} {RATE} {length:.6f} {segs} {m} " + " ".join(f"{v:.6f}" for v in t) + " 0")
            labels.append((label, family))

        # clean splices: the landing bar plays a chord the progression plays after the last one heard
        lo, hi = per + 1, n - per - 1
        clean = [(a, b) for a in range(lo, hi) for b in range(a + 1, hi + 1)
                 if (chord(a - 1), chord(b)) in natural]
        r.shuffle(clean)
        for a, b in clean[:6 * each]:
            job_line(src_base, bars, a, b, 0, "clean")
        # a chord the progression never plays next
        wrong = [(a, b) for a in range(lo, hi) for b in range(a + 1, hi + 1)
                 if (chord(a - 1), chord(b)) not in natural]
        r.shuffle(wrong)
        for a, b in wrong[:each]:
            job_line(src_base, bars, a, b, 1, "chord")
        for _ in range(each if clean else 0):
            a, b = r.choice(clean)
            d = r.uniform(0.02, 0.12) * r.choice([-1, 1])
            job_line(src_base, bars, a, b, 1, "beat", shift_in=d)
            a, b = r.choice(clean)
            d = spb * r.uniform(0.33, 0.67)
            if r.random() < 0.5:
                job_line(src_base, bars, a, b, 1, "note", shift_out=d)
            else:
                job_line(src_base, bars, a, b, 1, "note", shift_in=d)

        # landing in another rendering appended after this one
        def across(tag, other, other_bars, family):
            offset = len(x) / RATE
            path = write_source("src_" + tag, [x, other])
            times = bars[:n + 1] + [offset + t for t in other_bars[1:]]
            # land on a bar of the other rendering that plays the chord this one would play next
            pairs = [(a, n + k) for a in range(lo, hi) for k in range(per + 1, len(other_bars) - per - 1)
                     if (k - a) % P == 0]
            r.shuffle(pairs)
            for a, b in pairs[:each]:
                job_line(path, times, a, b, 1, family)

        across("key", xk, bars, "key")
        across("level", xg, bars, "level")
        across("tempo", xt, bars_t, "tempo")

        jobs_path = os.path.join(tmp, "jobs.txt")
        with open(jobs_path, "w") as f:
            f.write("\n".join(lines) + "\n")
        views = os.path.join(out, split, name + ".f32")
        ran = subprocess.run([tool, wide, zoom, jobs_path, views], check=True, capture_output=True, text=True)
        rows = []
        for row in ran.stdout.split("\n"):
            if not row.strip():
                continue
            k, at, click, level, tone = row.split()
            label, family = labels[int(k)]
            rows.append(f"{label} {family} {click} {level} {tone} {style} {font}")
    with open(os.path.join(out, split, name + ".txt"), "w") as f:
        f.write("\n".join(rows) + "\n")
    return name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--tool", required=True)
    ap.add_argument("--wide", required=True)
    ap.add_argument("--zoom", required=True)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--splits", default="train:160,test:40")
    ap.add_argument("--each", type=int, default=1, help="heard splices of each family a song; six times as many clean")
    a = ap.parse_args()
    jobs = []
    for item in a.splits.split(","):
        split, _, count = item.partition(":")
        os.makedirs(os.path.join(a.out, split), exist_ok=True)
        jobs += [(split, i, a.out, a.tool, a.wide, a.zoom, a.each) for i in range(int(count))]
    with Pool(a.jobs) as p:
        for k, name in enumerate(p.imap_unordered(make, jobs)):
            if k % 10 == 0:
                print(k, name, flush=True)


if __name__ == "__main__":
    main()
