"""Songs with a known form, rendered as one stem per instrument, for judging the structure map.

Every song has a metre (3/4 or 4/4), a steady tempo between 70 and 170 BPM, a key, and a form such
as intro-A-B-A-B-C-B-outro in which each kind of part has its own chord progression, its own
instruments and its own vocal line (the chorus "B" is the loudest and its tune comes back). Drum
fills lead into new sections, some songs start with a pickup beat, and the song fades out, stops
dead or rings out on a last chord. Every instrument is written as its own MIDI file and rendered by
fluidsynth into its own stem; the stems are summed into mix.wav for methods that read a mix.

    python3 structure_songs.py OUT --count 40 --jobs 3
    python3 structure_songs.py OUT --count 1 --minutes 4      # one long song (speed runs)

Each song is OUT/song-NNN/ with stems/*.wav, mix.wav and truth.json: beats, bar lines (downbeats),
meter, tempo, pickup, sections (bars and seconds, label), hook label, ending kind and soundfont.
The soundfont named "musescore" is held out: only every fifth song uses it.
"""
import argparse
import json
import os
import random
import subprocess
import tempfile
import wave
from multiprocessing import Pool

import mido
import numpy as np

TPB = 480
RATE = 44100
FONTS = {
    "fluid": "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "timgm": "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "gmbank": "/usr/share/sounds/sf2/sf_GMbank.sf2",
    "musescore": "/usr/share/sounds/sf2/MuseScore_General_Full.sf2",  # held out
}
HELD_IN = ["fluid", "timgm", "gmbank"]
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
PROGRESSIONS = [[0, 4, 5, 3], [0, 5, 3, 4], [0, 3, 4, 4], [5, 3, 0, 4], [0, 3, 0, 4], [3, 4, 0, 0],
                [5, 4, 3, 4], [1, 4, 0, 5], [3, 0, 4, 5], [0, 1, 3, 4]]
FORMS = [
    [("intro", 4), ("A", 8), ("B", 8), ("A", 8), ("B", 8), ("C", 8), ("B", 8), ("outro", 4)],
    [("A", 8), ("B", 8), ("A", 8), ("B", 8), ("C", 4), ("B", 8), ("B", 8)],
    [("intro", 4), ("A", 8), ("A", 8), ("B", 8), ("A", 8), ("B", 8), ("outro", 4)],
    [("intro", 2), ("A", 8), ("B", 8), ("C", 8), ("B", 8), ("outro", 4)],
    [("intro", 4), ("A", 8), ("B", 8), ("A", 8), ("B", 8), ("B", 8)],
]
# stem file name, GM programs to pick from (None: drums), the part kinds it plays in
STEMS = [
    ("Drums", None, {"A", "B", "C", "outro", "end"}),
    ("Bass", [32, 33, 34, 35, 38], {"A", "B", "C", "outro", "end"}),
    ("Piano", [0, 1, 2, 4, 5], {"intro", "A", "B", "C", "outro", "end"}),
    ("Guitar", [24, 25, 27, 29], {"B", "outro", "end"}),
    ("Strings", [48, 49, 50], {"B", "C", "end"}),
    ("Pads", [88, 89, 91, 95], {"intro", "C", "outro"}),
    ("Lead Vocal", [52, 53, 54, 85], {"A", "B", "C"}),
    ("Lead Melody", [56, 65, 71, 73, 80], {"intro", "C", "outro"}),
]


class StructureSong:
    def __init__(self, seed, minutes=None):
        r = self.r = random.Random(seed)
        self.meter = r.choice([3, 4, 4])
        self.bpm = r.uniform(70, 170)
        self.tonic = r.randrange(12)
        self.scale = r.choice([MAJOR, MINOR])
        form = [list(p) for p in r.choice(FORMS)]
        if minutes:  # repeat the middle of the form until the song is long enough
            middle = [p for p in form if p[0] not in ("intro", "outro")]
            spb = 60.0 / self.bpm
            while sum(b for _, b in form) * self.meter * spb < minutes * 60 - 20:
                form[-1:-1] = [list(p) for p in middle[:2]]
        self.form = form
        self.pickup = r.random() < 0.3
        self.ending = r.choice(["fades out", "stops dead", "real ending"])
        progs = r.sample(PROGRESSIONS, 4)
        self.progression = {"intro": progs[0], "A": progs[0], "B": progs[1], "C": progs[2], "outro": progs[1],
                            "end": [0]}
        self.programs = {name: (r.choice(p) if p else None) for name, p, _ in STEMS}
        # one tune per kind of part, the same each time it comes back
        self.tunes = {k: self.tune(k) for k in ("A", "B", "C", "intro", "outro")}
        self.fills = r.random() < 0.8

    def degree_note(self, degree, octave):
        d = degree % 7
        return 12 * octave + self.tonic + self.scale[d] + 12 * (degree // 7)

    def chord(self, degree, octave):
        return [self.degree_note(degree + k, octave) for k in (0, 2, 4)]

    def tune(self, kind):
        r = self.r
        notes = []
        pos = 0.0
        total = self.meter * 4  # four bars, repeated over the part
        while pos < total:
            length = r.choice([0.5, 1.0, 1.0, 1.5, 2.0]) if kind == "B" else r.choice([0.5, 1.0, 2.0])
            length = min(length, total - pos)
            if r.random() < (0.1 if kind == "B" else 0.25):
                pos += length
                continue
            notes.append((pos, r.randrange(0, 9) + (3 if kind == "B" else 0), length))
            pos += length
        return notes

    def layout(self):
        """Bars of every part: (kind, first bar, bars), with the ending bars appended."""
        parts = []
        bar = 0
        for kind, bars in self.form:
            parts.append((kind, bar, bars))
            bar += bars
        if self.ending == "fades out":
            parts.append(("B", bar, 8))  # the chorus again, fading
            bar += 8
        else:
            parts.append(("end", bar, 2))
            bar += 2
        return parts, bar

    def events(self):
        """Per stem: (beat, note, velocity, length in beats); plus fade volume events."""
        r = self.r
        m = self.meter
        parts, total_bars = self.layout()
        out = {name: [] for name, _, _ in STEMS}
        off = 1.0 if self.pickup else 0.0  # beats before the first bar line
        for idx, (kind, first, bars) in enumerate(parts):
            for b in range(first, first + bars):
                t0 = off + b * m
                prog = self.progression[kind]
                degree = prog[(b - first) % len(prog)]
                last_before_new = b == first + bars - 1 and idx + 1 < len(parts) and parts[idx + 1][0] != kind
                for name, _, kinds in STEMS:
                    if kind not in kinds:
                        continue
                    ev = out[name]
                    if kind == "end":
                        if b == first:  # one last chord on the downbeat
                            ring = m * 2 if self.ending == "real ending" else m
                            if name == "Drums":
                                ev += [(t0, 36, 120, 0.5), (t0, 49, 120, 2.0)]
                            elif name == "Bass":
                                ev.append((t0, self.degree_note(0, 2), 115, ring))
                            else:
                                for n in self.chord(0, 5 if name != "Strings" else 4):
                                    ev.append((t0, n, 110, ring))
                        continue
                    if name == "Drums":
                        self.drum_bar(ev, t0, kind, fill=self.fills and last_before_new)
                        if b == first and kind in ("B", "C") and b > 0:
                            ev.append((t0, 49, 110, 1.0))
                    elif name == "Bass":
                        step = 1.0 if kind == "B" else (2.0 if m == 4 else 3.0)
                        x = 0.0
                        while x < m:
                            ev.append((t0 + x, self.degree_note(degree, 2), 100, step * 0.9))
                            x += step
                    elif name == "Piano":
                        if kind == "C":
                            for k, n in enumerate(self.chord(degree, 5) * 2):
                                if k * 0.5 < m:
                                    ev.append((t0 + k * 0.5, n, 70, 0.5))
                        else:
                            vel = 85 if kind == "B" else 70
                            for x in range(m):
                                for n in self.chord(degree, 4):
                                    ev.append((t0 + x, n, vel, 0.9))
                    elif name in ("Guitar", "Strings", "Pads"):
                        octave = {"Guitar": 4, "Strings": 5, "Pads": 4}[name]
                        vel = 90 if kind == "B" else 65
                        for n in self.chord(degree, octave):
                            ev.append((t0, n, vel, m * 0.98))
                    elif name in ("Lead Vocal", "Lead Melody"):
                        if name == "Lead Vocal" and kind not in ("A", "B", "C"):
                            continue
                        if name == "Lead Melody" and kind not in ("intro", "C", "outro"):
                            continue
                        if (b - first) % 4 == 0:
                            vel = 110 if kind == "B" else 85
                            for pos, deg, length in self.tunes[kind]:
                                if b + pos / m < first + bars:
                                    ev.append((t0 + pos, self.degree_note(deg, 5), vel, length * 0.95))
        if self.pickup:  # the vocal (or piano) leads in on the beat before the first bar
            target = "Lead Vocal" if self.form[0][0] == "A" else "Piano"
            out[target].append((0.0, self.degree_note(4, 5), 90, 0.9))
        return out, parts, total_bars, off

    def drum_bar(self, ev, t0, kind, fill):
        m = self.meter
        if kind == "C":
            for x in range(m):
                ev.append((t0 + x, 42, 60, 0.25))
            return
        hat = 46 if kind == "B" else 42
        for k in range(m * 2):
            if fill and k >= m:
                break
            ev.append((t0 + k * 0.5, hat, 70 if k % 2 == 0 else 50, 0.25))
        ev.append((t0, 36, 115, 0.5))
        if m == 4:
            ev += [(t0 + 2, 36, 105, 0.5), (t0 + 1, 38, 105, 0.5)]
            if not fill:
                ev.append((t0 + 3, 38, 105, 0.5))
        else:
            ev.append((t0 + 1, 38, 100, 0.5))
            if not fill:
                ev.append((t0 + 2, 38, 100, 0.5))
        if kind == "B" and not fill:
            ev.append((t0 + m - 0.5, 36, 95, 0.5))
        if fill:  # sixteenths on snare and toms through the second half of the bar
            x = m / 2.0
            toms = [38, 38, 50, 50, 47, 47, 45, 45, 41, 41, 38, 38]
            k = 0
            while x < m - 1e-9:
                ev.append((t0 + x, toms[k % len(toms)], 90 + (k % 4) * 8, 0.2))
                x += 0.25
                k += 1

    def midi(self, path, notes, program, fade):
        mid = mido.MidiFile(ticks_per_beat=TPB)
        tr = mido.MidiTrack()
        mid.tracks.append(tr)
        tr.append(mido.MetaMessage("set_tempo", tempo=int(round(60e6 / self.bpm)), time=0))
        ch = 9 if program is None else 0
        if program is not None:
            tr.append(mido.Message("program_change", program=program, channel=ch, time=0))
        tr.append(mido.Message("control_change", control=7, value=110, channel=ch, time=0))
        msgs = []
        for beat, note, vel, length in notes:
            a = int(round(beat * TPB))
            z = max(a + 1, int(round((beat + length) * TPB)))
            msgs.append((a, 1, mido.Message("note_on", note=int(note), velocity=int(vel), channel=ch)))
            msgs.append((z, 0, mido.Message("note_off", note=int(note), velocity=0, channel=ch)))
        for beat, value in fade:
            msgs.append((int(round(beat * TPB)), 0, mido.Message("control_change", control=7, value=value, channel=ch)))
        msgs.sort(key=lambda x: (x[0], x[1]))
        now = 0
        for tick, _, msg in msgs:
            msg.time = tick - now
            now = tick
            tr.append(msg)
        mid.save(path)


def render(job):
    index, out, minutes = job
    seed = 7919 * index + 13
    song = StructureSong(seed, minutes)
    font = "musescore" if index % 5 == 4 else HELD_IN[index % len(HELD_IN)]
    folder = os.path.join(out, f"song-{index:03d}")
    if os.path.exists(os.path.join(folder, "truth.json")):
        return folder
    stems_dir = os.path.join(folder, "stems")
    os.makedirs(stems_dir, exist_ok=True)
    events, parts, total_bars, off = song.events()
    spb = 60.0 / song.bpm
    m = song.meter
    end_bar_time = (off + total_bars * m) * spb
    fade = []
    if song.ending == "fades out":  # -3 dB a bar over the last eight bars
        first = off + (total_bars - 8) * m
        for k in range(8 * m * 2 + 1):
            db = -3.0 * (k / 2.0) / m
            fade.append((first + k / 2.0, max(0, int(round(110 * 10 ** (db / 40.0))))))
    if song.ending == "stops dead":
        length = (off + (total_bars - 2) * m + m * 0.75) * spb  # cut while the last chord sounds
        tail = 1.0
    elif song.ending == "real ending":
        length = end_bar_time + 3.0
        tail = 0.0
    else:
        length = end_bar_time
        tail = 0.0
    n = int(round(length * RATE))
    mix = np.zeros((n + int(tail * RATE), 2), np.float32)
    with tempfile.TemporaryDirectory() as tmp:
        for name, _, _ in STEMS:
            notes = events[name]
            if not notes:
                continue
            mid = os.path.join(tmp, "s.mid")
            raw = os.path.join(tmp, "raw.wav")
            song.midi(mid, notes, song.programs[name], fade)
            subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(RATE), "-R", "0", "-C", "0", "-F", raw,
                            FONTS[font], mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with wave.open(raw) as w:
                x = np.frombuffer(w.readframes(w.getnframes()), np.int16).astype(np.float32) / 32768.0
                x = x.reshape(-1, w.getnchannels())
            y = np.zeros_like(mix)
            y[:min(n, len(x))] = x[:min(n, len(x))]
            mix += y
            write_wav(os.path.join(stems_dir, name + ".wav"), y)
    peak = float(np.max(np.abs(mix))) or 1.0
    write_wav(os.path.join(folder, "mix.wav"), mix / max(peak, 1.0))
    beats = [i * spb for i in range(int(length / spb) + 1)]
    bars = [(off + b * m) * spb for b in range(total_bars + 1) if (off + b * m) * spb <= length + 1e-6]
    sections = []  # a part repeated straight away (the fading chorus too) is one stretch
    for kind, first, count in parts:
        label = "outro" if kind == "end" else kind
        if sections and label == sections[-1]["label"]:
            sections[-1]["bar_end"] = first + count
        elif kind == "end" and sections:
            sections[-1]["bar_end"] = first + count  # the last chord closes the last part
        else:
            sections.append({"label": label, "bar_start": first, "bar_end": first + count})
    for s in sections:
        s["start"] = (off + s["bar_start"] * m) * spb
        s["end"] = min(length, (off + s["bar_end"] * m) * spb)
    truth = dict(meter=m, tempo=song.bpm, pickup=song.pickup, beats=beats, bars=bars, sections=sections,
                 hook="B", ending=song.ending, font=font, duration=len(mix) / RATE, music_end=length,
                 form=[k for k, _ in song.form], stems=[s for s, _, _ in STEMS if events[s]])
    with open(os.path.join(folder, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)
    return folder


def write_wav(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((np.clip(x, -1, 1) * 32767).astype(np.int16).tobytes())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--count", type=int, default=40)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--minutes", type=float, default=None)
    ap.add_argument("--jobs", type=int, default=3)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    jobs = [(i, a.out, a.minutes) for i in range(a.first, a.first + a.count)]
    with Pool(a.jobs) as p:
        for folder in p.imap_unordered(render, jobs):
            print(folder, flush=True)


if __name__ == "__main__":
    main()
