#!/usr/bin/python3
"""Render whole songs and their parts for the sound tagger: full mixes and the stems they hold.

    models/make/render_mixes.py OUT --split train:300 [--jobs 3]     # OUT/mixes-train.npz
    models/make/render_mixes.py OUT --split held:50 --wav [--jobs 3]  # OUT/held/*.wav, truth.tsv

Songs come from songs.py (its styles, progressions and sections); each is rendered by fluidsynth
as a whole and once per part (the drum kit, the bass, each accompaniment and lead instrument on its
own channel). Training material is two ten-second blocks of the mix and of every stem, through the
same sox chain as the other clips, as the engine's mel blocks averaged 2 x 8 (the network's first
step, done here so that thousands of songs fit in memory): mel [N, 64, 125] float16.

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

Synthesised basses. No soundfont bass sounds like the plainest electronic ones: a sine, an
808-style line of decaying sine notes with a drop in pitch at each strike, a sawtooth or square
through a low-pass. With --synth-bass F a share F of the songs play their bass line on one of
these (made here, not by fluidsynth), under the other parts in the mix and alone as a stem;
--basses N adds N lines of such a bass alone, at many pitches and rhythms (a held note, a pulse,
a line on a grid, an 808 pattern). Such a bass is labelled with the tagger's one bass class,
"Bass guitar", and nothing else of an instrument (a mix names it so too): the content classes
hear that class as the bass part whatever plays it, and a line of one low note struck again and
again looks to the sound's own measures like a kick, so only the tagger can tell it is a bass.
"heldbass" is a held-out split of its own for judging these (its own seeds); its truth table gives a
synthesised bass the program number 200 (sine), 201 (808), 202 (saw) or 203 (square). "heldval" is
made as "held" is, on seeds of its own: songs for choosing when training stops, so that the judging
songs stay unseen until the end. --first N starts the songs and the bass lines at number N: more songs
of a split, on seeds not used yet (the songs 0 to N-1 already rendered keep theirs).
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
          "held": (HELD_STYLES, ["musescore", "fluid", "timgm", "gmbank"], 8_000_000),
          "heldbass": (HELD_STYLES, ["musescore", "fluid", "timgm", "gmbank"], 8_200_000),
          "heldval": (HELD_STYLES, ["musescore", "fluid", "timgm", "gmbank"], 8_400_000)}
# Synthesised basses and the program number the truth table gives each (beyond General MIDI).
SYNTH_BASSES = {"sine": 200, "808": 201, "saw": 202, "square": 203}
SYNTH_BASS_LABELS = ["Bass guitar"]
INSTR = render_tagger.INSTR
BASS_CHANNEL = 0  # songs.py plays the bass part on channel 0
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
    # A guitar in a mix is named by its kind, not "Guitar": where a bass guitar is heard in a low
    # sound, the content classes leave "Guitar" and "Plucked string instrument" out.
    if p in (24, 25):
        return "guitars", ["Guitar", "Acoustic guitar", "Plucked string instrument"], "Acoustic guitar"
    if 26 <= p <= 31:
        return "guitars", ["Guitar", "Electric guitar", "Plucked string instrument"], "Electric guitar"
    if 32 <= p <= 37:
        return "bass", ["Bass guitar", "Plucked string instrument"], "Bass guitar"
    if p in (38, 39, 87):
        # A synth bass patch is a bass where it plays the bass part (named as the synthesised basses
        # are); on the comping or melody channel it is a synth playing chords or a tune.
        if channel == BASS_CHANNEL:
            return "bass", SYNTH_BASS_LABELS, "Bass guitar"
        return "synths", ["Synthesizer"], "Synthesizer"
    if p in (40, 41):
        return "stringsBrass", ["Violin, fiddle", "Bowed string instrument"], "String section"
    if p == 42:
        return "stringsBrass", ["Cello", "Bowed string instrument"], "String section"
    if p == 43 or 44 <= p <= 45 or 48 <= p <= 49:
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
    # The synth string and synth brass patches are synthesisers playing an orchestra's parts: a
    # string machine, not strings.
    if p in (50, 51, 62, 63) or 80 <= p <= 95:
        return "synths", ["Synthesizer"], "Synthesizer"
    return None


def render_all(tmp, song, font, rate, segments, gain, dry, synth=None):
    """Every segment (a list of channels) one after another in one fluidsynth run, a rest between
    them; returns the rendering and the start of each segment in seconds. With `synth` (the
    channel, the synthesised bass's kind and a random source) that channel is played by the
    synthesised bass instead, added to the rendering."""
    mid, raw = os.path.join(tmp, "all.mid"), os.path.join(tmp, "all.wav")
    events, spb = song.events, song.spb
    rest = [0.5] * 6
    span = len(spb) + len(rest)
    song.events = [(pos + k * span, ch, note, vel, length) for k, channels in enumerate(segments)
                   for pos, ch, note, vel, length in events if ch in channels]
    song.spb = (spb + rest) * len(segments)
    moved = []
    if synth is not None:
        moved = [e for e in song.events if e[1] == synth[0]]
        song.events = [e for e in song.events if e[1] != synth[0]]
    song.midi(mid)
    beats = np.concatenate([[0.0], np.cumsum(song.spb)])
    song.events, song.spb = events, spb
    fs = ["fluidsynth", "-ni", "-q", "-g", f"{gain:.2f}", "-r", str(rate), "-F", raw]
    if dry:
        fs += ["-R", "0", "-C", "0"]
    subprocess.run(fs + [FONTS[font], mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if moved:
        def at(pos):
            b = min(int(pos), len(beats) - 2)
            return beats[b] + (pos - b) * (beats[b + 1] - beats[b])
        notes = [(at(pos), at(pos + length) - at(pos), note, vel) for pos, _, note, vel, length in moved]
        add_to_wav(raw, synth_bass(notes, int(beats[-1] * rate) + rate, rate, synth[1], synth[2]))
    return raw, [k * (sum(spb) + sum(rest)) for k in range(len(segments))]


def add_to_wav(path, x):
    """Adds a mono signal to every channel of a 16-bit WAV file, lengthening the file if needed."""
    with wave.open(path) as w:
        ch, rate = w.getnchannels(), w.getframerate()
        y = np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(np.float32).reshape(-1, ch) / 32768.0
    n = max(len(y), len(x))
    y = np.pad(y, ((0, n - len(y)), (0, 0))) + np.pad(x, (0, n - len(x)))[:, None]
    with wave.open(path, "wb") as w:
        w.setnchannels(ch)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((np.clip(y, -1, 1) * 32767).astype(np.int16).tobytes())


def synth_bass(notes, n, rate, kind, r):
    """A synthesised bass line of `n` samples from (start s, length s, MIDI note, velocity) notes:
    "sine", "808" (decaying sine notes with a drop in pitch at the strike, an octave lower when
    the line sits high), "saw" or "square" (through a low-pass)."""
    from scipy import signal
    out = np.zeros(n, np.float32)
    attack = r.uniform(0.001, 0.015)
    release = r.uniform(0.01, 0.08)
    decay = r.uniform(0.15, 1.2)
    drop, drop_time = r.uniform(1.0, 2.0), r.uniform(0.01, 0.06)
    detune = r.uniform(0.003, 0.012) if r.random() < 0.3 else 0.0
    sub = r.random() < 0.25 and kind in ("saw", "square")
    drive = r.uniform(1.5, 4.0) if r.random() < 0.35 else 0.0
    shift = -12 if kind == "808" and notes and min(nt[2] for nt in notes) > 40 else 0
    starts = sorted(nt[0] for nt in notes)
    for start, length, note, vel in notes:
        a = int(start * rate)
        if a >= n:
            continue
        later = [t for t in starts if t > start + 1e-3]
        if kind == "808":  # rings on until the next note
            length = max(length, min(later[0] - start if later else 2.0, 2.0))
        m = min(n - a, int((length + release) * rate))
        if m <= 8:
            continue
        t = np.arange(m, dtype=np.float64) / rate
        f = 440.0 * 2 ** ((note + shift - 69) / 12)
        if kind == "808":
            freq = f * (1 + (drop - 1) * np.exp(-t / drop_time))
            env = np.exp(-t / decay)
        else:
            freq = np.full(m, f)
            env = np.exp(-np.maximum(t - length, 0.0) / (release / 4))
        env = env * np.minimum(1.0, t / attack)
        phase = np.cumsum(freq) / rate
        if kind in ("sine", "808"):
            wave_ = np.sin(2 * np.pi * phase)
        else:
            def osc(ph):
                return 2 * (ph % 1.0) - 1 if kind == "saw" else np.sign(np.sin(2 * np.pi * ph))
            wave_ = osc(phase)
            if detune:
                wave_ = 0.5 * (wave_ + osc(phase * (1 + detune)))
            if sub:
                wave_ = 0.7 * wave_ + 0.5 * np.sin(np.pi * phase)
        out[a:a + m] += (wave_ * env * (vel / 127.0)).astype(np.float32)
    if kind in ("saw", "square"):
        cutoff = min(r.uniform(150, 1500), rate * 0.45)
        out = signal.sosfilt(signal.butter(r.choice([2, 4]), cutoff, fs=rate, output="sos"), out).astype(np.float32)
    if drive:
        out = np.tanh(drive * out) / np.tanh(drive)
    peak = float(np.abs(out).max())
    return out * (r.uniform(0.25, 0.6) / peak) if peak > 0 else out


def bass_line(r, seconds):
    """Notes (start s, length s, MIDI note, velocity) of a bass line alone: a held note, a pulse
    on one pitch, a line on a grid, or an 808 pattern of a few long notes."""
    bpm = r.uniform(70, 175)
    beat = 60.0 / bpm
    pattern = r.choice(["held", "pulse", "line", "line", "808"])
    root = r.randint(28, 50)
    scale = r.choice([[0, 2, 3, 5, 7, 8, 10], [0, 2, 4, 5, 7, 9, 11], [0, 3, 5, 7, 10]])
    notes, t = [], r.uniform(0, 0.3)
    if pattern == "held":
        while t < seconds:
            length = r.choice([seconds, beat * 4, beat * 8])
            notes.append((t, min(length, seconds - t), root + r.choice([0, 0, 5, 7, -5]), r.randint(80, 120)))
            t += length
        return notes
    step = {"pulse": r.choice([1.0, 0.5, 2.0]), "line": r.choice([0.5, 0.25, 1.0]),
            "808": r.choice([0.5, 0.25])}[pattern]
    pitch = root
    while t < seconds:
        if pattern == "pulse":
            notes.append((t, beat * step * r.uniform(0.3, 0.95), root, r.randint(85, 120)))
        elif r.random() < (0.75 if pattern == "line" else 0.35):
            if r.random() < 0.4:
                pitch = root + scale[r.randrange(len(scale))] + r.choice([0, 0, -12, 12])
                pitch = min(max(pitch, 24), 60)
            hold = beat * step * r.choice([0.5, 0.9, 1, 2, 3])
            notes.append((t, hold, pitch, r.randint(70, 127)))
        t += beat * step
    return notes


def bass_job(job):
    """A synthesised bass line alone: training blocks, or a held-out WAV file and its truth row."""
    split, index, out, wav = job
    r = random.Random(SPLITS[split][2] + 500_000 + index)
    kind = list(SYNTH_BASSES)[index % len(SYNTH_BASSES)]
    seconds = 24.0 if wav else 22.0
    rate = 44100 if wav else 32000
    tag = f"{split}-bass{index:04d}-{kind}"
    x = synth_bass(bass_line(r, seconds), int(seconds * rate), rate, kind, r)
    if r.random() < 0.2:
        x = x + (np.random.RandomState(index).randn(len(x)) * 10 ** (-r.uniform(55, 75) / 20)).astype(np.float32)
    if wav:
        dest = os.path.join(out, split, tag + ".wav")
        with wave.open(dest, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(np.repeat((np.clip(x, -1, 1) * 32767).astype(np.int16), 2).tobytes())
        return [], [(os.path.basename(dest), "stem", "synthbass", "synth", SYNTH_BASSES[kind], "bass")]
    clips = []
    with tempfile.TemporaryDirectory() as tmp:
        for start in (r.uniform(0, 2), r.uniform(10, 12)):
            seg = x[int(start * rate):int(start * rate) + 320000]
            seg = render_tagger.through_sox(tmp, seg, r)
            mel = pool(tagfront.mel_of(tagfront.block_of(seg)))
            clips.append((mel, render_tagger.labels_of(SYNTH_BASS_LABELS + INSTR), "stem", "synth"))
    return clips, []


def pool(mel):
    """A log-mel block as stored: averaged 2 x 8, float16 [64, 125]."""
    return tagfront.averaged(mel).astype(np.float16)


def cut(tmp, raw, start, seconds, name):
    out = os.path.join(tmp, name + "-cut.wav")
    subprocess.run(["sox", raw, out, "trim", f"{start:.4f}", f"{seconds:.2f}"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return out


def mono32(tmp, path):
    out = os.path.join(tmp, "m32.wav")
    subprocess.run(["sox", path, "-r", "32000", "-c", "1", "-b", "16", out], check=True)
    return render_tagger.read_wav(out)


def stems_as_named(stored, named):
    """Whether a cached song's stem blocks, in the order they were written (up to two for each part,
    the parts in channel order), carry the labels the parts are named with now."""
    part, used = 0, 0
    for labels in stored:
        while part < len(named) and (named[part] != labels or used == 2):
            part, used = part + 1, 0
        if part == len(named):
            return False
        used += 1
    return True


def song_job(job):
    if job[0] == "bass":
        return bass_job(job[1:])
    split, index, out, wav, stems_for, synth_share = job
    styles, fonts, base = SPLITS[split]
    seed = base + index
    r = random.Random(seed * 13 + 5)
    style = styles[index % len(styles)]
    if split.startswith("held") and index % 10 == 9:
        style = "bossa"
    font = fonts[index % len(fonts)]
    if split.startswith("held"):
        font = "musescore" if index % 2 == 0 else fonts[1 + (index // 2) % 3]
    seconds = 24.0 if wav else 22.0
    tag = f"{split}-{index:04d}-{style}-{font}"
    cache = os.path.join(out, split, tag + ".npz")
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
    # Its own random source, so the songs without one render as they always did.
    rs = random.Random(seed * 7 + 3)
    synth = None
    if rs.random() < synth_share and any(k[0] == "bass" for _, k in parts):
        ch = next(c for c, k in parts if k[0] == "bass")
        synth = (ch, rs.choice(list(SYNTH_BASSES)), rs)
        parts = [(c, ("bass", SYNTH_BASS_LABELS, "Bass guitar") if c == ch else k) for c, k in parts]
    mix_labels = render_tagger.blend_names([(k[0], k[2]) for _, k in parts])
    stem_labels = {ch: k[1] + INSTR + (["Music"] if ch == 9 else []) for ch, k in parts}
    if os.path.exists(cache):
        # A song rendered before keeps its audio; its mix takes the labels its parts give now. A stem
        # the parts now name otherwise can't be told from its neighbours in the file: the song is
        # rendered again.
        d = np.load(cache, allow_pickle=False)
        stored = [tuple(d["labels"][i]) for i in range(len(d["kind"])) if str(d["kind"][i]) == "stem"]
        if stems_as_named(stored, [tuple(render_tagger.labels_of(stem_labels[ch])) for ch, _ in parts]):
            clips = [(pool(d["mel"][i]), render_tagger.labels_of(mix_labels) if str(d["kind"][i]) == "mix" else d["labels"][i],
                      str(d["kind"][i]), str(d["font"][i])) for i in range(len(d["kind"]))]
            # A truth row's group is its part's group as the parts are named now.
            group = {f"{tag}-ch{ch}.wav": k[0] for ch, k in parts}
            truth = [tuple(row[:5]) + (group.get(str(row[0]), str(row[5])),) for row in d["truth"]]
            return clips, truth
    clips, truth = [], []
    gain = r.uniform(0.4, 0.8)
    dry = r.random() < 0.3
    rate = 44100 if wav else 32000
    with tempfile.TemporaryDirectory() as tmp:
        renders = [("mix", None, used, mix_labels)]
        if index < stems_for:
            renders += [(f"ch{ch}", ch, [ch], stem_labels[ch]) for ch, _ in parts]
        raw, starts = render_all(tmp, song, font, rate, [c for _, _, c, _ in renders], gain, dry, synth)
        for (name, ch, channels, labels), start in zip(renders, starts):
            path = cut(tmp, raw, start, seconds, name)
            if wav:
                dest = os.path.join(out, split, f"{tag}-{name}.wav")
                subprocess.run(["sox", path, "-b", "16", dest], check=True)
                prog = -1 if ch is None else (128 if ch == 9 else song.programs.get(ch, 0))
                if synth is not None and ch == synth[0]:
                    prog = SYNTH_BASSES[synth[1]]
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
                mel = pool(tagfront.mel_of(tagfront.block_of(seg)))
                clips.append((mel, render_tagger.labels_of(labels),
                              "mix" if ch is None else "stem", font))
    np.savez(cache + ".tmp.npz", mel=np.stack([c[0] for c in clips]) if clips else np.zeros((0, 64, 125), np.float16),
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
    ap.add_argument("--synth-bass", type=float, default=0.0, help="the share of songs whose bass is synthesised")
    ap.add_argument("--basses", type=int, default=0, help="synthesised bass lines alone to add")
    ap.add_argument("--first", type=int, default=0,
                    help="the index of the first song and bass line: more songs of a split, on seeds not used yet")
    a = ap.parse_args()
    split, _, count = a.split.partition(":")
    render_tagger.check_fonts(FONTS)
    os.makedirs(os.path.join(a.out, split), exist_ok=True)
    jobs = [(split, i, a.out, a.wav, a.stems_for, a.synth_bass) for i in range(a.first, a.first + int(count))]
    if a.gather:
        done = {f.split("-")[1] for f in os.listdir(os.path.join(a.out, split)) if f.endswith(".npz")}
        jobs = [j for j in jobs if f"{j[1]:04d}" in done]
        print(split, len(jobs), "songs", flush=True)
    jobs += [("bass", split, i, a.out, a.wav) for i in range(a.first, a.first + a.basses)]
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
