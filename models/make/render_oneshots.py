#!/usr/bin/python3
"""Material for the one-shot drum classifier: short sounds with honest classes, as audio files,
then read by the engine (the zelv-oneshot-input tool of the build) into the classifier's input.

    models/make/render_oneshots.py OUT --tool BUILD/models/make/zelv-oneshot-input
        [--tagger models/tagger.onnx] [--scale 1.0] [--jobs 3]

Classes and where their sounds come from (General MIDI drum notes of channel 10, struck once):
  Kick   35, 36 (bass drums)
  Snare  37 (side stick: a rim click is read as a snare sound), 38, 40
  Hat    42, 44, 46 (hi-hats) and the cymbals 49, 51, 52, 53, 55, 57, 59 (crash, ride, china,
         splash): the program speaks of "a hat or cymbal", and so does this class
  Clap   39 (hand clap; not from the brush kits, whose 39 is a brush slap)
  Perc   toms 41, 43, 45, 47, 48, 50; tambourine 54, cowbell 56, vibraslap 58, bongos 60, 61,
         congas 62-64, timbales 65, 66, agogo 67, 68, cabasa 69, maracas 70, guiro 73, 74,
         claves 75, wood blocks 76, 77, cuica 78, 79, triangle 80, 81
  Other  sounds that are no drum hit: one note of a melodic General MIDI program (pianos to
         sound effects; the percussive programs 112-119, applause and the gunshot left out),
         a word or two from espeak-ng, noise swells and steady noise from sox, sine blips and
         sweeps, and reversed notes and cymbals
The whistles (71, 72) are left out: neither drum nor clearly something else.

Each sound is rendered with fluidsynth from one of the kits of a soundfont (standard, room,
power, electronic, 808, jazz, brush), cut where it has died away (at most 2 s, often shorter
with a fade), and varied with sox: pitch or speed, EQ, high and low pass, a reverb tail,
compression, level, a little silence before the hit; written at 22.05, 44.1, 48 or 96 kHz,
mono or stereo, 16 or 24 bits.

Splits: "train" and "val" use FluidR3, TimGM6mb, the csound GM bank and the OPL-3 bank, without
their TR-808 kits; "test" uses only MuseScore General, which is never used for fitting; "kit"
is the TR-808 kit of FluidR3, TimGM6mb and the csound GM bank, a kit never fitted on. Writes OUT/<split>/*.wav and
OUT/<split>.tsv: input hex, class, soundfont, kind, file.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import wave
from multiprocessing import Pool

import mido
import numpy as np

FONTS = {
    "fluid": ("/usr/share/sounds/sf2/FluidR3_GM.sf2", [0, 8, 16, 24, 32, 40]),
    "timgm": ("/usr/share/sounds/sf2/TimGM6mb.sf2", [0, 8, 16, 24, 32, 40]),
    "gmbank": ("/usr/share/sounds/sf2/sf_GMbank.sf2", [0, 8, 16, 24, 32, 40]),
    "opl3": ("/usr/share/sounds/sf2/OPL-3_FM_128M.sf2", [0]),
    "musescore": ("/usr/share/sounds/sf2/MuseScore_General_Full.sf2", [0, 8, 16, 24, 25, 32, 40]),  # held out
}
TRAIN_FONTS = ["fluid", "timgm", "gmbank", "opl3"]
HELD_KIT = 25  # the TR-808 kit: never fitted on in any soundfont, judged on its own ("kit" split)
BRUSH = 40

NOTES = {
    "Kick": [35, 36],
    "Snare": [37, 38, 38, 40],
    "Hat": [42, 42, 44, 46, 46, 49, 51, 52, 53, 55, 57, 59],
    "Clap": [39],
    "Perc": [41, 43, 45, 47, 48, 50, 54, 56, 58, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 73, 74, 75, 76,
             77, 78, 79, 80, 81],
}
CLASSES = ["Kick", "Snare", "Hat", "Clap", "Perc", "Other"]
MELODIC = [p for p in range(126) if not 112 <= p <= 119]
WORDS = ("one two three go yeah hey stop ok right left up down check snare kick hello now what why "
         "come again never more time you me baby sure fine").split()
VOICES = ["en", "en-us", "en+f3", "en+m3", "en+f2", "en+m7", "en-gb-x-rp", "de", "fr", "es", "it", "en+f4",
          "en-us+m2", "en+klatt"]

# split: (sounds per class at scale 1, fonts, seed base)
SPLITS = {"train": (560, TRAIN_FONTS, 0), "val": (110, TRAIN_FONTS, 1_000_000),
          "test": (160, ["musescore"], 2_000_000), "kit": (100, ["fluid", "timgm", "gmbank"], 3_000_000)}
SHEET = 24  # notes struck in one fluidsynth run
GAP = 4.5  # seconds between them: long enough for a crash to die away
RATE = 44100


def render(font, plan, tmp, r):
    """plan: [(channel, program or kit, note, velocity)] -> one stereo float array per note."""
    mid = mido.MidiFile(ticks_per_beat=480)  # 120 BPM: 960 ticks a second
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    ev = []
    for k, (ch, prog, note, vel) in enumerate(plan):
        t = 0.5 + k * GAP
        ev.append((t - 0.1, mido.Message("program_change", channel=ch, program=prog)))
        ev.append((t, mido.Message("note_on", channel=ch, note=note, velocity=vel)))
        hold = 0.15 if ch == 9 else r.uniform(0.15, 1.6)
        ev.append((t + hold, mido.Message("note_off", channel=ch, note=note, velocity=0)))
    ev.sort(key=lambda e: e[0])
    last = 0
    for t, msg in ev:
        tick = int(round(t * 960))
        tr.append(msg.copy(time=tick - last))
        last = tick
    tr.append(mido.MetaMessage("end_of_track", time=int(GAP * 960)))
    path, raw, s16 = os.path.join(tmp, "s.mid"), os.path.join(tmp, "raw.wav"), os.path.join(tmp, "s16.wav")
    mid.save(path)
    fs = ["fluidsynth", "-ni", "-q", "-g", f"{r.uniform(0.4, 0.9):.2f}", "-r", str(RATE), "-F", raw]
    if r.random() < 0.5:
        fs += ["-R", "0", "-C", "0"]
    subprocess.run(fs + [FONTS[font][0], path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["sox", raw, "-c", "2", "-b", "16", s16], check=True)
    with wave.open(s16) as w:
        x = np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(np.float32).reshape(-1, 2) / 32768.0
    out = []
    for k in range(len(plan)):
        a = int((0.5 + k * GAP) * RATE)
        out.append(x[a:a + int((GAP - 0.3) * RATE)])
    return out


def died_away(x, floor_db=-50.0):
    """Seconds until the sound last rises above floor_db under its peak."""
    env = np.abs(x).max(axis=1) if x.ndim == 2 else np.abs(x)
    peak = env.max() if len(env) else 0.0
    if peak <= 0:
        return 0.0
    loud = np.nonzero(env > peak * 10 ** (floor_db / 20))[0]
    return (loud[-1] + 1) / RATE


def write16(path, x):
    x = x if x.ndim == 2 else np.stack([x, x], axis=1)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((np.clip(x, -1, 1) * 32767).astype(np.int16).tobytes())


def vary(r, src, dst, length, reverse=False):
    """src (44.1 kHz) through a random sox chain into dst, at most `length` seconds long."""
    fx = []
    if reverse:
        fx += ["reverse"]
    if r.random() < 0.35:
        fx += ["pitch", f"{r.uniform(-400, 400):.0f}"]
    elif r.random() < 0.2:
        fx += ["speed", f"{r.uniform(0.8, 1.25):.3f}"]
    if r.random() < 0.4:
        fx += ["equalizer", f"{r.uniform(60, 10000):.0f}", f"{r.uniform(0.5, 2):.2f}q", f"{r.uniform(-10, 10):.1f}"]
    if r.random() < 0.15:
        fx += ["highpass", f"{r.uniform(30, 300):.0f}"]
    if r.random() < 0.15:
        fx += ["lowpass", f"{r.uniform(3000, 14000):.0f}"]
    if r.random() < 0.2:
        fx += ["pad", "0", f"{r.uniform(0.1, 0.6):.2f}", "reverb", f"{r.uniform(10, 70):.0f}"]
    if r.random() < 0.2:
        fx += ["compand", "0.002,0.1", "-60,-60,-30,-12,-10,-6", "-3"]
    if r.random() < 0.3:
        fx += ["pad", f"{r.uniform(0.0, 0.03):.3f}", "0"]
    fx += ["gain", "-n", f"{-r.uniform(0.1, 20):.1f}", "trim", "0", f"{min(length, 1.99):.3f}"]
    if r.random() < 0.5:
        fx += ["fade", "t", "0", "-0", f"{min(length, 1.99) * r.uniform(0.05, 0.4):.3f}"]
    rate = r.choice([22050, 44100, 44100, 48000, 48000, 96000])
    chans = r.choice(["1", "2"])
    bits = r.choice(["16", "16", "24"])
    subprocess.run(["sox", src, "-r", str(rate), "-c", chans, "-b", bits, dst] + fx, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def cut_length(r, natural):
    """Most one-shots keep their own decay; some are cut short (a fade follows in vary)."""
    natural = max(0.05, min(natural, 1.99))
    if r.random() < 0.35:
        return max(0.05, r.uniform(0.08, natural))
    return natural


def other_sound(r, tmp, dst):
    """One non-drum sound made without fluidsynth: speech, noise, sines; returns its kind."""
    kind = r.choice(["speech", "speech", "noise", "sine", "sweep"])
    src = os.path.join(tmp, "o.wav")
    if kind == "speech":
        text = " ".join(r.choice(WORDS) for _ in range(r.choice([1, 1, 2])))
        sp = os.path.join(tmp, "sp.wav")
        subprocess.run(["espeak-ng", "-v", r.choice(VOICES), "-s", str(r.randint(120, 240)), "-p",
                        str(r.randint(20, 80)), "-w", sp, text], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["sox", sp, "-r", str(RATE), "-c", "2", "-b", "16", src, "silence", "1", "0.01", "0.5%",
                        "reverse", "silence", "1", "0.01", "0.5%", "reverse"], check=True)
        length = 1.99
    elif kind == "noise":
        dur = r.uniform(0.15, 1.9)
        colour = r.choice(["whitenoise", "pinknoise", "brownnoise"])
        shape = r.choice(["steady", "swell"])
        fade = ["fade", "q", f"{dur * 0.05:.3f}", f"{dur:.3f}", f"{dur * 0.05:.3f}"] if shape == "steady" else \
               ["fade", "h", f"{dur * r.uniform(0.5, 0.9):.3f}", f"{dur:.3f}", f"{dur * 0.05:.3f}"]
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", src, "synth", f"{dur:.3f}", colour]
                       + fade, check=True)
        length = dur
    elif kind == "sine":
        dur = r.uniform(0.05, 1.5)
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", src, "synth", f"{dur:.3f}",
                        r.choice(["sine", "square", "triangle", "sawtooth"]), f"{r.uniform(80, 5000):.0f}",
                        "fade", "q", "0.005", f"{dur:.3f}", f"{min(0.05, dur / 3):.3f}"], check=True)
        length = dur
    else:
        dur = r.uniform(0.2, 1.9)
        a, b = r.uniform(100, 4000), r.uniform(100, 8000)
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", src, "synth", f"{dur:.3f}",
                        r.choice(["sine", "square", "sawtooth"]), f"{a:.0f}-{b:.0f}",
                        "fade", "q", "0.01", f"{dur:.3f}", "0.05"], check=True)
        length = dur
    vary(r, src, dst, length)
    return kind


def sheet(job):
    """SHEET sounds of one soundfont and kit, rendered by one fluidsynth run, plus some others."""
    split, index, outdir = job
    _, fonts, base = SPLITS[split]
    r = random.Random(base + index * 7919)
    font = fonts[index % len(fonts)]
    kits = [HELD_KIT] if split == "kit" else FONTS[font][1]
    kit = kits[(index // len(fonts)) % len(kits)]
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        plan, meta = [], []
        for k in range(SHEET):
            cls = CLASSES[k % len(CLASSES)]
            if cls == "Other":
                if r.random() < 0.55:
                    prog = r.choice(MELODIC)
                    plan.append((0, prog, r.randint(36, 90), r.randint(50, 127)))
                    meta.append(("Other", "note" if r.random() < 0.8 else "reversed note"))
                elif r.random() < 0.3:
                    plan.append((9, kit, r.choice(NOTES["Hat"][5:]), r.randint(70, 127)))
                    meta.append(("Other", "reversed cymbal"))
                else:
                    meta.append(("Other", None))
                    plan.append(None)
                continue
            if cls == "Clap" and kit == BRUSH:
                cls = r.choice(["Kick", "Snare", "Hat", "Perc"])
            plan.append((9, kit, r.choice(NOTES[cls]), r.randint(35, 127)))
            meta.append((cls, "hit"))
        struck = [p for p in plan if p is not None]
        audio = iter(render(font, struck, tmp, r))
        for k, (p, (cls, kind)) in enumerate(zip(plan, meta)):
            name = f"{split}-{index:05d}-{k:02d}-{cls.lower()}.wav"
            dst = os.path.join(outdir, name)
            if p is None:
                kind = other_sound(r, tmp, dst)
            else:
                x = next(audio)
                natural = died_away(x)
                if natural < 0.02:
                    continue  # the kit has no sound on this note
                src = os.path.join(tmp, "n.wav")
                write16(src, x[:int(min(natural, 1.99) * RATE) + 1])
                vary(r, src, dst, cut_length(r, natural), reverse=kind.startswith("reversed"))
                kind = f"{kind} {p[1]}:{p[2]}"
            rows.append((cls, f"{font}:{kit}", kind, dst))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--tool", required=True)
    ap.add_argument("--tagger", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                     "tagger.onnx"))
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--splits", default="train,val,test,kit")
    ap.add_argument("--reread", action="store_true",
                    help="keep the sounds of an earlier run and only read them again (after a new tagger)")
    a = ap.parse_args()
    for split in a.splits.split(","):
        outdir = os.path.join(a.out, split)
        os.makedirs(outdir, exist_ok=True)
        sheets = max(1, int(SPLITS[split][0] * a.scale * len(CLASSES)) // SHEET)
        rows = []
        if a.reread:
            for line in open(os.path.join(a.out, split + ".tsv")):
                _, cls, font, kind, path = line.rstrip("\n").split("\t")
                rows.append((cls, font, kind, path))
        else:
            with Pool(a.jobs) as p:
                for k, res in enumerate(p.imap_unordered(sheet, [(split, i, outdir) for i in range(sheets)])):
                    rows += res
                    if k % 20 == 0:
                        print(split, k, sheets, flush=True)
        rows.sort(key=lambda x: x[3])
        got = subprocess.run([a.tool, a.tagger, "-"], input="".join(x[3] + "\n" for x in rows), text=True,
                             capture_output=True, check=True).stdout.splitlines()
        inputs = {line.split("\t", 1)[1]: line.split("\t", 1)[0] for line in got}
        with open(os.path.join(a.out, split + ".tsv"), "w") as f:
            for cls, font, kind, path in rows:
                f.write(f"{inputs.get(path, '-')}\t{cls}\t{font}\t{kind}\t{path}\n")
        missing = sum(1 for x in rows if inputs.get(x[3], "-") == "-")
        print(split, len(rows), "sounds,", missing, "without an input", flush=True)


if __name__ == "__main__":
    sys.exit(main())
