#!/usr/bin/python3
"""Material for the key model: chord progressions in all 24 keys, through the engine's chroma.

    models/make/key_material.py BUILD_DIR OUT.npz [--count 720] [--jobs 2]

Each piece is a progression of diatonic chords of one family (major, harmonic minor, natural
minor, Dorian, Mixolydian, Aeolian vamps) with a bass line, a voiced chord and sometimes a
melody, ending on the tonic chord, rendered with fluidsynth at 22,050 Hz, sometimes detuned a
little, and read by the engine's own chroma accumulator (the zelv-key-chroma tool of the build).
Fitting pieces use each family's fitting progressions on four soundfonts; held-out pieces are
new renderings, half of them of progressions never fitted on ("unseen"), half of them on the
held-out soundfont.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import mido
import numpy as np

FONTS = ["/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2",
         "/usr/share/sounds/sf2/sf_GMbank.sf2", "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2"]
HELD_FONT = "/usr/share/sounds/sf2/MuseScore_General_Full.sf2"
MAJOR = [0, 2, 4, 5, 7, 9, 11]
HARMONIC = [0, 2, 3, 5, 7, 8, 11]  # the dominant is major
NATURAL = [0, 2, 3, 5, 7, 8, 10]
DORIAN = [0, 2, 3, 5, 7, 9, 10]
MIXOLYDIAN = [0, 2, 4, 5, 7, 9, 10]
# Families of pieces: (name, scale, minor?, progressions by scale degree (0 = tonic) to fit on,
# progressions held out). A family's pieces cover all twelve tonics evenly. The natural-minor
# and modal families share their chords with a major key a third or a tone away, so only the
# weight the music gives its tonic (first and last chord, bass, melody) tells them apart.
FAMILIES = [
    ("major", MAJOR, False,
     [[0, 3, 4, 0], [0, 5, 3, 4], [0, 4, 5, 3], [0, 1, 4, 0], [0, 3, 0, 4, 0], [5, 3, 0, 4]],
     [[0, 2, 5, 1, 4, 0], [3, 4, 0, 5, 1, 4, 0], [0, 4, 5, 3]]),
    ("harmonic minor", HARMONIC, True,
     [[0, 3, 4, 0], [0, 5, 3, 4], [0, 1, 4, 0], [0, 3, 0, 4, 0], [5, 3, 0, 4]],
     [[0, 5, 1, 4, 0], [0, 3, 4, 4], [3, 4, 0, 0]]),
    ("natural minor", NATURAL, True,
     [[0, 5, 2, 6], [0, 6, 5, 6], [0, 5, 6, 0], [0, 3, 6, 2], [0, 3, 4, 0], [0, 2, 6, 5]],
     [[0, 2, 5, 6], [0, 6, 5, 4], [0, 3, 5, 6]]),
    ("dorian", DORIAN, True,
     [[0, 3], [0, 1], [0, 3, 0, 6], [0, 6, 3, 0]],
     [[0, 1, 0, 3], [0, 4, 3, 0]]),
    ("mixolydian", MIXOLYDIAN, False,
     [[0, 6], [0, 6, 3, 0], [0, 3, 6, 0]],
     [[0, 6, 3, 3], [0, 4, 6, 0]]),
    ("aeolian vamp", NATURAL, True,
     [[0, 6], [0, 5], [0, 5, 6, 6]],
     [[0, 6, 5, 6], [0, 3, 0, 6]]),
]
PROGRAMS = [0, 1, 4, 5, 16, 19, 24, 25, 48, 49, 52, 88, 89, 46, 11]
# The two loops of pop, film and game music that share their chords: I–V–vi–IV in major and
# i–VI–III–VII in natural minor (C–G–Am–F against Am–F–C–G). "--part loops" renders more of them.
LOOPS = {0: [0, 4, 5, 3], 2: [0, 5, 2, 6]}


def piece(seed, held, loop=False):
    r = random.Random(seed)
    tonic = seed % 12
    family = (seed // 12) % len(FAMILIES)
    _, scale, minor, fit_tpls, held_tpls = FAMILIES[family]
    # held-out pieces: progressions never fitted on, or fitted progressions in new renderings
    unseen = held and r.random() < 0.5
    tpls = held_tpls if unseen else fit_tpls
    if loop:
        tpls = [LOOPS[family]]
    tpl_index = r.randrange(len(tpls))
    tpl = tpls[tpl_index]
    beats = r.choice([2, 4])
    bpm = r.uniform(60, 140)
    mid = mido.MidiFile(ticks_per_beat=480)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.append(mido.MetaMessage("set_tempo", tempo=int(60e6 / bpm)))
    chans = {0: r.choice([32, 33, 42, 0]), 1: r.choice(PROGRAMS), 2: r.choice(PROGRAMS)}
    for ch, p in chans.items():
        tr.append(mido.Message("program_change", channel=ch, program=p))
    bend = int(r.uniform(-1200, 1200)) if r.random() < 0.4 else 0  # up to about ±30 cents
    for ch in chans:
        tr.append(mido.Message("pitchwheel", channel=ch, pitch=bend))
    ev = []

    def note(t, ch, n, v, d):
        ev.append((int(t * 480), 1, mido.Message("note_on", channel=ch, note=int(n), velocity=v)))
        ev.append((int((t + d) * 480), 0, mido.Message("note_off", channel=ch, note=int(n), velocity=0)))

    reps = r.choice([1, 2]) if len(tpl) > 2 else r.choice([2, 3, 4])
    seq = tpl * reps
    if r.random() < 0.15:
        k = r.randrange(len(seq))
        seq = seq[k:] + seq[:k]  # not always starting on the tonic chord
    t = 0.0
    base = r.choice([48, 52, 55])
    pedal = r.random() < 0.15  # a tonic pedal in the bass under the whole progression
    for deg in seq:
        chord = [scale[(deg + k) % 7] + 12 * ((deg + k) // 7) for k in (0, 2, 4)]
        if r.random() < 0.2:
            chord.append(scale[(deg + 6) % 7] + 12 * ((deg + 6) // 7))  # a seventh
        root = 36 + tonic + (0 if pedal else scale[deg % 7])
        if root > 47:
            root -= 12
        note(t, 0, root, 90, beats * 0.95)
        style = r.choice(["block", "arp", "beats"])
        for i, c in enumerate(chord):
            n = base + (tonic + c - base) % 12 + (12 if i > 2 else 0)
            if style == "block":
                note(t, 1, n, 70, beats * 0.95)
            elif style == "beats":
                for b in range(beats):
                    note(t + b, 1, n, 65, 0.9)
            else:
                for b in range(beats):
                    note(t + b + i / len(chord), 1, n, 65, 0.5)
        if r.random() < 0.6:
            for b in range(beats):
                d = scale[r.randrange(7)] if r.random() < 0.5 else chord[r.randrange(len(chord))] % 12
                note(t + b, 2, 72 + tonic + d - (12 if tonic + d > 11 else 0), 80, 0.9)
        t += beats
    note(t, 0, 36 + tonic, 90, 2)
    for c in (0, 2, 4):
        note(t, 1, 60 + tonic + scale[c] - 12 * (tonic > 6), 70, 2)
    ev.sort(key=lambda e: (e[0], e[1]))
    last = 0
    for tick, _, m in ev:
        m.time = tick - last
        last = tick
        tr.append(m)
    font = HELD_FONT if held and r.random() < 0.5 else r.choice(FONTS)
    return mid, tonic, int(minor), font, family, int(unseen)


def make(job):
    seed, held, tool, loop = job
    mid, tonic, minor, font, family, unseen = piece(seed, held, loop)
    with tempfile.TemporaryDirectory() as tmp:
        mid.save(os.path.join(tmp, "k.mid"))
        wav = os.path.join(tmp, "k.wav")
        raw = os.path.join(tmp, "k.f32")
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", "22050", "-F", wav, font, os.path.join(tmp, "k.mid")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["sox", wav, "-t", "f32", "-c", "1", raw], check=True)
        line = subprocess.run([tool, "22050", raw], check=True, capture_output=True, text=True).stdout.split()
    vals = np.array([float(x) for x in line])
    return seed, held, tonic, minor, vals[0], vals[1:], family, unseen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("--count", type=int, default=720)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--part", choices=["all", "fit", "held", "loops", "loops-held"], default="all",
                    help="loops: only the two shared-chord loops, COUNT seeds of which those of major and"
                         " natural minor are rendered")
    a = ap.parse_args()
    tool = os.path.join(a.build, "models", "make", "zelv-key-chroma")
    held_n = a.count // 4
    if a.part.startswith("loops"):
        base, held = (300000, True) if a.part == "loops-held" else (400000, False)
        jobs = [(s, held, tool, True) for s in range(base, base + a.count) if (s // 12) % len(FAMILIES) in LOOPS]
    else:
        jobs = []
        if a.part != "held":
            jobs += [(s, False, tool, False) for s in range(a.count - held_n)]
        if a.part != "fit":
            jobs += [(100000 + s, True, tool, False) for s in range(held_n)]
    rows = []
    with Pool(a.jobs) as p:
        for k, row in enumerate(p.imap_unordered(make, jobs, chunksize=4)):
            rows.append(row)
            if k % 100 == 0:
                print(k, flush=True)
    rows.sort(key=lambda r: r[0])
    np.savez(a.out, seed=np.array([r[0] for r in rows]), held=np.array([r[1] for r in rows]),
             tonic=np.array([r[2] for r in rows]), minor=np.array([r[3] for r in rows]),
             offset=np.array([r[4] for r in rows]), salience=np.array([r[5] for r in rows]),
             family=np.array([r[6] for r in rows]), unseen=np.array([r[7] for r in rows]))


if __name__ == "__main__":
    main()
