#!/usr/bin/python3
"""Render the beat model's material: synthetic songs through fluidsynth and sox, to mel frames.

    models/make/render_beats.py OUT [--scale 1.0] [--jobs 4] [--splits train,extra,val,same,...]

Training songs go to "train" and "extra", the songs that choose the training state to "val", and
the test songs to "same", "font", "style" and "both". Writes OUT/<split>/<name>.npz (mel frames as float16, beat and downbeat times, metre, tempo)
and, for the held-out splits, OUT/<split>/<name>.wav (the exact audio, for comparisons).
Everything follows from the song number, so a run with the same arguments makes the same files.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import wave
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frontend  # noqa: E402
import songs  # noqa: E402

FONTS = {
    "fluid": "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "opl3": "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2",
    "timgm": "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "gmbank": "/usr/share/sounds/sf2/sf_GMbank.sf2",
    "musescore": "/usr/share/sounds/sf2/MuseScore_General_Full.sf2",  # held out
}
TRAIN_FONTS = ["fluid", "opl3", "timgm", "gmbank"]
HELD_FONT = "musescore"
HELD_STYLE = "bossa"
# the styles of the first training songs and of the test splits
TRAIN_STYLES = ["pop", "rock", "electronic", "swing", "funk", "waltz", "compound", "ballad", "orchestral"]
# more training songs: the styles the model found hardest twice over, and two whose accents
# fall away from the first beat of the bar
EXTRA_STYLES = ["ballad", "orchestral", "reggae", "hiphop", "ballad", "orchestral", "funk", "electronic", "pop",
                "compound"]
# slow and cross-rhythm feels, trained on beside the styles above and judged on songs of their own
NEW_STYLES = ["slowcompound", "slowballad", "shuffle", "halftime", "polyfunk"]
# the levels still misread after that: very slow 12/8, slow 4/4 with a kit, 5/4 and 7/4, drum and
# bass, stiff drumless chords on every beat; drum and bass and slow 12/8 twice over
MORE_STYLES = ["dnb", "slow12", "slowpop", "oddmetre", "dnb", "slow12", "chordbeat", "slowballad"]
MORE_TEST_STYLES = ["dnb", "slow12", "slowpop", "oddmetre", "chordbeat", "slowballad"]

# split: (count at scale 1, styles, fonts, keep audio, seed base)
SPLITS = {
    "train": (1100, TRAIN_STYLES, TRAIN_FONTS, False, 0),
    "extra": (800, EXTRA_STYLES, TRAIN_FONTS, False, 6_000_000),
    # held-in styles and soundfonts, other songs: picks the training state and the threshold
    "val": (60, TRAIN_STYLES, TRAIN_FONTS, False, 5_000_000),
    "same": (60, TRAIN_STYLES, TRAIN_FONTS, True, 1_000_000),
    "font": (80, TRAIN_STYLES, [HELD_FONT], True, 2_000_000),
    "style": (40, [HELD_STYLE], TRAIN_FONTS, True, 3_000_000),
    "both": (20, [HELD_STYLE], [HELD_FONT], True, 4_000_000),
    "new": (400, NEW_STYLES, TRAIN_FONTS, False, 7_000_000),
    "newval": (30, NEW_STYLES, TRAIN_FONTS, False, 8_000_000),
    "newsame": (50, NEW_STYLES, TRAIN_FONTS, True, 9_000_000),
    "newfont": (30, NEW_STYLES, [HELD_FONT], True, 10_000_000),
    "more": (640, MORE_STYLES, TRAIN_FONTS, False, 11_000_000),
    "moreval": (36, MORE_TEST_STYLES, TRAIN_FONTS, False, 12_000_000),
    "moresame": (60, MORE_TEST_STYLES, TRAIN_FONTS, True, 13_000_000),
    "morefont": (36, MORE_TEST_STYLES, [HELD_FONT], True, 14_000_000),
}


def sox_chain(r):
    fx = []
    if r.random() < 0.5:
        for _ in range(r.randint(1, 2)):
            fx += ["equalizer", f"{r.uniform(80, 8000):.0f}", f"{r.uniform(0.5, 2):.2f}q", f"{r.uniform(-10, 10):.1f}"]
    if r.random() < 0.2:
        fx += ["highpass", f"{r.uniform(40, 300):.0f}"]
    if r.random() < 0.2:
        fx += ["lowpass", f"{r.uniform(3000, 9000):.0f}"]
    if r.random() < 0.3:
        fx += ["reverb", f"{r.uniform(10, 70):.0f}"]
    if r.random() < 0.3:
        fx += ["compand", "0.01,0.2", "-60,-60,-30,-15,-10,-8", "-5"]
    if r.random() < 0.2:
        fx += ["pitch", f"{r.uniform(-100, 100):.0f}"]
    fx += ["gain", "-n", f"{-r.uniform(1, 20):.1f}"]
    return fx


def make(job):
    split, index, out = job
    count, styles, fonts, keep, base = SPLITS[split]
    seed = base + index
    r = random.Random(seed * 7 + 1)
    style = styles[index % len(styles)]
    font = fonts[(index // len(styles)) % len(fonts)]
    seconds = r.uniform(24, 40)
    song = songs.Song(seed, style).build(seconds)
    name = f"{split}-{index:05d}-{style}-{font}"
    npz = os.path.join(out, split, name + ".npz")
    if os.path.exists(npz):
        return name
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, "s.mid")
        raw = os.path.join(tmp, "raw.wav")
        aug = os.path.join(tmp, "aug.wav")
        song.midi(mid)
        fs = ["fluidsynth", "-ni", "-q", "-g", f"{r.uniform(0.3, 0.8):.2f}", "-r", "22050", "-F", raw]
        if r.random() < 0.3:
            fs += ["-R", "0", "-C", "0"]
        subprocess.run(fs + [FONTS[font], mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["sox", raw, "-r", "22050", "-c", "1", "-b", "16", aug, "trim", "0", f"{seconds:.3f}"] + sox_chain(r),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(aug) as w:
            x = np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(np.float32) / 32768.0
        if r.random() < 0.3:
            rms = float(np.sqrt(np.mean(x ** 2)) + 1e-9)
            snr = r.uniform(10, 40)
            noise = np.random.RandomState(seed).randn(len(x)).astype(np.float32)
            if r.random() < 0.5:  # pinkish: integrate a little
                noise = np.convolve(noise, np.ones(8, np.float32) / 8, mode="same")
            noise *= rms / (np.sqrt(np.mean(noise ** 2)) + 1e-9) / (10 ** (snr / 20))
            x = np.clip(x + noise, -1, 1)
        if keep:
            with wave.open(os.path.join(out, split, name + ".wav"), "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(22050)
                w.writeframes((np.clip(x, -1, 1) * 32767).astype(np.int16).tobytes())
    mel = frontend.frames_of(x)
    dur = len(x) / 22050.0
    beats, downs = song.times(dur)
    np.savez(npz, mel=mel.astype(np.float16), beats=np.array(beats, np.float64), downs=np.array(downs, np.float64),
             bpb=song.beats_per_bar, sub=song.sub, bpm=song.bpm, style=style, font=font)
    return name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--splits", default=",".join(SPLITS),
                    help="split[:count],...; groups joined by '/' run one after another, the splits of a "
                         "group interleaved")
    a = ap.parse_args()
    jobs = []
    for group in a.splits.split("/"):
        part = []
        for item in group.split(","):
            split, _, count = item.partition(":")
            os.makedirs(os.path.join(a.out, split), exist_ok=True)
            n = int(count) if count else max(1, int(SPLITS[split][0] * a.scale))
            part += [((i + 0.5) / n, (split, i, a.out)) for i in range(n)]
        jobs += [job for _, job in sorted(part, key=lambda p: p[0])]
    with Pool(a.jobs) as p:
        for k, name in enumerate(p.imap_unordered(make, jobs, chunksize=4)):
            if k % 100 == 0:
                print(k, name, flush=True)


if __name__ == "__main__":
    main()
