#!/usr/bin/python3
"""Render the sound tagger's material: clips with honest labels, as the engine's mel blocks.

    models/make/render_tagger.py OUT [--scale 1.0] [--jobs 4]

Kinds of clip (each 2 to 10 s, padded with zeros to the engine's 10 s block):
  instrument  General MIDI melodies or chords of one instrument family through fluidsynth,
              sometimes with a second family or a drum kit pattern under it
  kit         drum kit patterns (kick, snare, hi-hat, cymbals)
  piece       one drum piece struck again and again (kick, snare, hi-hat or a cymbal)
  speech      espeak-ng reading made-up sentences (a synthesiser: labelled as such)
  noise       white, pink or brown noise from sox; sine tones
  silence     digital silence or a faint hiss far below hearing level
Writes OUT/<split>.npz: mel [N, 128, 1000] float16, labels [N, K] uint8, kind and font per clip.
The "test" split is rendered with a soundfont never used for training (MuseScore General).
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tagfront  # noqa: E402

FONTS = {
    "fluid": "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "timgm": "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "gmbank": "/usr/share/sounds/sf2/sf_GMbank.sf2",
    "musescore": "/usr/share/sounds/sf2/MuseScore_General_Full.sf2",  # held out
}
TRAIN_FONTS = ["fluid", "timgm", "gmbank"]


def check_fonts(names):
    """fluidsynth renders silence, and says nothing, for a soundfont it can't open."""
    missing = [FONTS[n] for n in names if not os.path.exists(FONTS[n])]
    if missing:
        sys.exit(f"missing soundfonts (run models/setup): {', '.join(missing)}")

# The AudioSet classes (index in the 527-class order, name) this tagger is trained for.
CLASSES = [
    (0, "Speech"), (7, "Speech synthesizer"), (137, "Music"), (138, "Musical instrument"),
    (139, "Plucked string instrument"), (140, "Guitar"), (141, "Electric guitar"), (142, "Bass guitar"),
    (143, "Acoustic guitar"), (152, "Keyboard (musical)"), (153, "Piano"), (154, "Electric piano"),
    (155, "Organ"), (158, "Synthesizer"), (161, "Percussion"), (162, "Drum kit"), (164, "Drum"),
    (165, "Snare drum"), (168, "Bass drum"), (171, "Cymbal"), (172, "Hi-hat"), (180, "Marimba, xylophone"),
    (182, "Vibraphone"), (185, "Brass instrument"), (187, "Trumpet"), (188, "Trombone"),
    (189, "Bowed string instrument"), (190, "String section"), (191, "Violin, fiddle"), (193, "Cello"),
    (195, "Wind instrument, woodwind instrument"), (196, "Flute"), (197, "Saxophone"), (198, "Clarinet"),
    (500, "Silence"), (501, "Sine wave"), (513, "Noise"), (520, "White noise"), (521, "Pink noise"),
]
COL = {name: i for i, (_, name) in enumerate(CLASSES)}
INSTR = ["Music", "Musical instrument"]

# family: (GM programs, pitch range, polyphonic, labels)
FAMILIES = {
    "piano": ([0, 1, 2, 3], (36, 96), True, ["Piano", "Keyboard (musical)"]),
    "epiano": ([4, 5], (40, 88), True, ["Electric piano", "Keyboard (musical)"]),
    "vibes": ([11], (53, 89), False, ["Vibraphone"]),
    "marimba": ([12, 13], (48, 96), False, ["Marimba, xylophone"]),
    "organ": ([16, 17, 18, 19], (36, 84), True, ["Organ", "Keyboard (musical)"]),
    "acguitar": ([24, 25], (40, 79), True, ["Guitar", "Acoustic guitar", "Plucked string instrument"]),
    "elguitar": ([26, 27, 28, 29, 30], (40, 84), True, ["Guitar", "Electric guitar", "Plucked string instrument"]),
    "bass": ([32, 33, 34, 35, 36, 37], (28, 55), False, ["Bass guitar", "Plucked string instrument"]),
    "violin": ([40], (55, 93), False, ["Violin, fiddle", "Bowed string instrument"]),
    "cello": ([42], (36, 69), False, ["Cello", "Bowed string instrument"]),
    "strings": ([48, 49], (40, 88), True, ["String section", "Bowed string instrument"]),
    "trumpet": ([56], (55, 82), False, ["Trumpet", "Brass instrument"]),
    "trombone": ([57], (40, 72), False, ["Trombone", "Brass instrument"]),
    "brass": ([61], (45, 80), True, ["Brass instrument"]),
    "sax": ([64, 65, 66, 67], (44, 80), False, ["Saxophone", "Wind instrument, woodwind instrument"]),
    "clarinet": ([71], (50, 89), False, ["Clarinet", "Wind instrument, woodwind instrument"]),
    "flute": ([73], (60, 96), False, ["Flute", "Wind instrument, woodwind instrument"]),
    "synth": ([38, 39, 80, 81, 87, 88, 89, 90, 91, 94, 95], (36, 84), True, ["Synthesizer"]),
}
# The families heard least well get more clips.
FAMILY_WEIGHT = {"piano": 2, "epiano": 1.5, "organ": 1.5, "synth": 2, "brass": 1.5, "trumpet": 1.5, "trombone": 1.5,
                 "strings": 2, "violin": 1.5, "cello": 1.5}
# A blend (two families, or one over a drum kit, or a whole mix) is labelled with one name for each
# kind of instrument it holds: the content classes add up the squares of a group's labels, so a
# blend labelled with every drum piece would always sound like drums first. family: (group, name)
# A guitar is named by its kind, not "Guitar": the content classes leave "Guitar" out where a bass
# guitar is heard in a low sound, and a blend of the two would then sound like the bass alone.
BLEND_NAME = {"piano": ("keys", "Piano"), "epiano": ("keys", "Electric piano"), "vibes": ("keys", "Vibraphone"),
              "marimba": ("keys", "Marimba, xylophone"), "organ": ("keys", "Organ"),
              "acguitar": ("guitars", "Acoustic guitar"), "elguitar": ("guitars", "Electric guitar"),
              "bass": ("bass", "Bass guitar"),
              "violin": ("stringsBrass", "String section"), "cello": ("stringsBrass", "String section"),
              "strings": ("stringsBrass", "String section"), "trumpet": ("stringsBrass", "Brass instrument"),
              "trombone": ("stringsBrass", "Brass instrument"), "brass": ("stringsBrass", "Brass instrument"),
              "sax": ("stringsBrass", "Wind instrument, woodwind instrument"),
              "clarinet": ("stringsBrass", "Wind instrument, woodwind instrument"),
              "flute": ("stringsBrass", "Wind instrument, woodwind instrument"), "synth": ("synths", "Synthesizer"),
              "kit": ("drums", "Drum kit")}
# Within strings and brass a blend names the strings before the brass before the woodwinds.
BLEND_ORDER = ["String section", "Brass instrument", "Wind instrument, woodwind instrument"]


ONE_NAME_BLENDS = False  # --blends one; the shipped tagger was made with every label of each family


def blend_names(kinds):
    """The labels of a blend of (group, name) kinds: "Music", "Musical instrument" and one name a group."""
    names = list(INSTR)
    by_group = {}
    for group, one in kinds:
        by_group.setdefault(group, []).append(one)
    for group, ones in by_group.items():
        names.append(min(ones, key=BLEND_ORDER.index) if group == "stringsBrass" else ones[0])
    return names


# drum piece: (GM notes, labels)
PIECES = {
    "kick": ([35, 36], ["Bass drum", "Drum", "Percussion", "Musical instrument"]),
    "snare": ([38, 40], ["Snare drum", "Drum", "Percussion", "Musical instrument"]),
    "hihat": ([42, 44, 46], ["Hi-hat", "Cymbal", "Percussion", "Musical instrument"]),
    "cymbal": ([49, 51, 52, 55, 57, 59], ["Cymbal", "Percussion", "Musical instrument"]),
}
KIT = ["Drum kit", "Drum", "Percussion", "Bass drum", "Snare drum", "Hi-hat", "Cymbal"] + INSTR
WORDS = ("the a one two three seven house river blue green quiet loud morning evening little great people "
         "water light stone garden music voice window over under before after always never today tomorrow "
         "station number system signal library record summer winter city street open close walk run read "
         "write call answer question north south every nothing something maybe really yes no hello thank you").split()
VOICES = ["en", "en-us", "en+f3", "en+m3", "en+f2", "en+m7", "en-gb-x-rp", "de", "fr", "es", "it", "nl", "en+f4",
          "en-us+m2", "en+klatt", "en+f1"]

# split: (clips at scale 1, fonts, seed base)
SPLITS = {"train": (2400, TRAIN_FONTS, 0), "more": (2400, TRAIN_FONTS, 5_000_000), "val": (240, TRAIN_FONTS, 1_000_000), "test": (320, ["musescore"], 2_000_000)}
SHEET = 8  # clips rendered by one fluidsynth run
GAP = 2.0  # seconds of rest between clips in one run


class Midi:
    def __init__(self):
        self.events = []  # (seconds, bytes)

    def add(self, t, *msg):
        self.events.append((t, bytes(msg)))

    def note(self, ch, t, dur, key, vel):
        self.add(t, 0x90 | ch, key, vel)
        self.add(t + dur, 0x80 | ch, key, 0)

    def save(self, path):
        tpq = 480  # at 120 BPM: 960 ticks a second
        out = bytearray()
        last = 0

        def vlq(v):
            b = [v & 0x7F]
            v >>= 7
            while v:
                b.append((v & 0x7F) | 0x80)
                v >>= 7
            return bytes(reversed(b))
        for t, msg in sorted(self.events, key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90)):
            tick = int(round(t * 960))
            out += vlq(tick - last) + msg
            last = tick
        out += vlq(0) + b"\xff\x2f\x00"
        with open(path, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, tpq) + b"MTrk" + struct.pack(">I", len(out)) + out)


def melody(m, r, ch, t0, dur, fam):
    progs, (lo, hi), poly, _ = FAMILIES[fam]
    m.add(t0, 0xC0 | ch, r.choice(progs))
    m.add(t0, 0xB0 | ch, 7, r.randint(80, 127))
    t = t0
    step = 60 / r.uniform(70, 160) * r.choice([0.5, 1, 1, 2])
    root = r.randint(lo + 5, hi - 12)
    scale = [0, 2, 4, 5, 7, 9, 11, 12, 14, 16]
    chords = poly and r.random() < 0.5
    while t < t0 + dur - 0.1:
        length = step * r.choice([1, 1, 2, 0.5]) if not chords else step * r.choice([2, 4])
        length = min(length, t0 + dur - t)
        vel = r.randint(50, 120)
        if chords:
            base = root + r.choice([0, 5, 7, -3])
            for k in (0, 4 if r.random() < 0.5 else 3, 7):
                m.note(ch, t, length * 0.95, max(lo, min(hi, base + k)), vel)
        elif r.random() > 0.1:
            m.note(ch, t, length * r.uniform(0.5, 1.0), max(lo, min(hi, root + r.choice(scale) - 5)), vel)
        t += length


def kit(m, r, t0, dur):
    beat = 60 / r.uniform(70, 170)
    sub = r.choice([2, 2, 4])
    t, i = t0, 0
    hat = r.choice([42, 42, 46, 51])
    while t < t0 + dur - 0.05:
        pos = i % (4 * sub)
        if pos == 0 or (pos == 2 * sub and r.random() < 0.7) or r.random() < 0.08:
            m.note(9, t, 0.1, r.choice([35, 36]), r.randint(90, 127))
        if pos % (2 * sub) == sub or r.random() < 0.04:
            m.note(9, t, 0.1, r.choice([38, 38, 40]), r.randint(80, 127))
        if r.random() < 0.9:
            m.note(9, t, 0.1, hat, r.randint(50, 110))
        if pos == 0 and r.random() < 0.25:
            m.note(9, t, 0.1, r.choice([49, 57, 55]), r.randint(80, 120))
        t += beat / sub
        i += 1


def piece(m, r, t0, dur, name):
    notes, _ = PIECES[name]
    note = r.choice(notes)
    gap = r.uniform(0.15, 0.9)
    t = t0 + r.uniform(0, 0.2)
    while t < t0 + dur - 0.05:
        m.note(9, t, 0.1, note, r.randint(60, 127))
        t += gap * r.choice([1, 1, 0.5, 2])


def labels_of(names):
    y = np.zeros(len(CLASSES), np.uint8)
    for n in names:
        y[COL[n]] = 1
    return y


def sox_fx(r):
    fx = []
    if r.random() < 0.4:
        fx += ["equalizer", f"{r.uniform(80, 8000):.0f}", f"{r.uniform(0.5, 2):.2f}q", f"{r.uniform(-10, 10):.1f}"]
    if r.random() < 0.15:
        fx += ["highpass", f"{r.uniform(40, 200):.0f}"]
    if r.random() < 0.15:
        fx += ["lowpass", f"{r.uniform(4000, 12000):.0f}"]
    if r.random() < 0.25:
        fx += ["reverb", f"{r.uniform(10, 60):.0f}"]
    if r.random() < 0.2:
        fx += ["compand", "0.01,0.2", "-60,-60,-30,-15,-10,-8", "-5"]
    fx += ["gain", "-n", f"{-r.uniform(1, 25):.1f}"]
    return fx


def read_wav(path):
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(np.float32) / 32768.0


def through_sox(tmp, x, r, extra=()):
    a, b = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
    with wave.open(a, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(32000)
        w.writeframes((np.clip(x, -1, 1) * 32767).astype(np.int16).tobytes())
    subprocess.run(["sox", a, "-r", "32000", "-c", "1", "-b", "16", b] + list(extra) + sox_fx(r), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_wav(b)


def sheet(job):
    """SHEET clips of one kind mix sharing one fluidsynth run (or made by sox / espeak-ng), kept in
    OUT/<split>-sheets/ so that a stopped run goes on where it was."""
    split, index, out_dir = job
    cache = os.path.join(out_dir, f"{split}-sheets", f"{index:05d}.npz")
    if os.path.exists(cache):
        d = np.load(cache)
        return [(d["mel"][i], d["labels"][i], str(d["kind"][i]), str(d["font"][i])) for i in range(len(d["kind"]))]
    clips = sheet_clips(split, index)
    np.savez(cache + ".tmp.npz", mel=np.stack([c[0] for c in clips]), labels=np.stack([c[1] for c in clips]),
             kind=np.array([c[2] for c in clips]), font=np.array([c[3] for c in clips]))
    os.replace(cache + ".tmp.npz", cache)
    return clips


def sheet_clips(split, index):
    _, fonts, base = SPLITS[split]
    r = random.Random(base + index * 7919)
    font = fonts[index % len(fonts)]
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        plan = []
        m = Midi()
        t = 0.5
        for k in range(SHEET):
            kind = r.choices(["instrument", "kit", "piece", "speech", "noise", "silence"], [10, 2.5, 2.5, 2.5, 2, 1.6])[0]
            dur = r.uniform(2, 10)
            names = []
            if kind == "instrument":
                fam = r.choices(list(FAMILIES), [FAMILY_WEIGHT.get(f, 1) for f in FAMILIES])[0]
                melody(m, r, 0, t, dur, fam)
                names = INSTR + FAMILIES[fam][3]
                kinds = [BLEND_NAME[fam]]
                if r.random() < 0.3:
                    other = r.choice([f for f in FAMILIES if f != fam])
                    melody(m, r, 1, t, dur, other)
                    names += FAMILIES[other][3]
                    kinds.append(BLEND_NAME[other])
                if r.random() < 0.25:
                    kit(m, r, t, dur)
                    names += KIT
                    kinds.append(BLEND_NAME["kit"])
                if ONE_NAME_BLENDS and len(kinds) > 1:
                    names = blend_names(kinds)
            elif kind == "kit":
                kit(m, r, t, dur)
                names = KIT + ["Music"]
            elif kind == "piece":
                p = r.choice(list(PIECES))
                piece(m, r, t, dur, p)
                names = PIECES[p][1]
            if kind in ("instrument", "kit", "piece"):
                for ch in (0, 1, 9):
                    m.add(t + dur, 0xB0 | ch, 123, 0)
                plan.append((kind, t, dur, names))
                t += dur + GAP
            else:
                plan.append((kind, None, dur, names))
        rendered = None
        if any(p[1] is not None for p in plan):
            mid, raw = os.path.join(tmp, "s.mid"), os.path.join(tmp, "raw.wav")
            m.save(mid)
            fs = ["fluidsynth", "-ni", "-q", "-g", f"{r.uniform(0.4, 0.8):.2f}", "-r", "32000", "-F", raw]
            if r.random() < 0.4:
                fs += ["-R", "0", "-C", "0"]
            subprocess.run(fs + [FONTS[font], mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            mono = os.path.join(tmp, "mono.wav")
            subprocess.run(["sox", raw, "-c", "1", "-b", "16", mono], check=True)
            rendered = read_wav(mono)
        for kind, t0, dur, names in plan:
            n = int(dur * 32000)
            if t0 is not None:
                a = int(t0 * 32000)
                x = rendered[a:a + n]
                x = through_sox(tmp, x, r)
            elif kind == "speech":
                text = " ".join(r.choice(WORDS) for _ in range(int(dur * 2.5) + 2)).capitalize() + "."
                wav = os.path.join(tmp, "sp.wav")
                subprocess.run(["espeak-ng", "-v", r.choice(VOICES), "-s", str(r.randint(120, 220)), "-p",
                                str(r.randint(20, 80)), "-w", wav, text], check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                sp = os.path.join(tmp, "sp32.wav")
                subprocess.run(["sox", wav, "-r", "32000", "-c", "1", "-b", "16", sp], check=True)
                x = through_sox(tmp, read_wav(sp)[:n], r)
                names = ["Speech", "Speech synthesizer"]
            elif kind == "noise":
                colour = r.choice(["whitenoise", "pinknoise", "brownnoise", "sine"])
                path = os.path.join(tmp, "n.wav")
                synth = [colour] if colour != "sine" else ["sine", f"{r.uniform(60, 8000):.0f}"]
                subprocess.run(["sox", "-n", "-r", "32000", "-c", "1", "-b", "16", path, "synth", f"{dur:.2f}"] + synth
                               + ["gain", "-n", f"{-r.uniform(1, 30):.1f}"], check=True)
                x = read_wav(path)
                names = {"whitenoise": ["Noise", "White noise"], "pinknoise": ["Noise", "Pink noise"],
                         "brownnoise": ["Noise"], "sine": ["Sine wave"]}[colour]
            else:
                x = np.zeros(n, np.float32)
                if r.random() < 0.5:
                    x = (np.random.RandomState(r.randint(0, 1 << 30)).randn(n) * 10 ** (-r.uniform(80, 110) / 20)).astype(np.float32)
                names = ["Silence"]
            if kind != "silence" and r.random() < 0.15:  # a little background hiss
                x = x + (np.random.RandomState(r.randint(0, 1 << 30)).randn(len(x)) * 10 ** (-r.uniform(50, 70) / 20)).astype(np.float32)
            mel = tagfront.mel_of(tagfront.block_of(x))
            out.append((mel.astype(np.float16), labels_of(names), kind, font))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--splits", default="train,val,test")
    ap.add_argument("--gather", action="store_true", help="write each split from the sheets rendered so far")
    ap.add_argument("--blends", choices=["every", "one"], default="every",
                    help="label a blend with every label of each family, or one name to a kind")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    check_fonts(FONTS)
    global ONE_NAME_BLENDS
    ONE_NAME_BLENDS = a.blends == "one"
    for split in a.splits.split(","):
        sheets = max(1, int(SPLITS[split][0] * a.scale) // SHEET)
        os.makedirs(os.path.join(a.out, f"{split}-sheets"), exist_ok=True)
        if a.gather:
            sheets = sum(1 for _ in range(sheets) if os.path.exists(os.path.join(a.out, f"{split}-sheets", f"{_:05d}.npz")))
            print(split, sheets, "sheets", flush=True)
        clips = []
        with Pool(a.jobs) as p:
            for k, res in enumerate(p.imap_unordered(sheet, [(split, i, a.out) for i in range(sheets)])):
                clips += res
                if k % 25 == 0:
                    print(split, k, sheets, flush=True)
        clips.sort(key=lambda c: c[2])
        np.savez(os.path.join(a.out, split + ".npz"), mel=np.stack([c[0] for c in clips]),
                 labels=np.stack([c[1] for c in clips]), kind=np.array([c[2] for c in clips]),
                 font=np.array([c[3] for c in clips]))


if __name__ == "__main__":
    main()
