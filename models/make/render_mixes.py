#!/usr/bin/python3
"""Render whole songs and their parts for the sound tagger: full mixes and the stems they hold.

    models/make/render_mixes.py OUT --split train:300 [--jobs 3]     # OUT/mixes-train.npz
    models/make/render_mixes.py OUT --split held:50 --wav [--jobs 3]  # OUT/held/*.wav, truth.tsv

Songs come from songs.py (its styles, progressions and sections); each is rendered by fluidsynth
as a whole and once per part (the drum kit, the bass, each accompaniment and lead instrument on its
own channel). Training material is two ten-second blocks of the mix and of every stem, through the
same sox chain as the other clips, as the engine's mel blocks.

Labels. A stem carries every label of its instrument (a piano stem "Piano", "Keyboard (musical)";
a kit every drum piece). A mix carries "Music", "Musical instrument" and one name for each kind of
instrument it holds: "Drum kit" for the kit, "Bass guitar", "Guitar", the first keyboard's name,
"Synthesizer", and "String section", "Brass instrument" or the woodwind class for the orchestra.
The content classes add up the squares of every label of a group, so a mix labelled with each drum
piece (or with both strings and brass) always sounds like that one group first; named one to a
kind, the kinds of a mix weigh alike and none of them leads.

"held" songs are never trained on: half are rendered on the held-out soundfont, and the bossa
style appears only there. With --wav they are written as 44.1 kHz stereo files with a truth table
(file, mix or stem, style, soundfont, GM program, the group a listener would file it under).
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
import render_tagger  # noqa: E402
import songs  # noqa: E402
import tagfront  # noqa: E402

FONTS = render_tagger.FONTS
TRAIN_STYLES = ["pop", "rock", "electronic", "swing", "funk", "waltz", "compound", "ballad", "orchestral", "reggae",
                "hiphop", "shuffle", "halftime", "dnb", "chordbeat"]
HELD_STYLES = TRAIN_STYLES + ["bossa"]
SPLITS = {"train": (TRAIN_STYLES, render_tagger.TRAIN_FONTS, 7_000_000),
          "held": (HELD_STYLES, ["musescore", "fluid", "timgm", "gmbank"], 8_000_000)}
INSTR = render_tagger.INSTR
VOICE_PADS = {52: 89, 53: 90}  # choir and voice pads: this tagger knows no voices


def kind_of(program, channel):
    """(group, stem labels, the one name a mix gives the kind) of a part; None for what it can't name."""
    p = program
    if channel == 9:
        return "drums", render_tagger.KIT, "Drum kit"
    if p <= 3:
        return "keys", ["Piano", "Keyboard (musical)"], "Piano"
    if p <= 5:
        return "keys", ["Electric piano", "Keyboard (musical)"], "Electric piano"
    if p == 11:
        return "keys", ["Vibraphone"], "Vibraphone"
    if p in (12, 13):
        return "keys", ["Marimba, xylophone"], "Marimba, xylophone"
    if 16 <= p <= 19:
        return "keys", ["Organ", "Keyboard (musical)"], "Organ"
    if p in (24, 25):
        return "guitars", ["Guitar", "Acoustic guitar", "Plucked string instrument"], "Guitar"
    if 26 <= p <= 31:
        return "guitars", ["Guitar", "Electric guitar", "Plucked string instrument"], "Guitar"
    if 32 <= p <= 37:
        return "bass", ["Bass guitar", "Plucked string instrument"], "Bass guitar"
    if p in (38, 39, 87):
        return "bass", ["Synthesizer"], "Synthesizer"  # a synth bass: heard as a synthesizer
    if p in (40, 41):
        return "stringsBrass", ["Violin, fiddle", "Bowed string instrument"], "String section"
    if p == 42:
        return "stringsBrass", ["Cello", "Bowed string instrument"], "String section"
    if p == 43 or 44 <= p <= 45 or 48 <= p <= 51:
        return "stringsBrass", ["String section", "Bowed string instrument"], "String section"
    if p == 56:
        return "stringsBrass", ["Trumpet", "Brass instrument"], "Brass instrument"
    if p == 57:
        return "stringsBrass", ["Trombone", "Brass instrument"], "Brass instrument"
    if p in (58, 59, 60, 61):
        return "stringsBrass", ["Brass instrument"], "Brass instrument"
    if 64 <= p <= 67:
        return "stringsBrass", ["Saxophone", "Wind instrument, woodwind instrument"], "Wind instrument, woodwind instrument"
    if p == 71:
        return "stringsBrass", ["Clarinet", "Wind instrument, woodwind instrument"], "Wind instrument, woodwind instrument"
    if p in (72, 73):
        return "stringsBrass", ["Flute", "Wind instrument, woodwind instrument"], "Wind instrument, woodwind instrument"
    if p in (68, 69, 70):
        return "stringsBrass", ["Wind instrument, woodwind instrument"], "Wind instrument, woodwind instrument"
    if p in (62, 63) or 80 <= p <= 95:
        return "synths", ["Synthesizer"], "Synthesizer"
    return None


def render_all(tmp, song, font, rate, segments, gain, dry):
    """Every segment (a list of channels) one after another in one fluidsynth run, a rest between
    them; returns the rendering and the start of each segment in seconds."""
    mid, raw = os.path.join(tmp, "all.mid"), os.path.join(tmp, "all.wav")
    events, spb = song.events, song.spb
    rest = [0.5] * 6
    span = len(spb) + len(rest)
    song.events = [(pos + k * span, ch, note, vel, length) for k, channels in enumerate(segments)
                   for pos, ch, note, vel, length in events if ch in channels]
    song.spb = (spb + rest) * len(segments)
    song.midi(mid)
    song.events, song.spb = events, spb
    fs = ["fluidsynth", "-ni", "-q", "-g", f"{gain:.2f}", "-r", str(rate), "-F", raw]
    if dry:
        fs += ["-R", "0", "-C", "0"]
    subprocess.run(fs + [FONTS[font], mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return raw, [k * (sum(spb) + sum(rest)) for k in range(len(segments))]


def cut(tmp, raw, start, seconds, name):
    out = os.path.join(tmp, name + "-cut.wav")
    subprocess.run(["sox", raw, out, "trim", f"{start:.4f}", f"{seconds:.2f}"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return out


def mono32(tmp, path):
    out = os.path.join(tmp, "m32.wav")
    subprocess.run(["sox", path, "-r", "32000", "-c", "1", "-b", "16", out], check=True)
    return render_tagger.read_wav(out)


def song_job(job):
    split, index, out, wav, stems_for = job
    styles, fonts, base = SPLITS[split]
    seed = base + index
    r = random.Random(seed * 13 + 5)
    style = styles[index % len(styles)]
    if split == "held" and index % 10 == 9:
        style = "bossa"
    font = fonts[index % len(fonts)]
    if split == "held":
        font = "musescore" if index % 2 == 0 else fonts[1 + (index // 2) % 3]
    seconds = 24.0 if wav else 22.0
    tag = f"{split}-{index:04d}-{style}-{font}"
    cache = os.path.join(out, split, tag + ".npz")
    if os.path.exists(cache):
        d = np.load(cache, allow_pickle=False)
        clips = [(d["mel"][i], d["labels"][i], str(d["kind"][i]), str(d["font"][i])) for i in range(len(d["kind"]))]
        truth = [tuple(row) for row in d["truth"]]
        return clips, truth
    song = songs.Song(seed, style).build(seconds)
    song.programs = {ch: VOICE_PADS.get(p, p) for ch, p in song.programs.items()}
    used = sorted({e[1] for e in song.events})
    parts = []
    for ch in used:
        if sum(1 for e in song.events if e[1] == ch) < 8:
            continue
        k = kind_of(song.programs.get(ch, 0), ch)
        if k is not None:
            parts.append((ch, k))
    clips, truth = [], []
    gain = r.uniform(0.4, 0.8)
    dry = r.random() < 0.3
    rate = 44100 if wav else 32000
    with tempfile.TemporaryDirectory() as tmp:
        renders = [("mix", None, used, render_tagger.blend_names([(k[0], k[2]) for _, k in parts]))]
        if index < stems_for:
            renders += [(f"ch{ch}", ch, [ch], k[1] + INSTR + (["Music"] if ch == 9 else [])) for ch, k in parts]
        raw, starts = render_all(tmp, song, font, rate, [c for _, _, c, _ in renders], gain, dry)
        for (name, ch, channels, labels), start in zip(renders, starts):
            path = cut(tmp, raw, start, seconds, name)
            if wav:
                dest = os.path.join(out, split, f"{tag}-{name}.wav")
                subprocess.run(["sox", path, "-b", "16", dest], check=True)
                prog = -1 if ch is None else (128 if ch == 9 else song.programs.get(ch, 0))
                group = "mix" if ch is None else dict(parts)[ch][0]
                truth.append((os.path.basename(dest), "mix" if ch is None else "stem", style, font, prog, group))
                continue
            x = mono32(tmp, path)
            for start in (r.uniform(0, 2), r.uniform(10, 12)):
                a = int(start * 32000)
                seg = x[a:a + 320000]
                if len(seg) < 64000 or float(np.abs(seg).max()) < 1e-3:
                    continue
                seg = render_tagger.through_sox(tmp, seg, r)
                mel = tagfront.mel_of(tagfront.block_of(seg))
                clips.append((mel.astype(np.float16), render_tagger.labels_of(labels),
                              "mix" if ch is None else "stem", font))
    np.savez(cache + ".tmp.npz", mel=np.stack([c[0] for c in clips]) if clips else np.zeros((0, 128, 1000), np.float16),
             labels=np.stack([c[1] for c in clips]) if clips else np.zeros((0, len(render_tagger.CLASSES)), np.uint8),
             kind=np.array([c[2] for c in clips], dtype=str), font=np.array([c[3] for c in clips], dtype=str),
             truth=np.array([[str(v) for v in row] for row in truth], dtype=str).reshape(-1, 6))
    os.replace(cache + ".tmp.npz", cache)
    return clips, truth


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--split", default="train:300")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--wav", action="store_true")
    ap.add_argument("--gather", action="store_true", help="only the songs rendered so far")
    ap.add_argument("--stems-for", type=int, default=1 << 30, help="only the first songs render their stems too")
    a = ap.parse_args()
    split, _, count = a.split.partition(":")
    render_tagger.check_fonts(FONTS)
    os.makedirs(os.path.join(a.out, split), exist_ok=True)
    jobs = [(split, i, a.out, a.wav, a.stems_for) for i in range(int(count))]
    if a.gather:
        done = {f.split("-")[1] for f in os.listdir(os.path.join(a.out, split)) if f.endswith(".npz")}
        jobs = [j for j in jobs if f"{j[1]:04d}" in done]
        print(split, len(jobs), "songs", flush=True)
    clips, truth = [], []
    with Pool(a.jobs) as p:
        for k, (c, t) in enumerate(p.imap_unordered(song_job, jobs)):
            clips += c
            truth += t
            if k % 20 == 0:
                print(split, k, len(jobs), flush=True)
    if a.wav:
        truth.sort()
        with open(os.path.join(a.out, split, "truth.tsv"), "w") as f:
            for row in truth:
                f.write("\t".join(str(v) for v in row) + "\n")
    else:
        np.savez(os.path.join(a.out, f"mixes-{split}.npz"), mel=np.stack([c[0] for c in clips]),
                 labels=np.stack([c[1] for c in clips]), kind=np.array([c[2] for c in clips]),
                 font=np.array([c[3] for c in clips]))


if __name__ == "__main__":
    main()
