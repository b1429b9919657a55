"""Synthetic songs with exact beat and downbeat times, written as MIDI.

Each song has a style, a metre, a tempo map (drift, rubato), sections that add and drop
instruments (drumless and sparse stretches included) and a chord progression in a random key.
The tracked beat is the MIDI quarter note: one tempo event at every beat, so beat times follow
from the tempo map exactly. Compound metres (6/8, 12/8) count the dotted quarter as the beat.
"""
import random

import mido

TPB = 480  # ticks per beat

# style: (beats per bar, subdivisions per beat) choices, tempo range, drum kit
STYLES = {
    "pop": dict(metres=[(4, 2)], bpm=(80, 135)),
    "rock": dict(metres=[(4, 2)], bpm=(95, 175)),
    "electronic": dict(metres=[(4, 2)], bpm=(115, 150)),
    "swing": dict(metres=[(4, 2)], bpm=(90, 190)),
    "funk": dict(metres=[(4, 2)], bpm=(85, 120)),
    "waltz": dict(metres=[(3, 2)], bpm=(60, 180)),
    "compound": dict(metres=[(2, 3), (4, 3)], bpm=(60, 130)),
    "ballad": dict(metres=[(4, 2), (3, 2), (2, 3), (4, 3)], bpm=(60, 95)),
    "orchestral": dict(metres=[(4, 2), (3, 2), (2, 3)], bpm=(60, 150)),
    "bossa": dict(metres=[(4, 2)], bpm=(100, 150)),
    # accents away from the bar's first beat, so the bar has to be heard from the harmony
    "reggae": dict(metres=[(4, 2)], bpm=(65, 95)),
    "hiphop": dict(metres=[(4, 2)], bpm=(80, 105)),
    # slow feels that invite reading the beat at another level: compound metres whose dotted
    # quarter is slow, ballads with few drums or none, shuffles and half-time grooves, and funk
    # whose kick and bass repeat every three sixteenths against the four-to-the-bar pulse
    "slowcompound": dict(metres=[(2, 3), (4, 3)], bpm=(40, 70)),
    "slowballad": dict(metres=[(4, 2), (4, 2), (3, 2)], bpm=(50, 72)),
    "shuffle": dict(metres=[(4, 2)], bpm=(60, 120)),
    "halftime": dict(metres=[(4, 2)], bpm=(60, 95)),
    "polyfunk": dict(metres=[(4, 2)], bpm=(85, 120)),
    # the levels still misread: 12/8 whose dotted quarter is very slow, slow 4/4 with a full kit,
    # 5/4 and 7/4 bars, drum and bass at 168 to 200 (kick and snare two-step under fast hats),
    # and stiff drumless songs of a chord on every beat at brisk tempi
    "slow12": dict(metres=[(4, 3)], bpm=(38, 62)),
    "slowpop": dict(metres=[(4, 2)], bpm=(46, 72)),
    "oddmetre": dict(metres=[(5, 2), (7, 2)], bpm=(55, 125)),
    "dnb": dict(metres=[(4, 2)], bpm=(168, 200)),
    "chordbeat": dict(metres=[(4, 2), (3, 2)], bpm=(95, 180)),
}
SLOW_STYLES = ("slowcompound", "slowballad", "slow12")

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
PROGRESSIONS = [[0, 4, 5, 3], [0, 5, 3, 4], [0, 3, 4, 4], [5, 3, 0, 4], [0, 3, 0, 4], [0, 1, 4, 0], [0, 5, 1, 4]]

PROGRAMS = dict(
    piano=[0, 1, 2, 4, 5],
    keys=[4, 5, 16, 17, 18, 19],
    guitar=[24, 25, 26, 27, 28, 29, 30],
    bass=[32, 33, 34, 35, 36, 37, 38, 39],
    strings=[48, 49, 50, 51, 44, 45],
    brass=[56, 57, 58, 60, 61, 62],
    winds=[68, 70, 71, 72, 73],
    pad=[88, 89, 90, 91, 94, 95, 52, 53],
    lead=[80, 81, 82, 84, 85, 87, 64, 65, 66, 11, 12, 13],
    synth=[80, 81, 38, 39, 90, 62, 63],
)


class Song:
    def __init__(self, seed, style):
        self.r = random.Random(seed)
        self.style = style
        spec = STYLES[style]
        self.beats_per_bar, self.sub = self.r.choice(spec["metres"])
        self.bpm = self.r.uniform(*spec["bpm"])
        self.swing = 0.5
        if style == "swing" or (style in ("pop", "funk", "rock", "hiphop") and self.r.random() < 0.25):
            self.swing = self.r.uniform(0.58, 0.70)
        elif style == "shuffle" or (style == "halftime" and self.r.random() < 0.3):
            self.swing = self.r.uniform(0.62, 0.72)
        self.drumless = style in SLOW_STYLES and self.r.random() < 0.35
        self.events = []  # (beat position, channel, note, velocity, length in beats)
        self.programs = {}
        self.kick_pattern = None  # hip-hop: one kick figure for the whole song
        self.groups = None  # 5/4 and 7/4: how the bar's beats group

    # --- timing -------------------------------------------------------------------------
    def tempo_map(self, n_beats):
        """Seconds per beat for every beat: a base tempo with drift and, for some styles, rubato."""
        r = self.r
        per = []
        drift = r.choice([0.0, 0.0, r.uniform(-0.08, 0.08)])
        wobble = r.uniform(0, 0.04) if r.random() < 0.4 else 0.0
        rubato = self.style in ("ballad",) or (self.style == "orchestral" and r.random() < 0.4) or (
            self.style in SLOW_STYLES and r.random() < 0.5)
        floor = 38.0 if self.style in SLOW_STYLES else 45.0
        phase = r.uniform(0, 6.28)
        level = 0.0
        for b in range(n_beats):
            x = b / max(1, n_beats - 1)
            f = 1.0 + drift * x + wobble * __import__("math").sin(phase + b * 0.15)
            if rubato:
                level = 0.75 * level + r.gauss(0, 0.05)
                f *= 1.0 + level
                # slow down into the end of each phrase
                bar_pos = (b % (self.beats_per_bar * 4)) / (self.beats_per_bar * 4)
                if bar_pos > 0.85:
                    f *= 1.0 - r.uniform(0.05, 0.18)
            bpm = min(205.0 if self.style == "dnb" else 200.0, max(floor, self.bpm * f))
            per.append(60.0 / bpm)
        return per

    def place(self, pos):
        """Swing the off-beat eighths and sixteenths of simple metres."""
        if self.sub != 2 or self.swing == 0.5:
            return pos
        b = int(pos)
        f = pos - b
        s = self.swing
        if f < 0.5:
            f = f / 0.5 * s
        else:
            f = s + (f - 0.5) / 0.5 * (1 - s)
        return b + f

    def note(self, pos, ch, note, vel, length, jitter=0.012):
        pos = self.place(pos)
        if jitter:
            pos += self.r.gauss(0, jitter)
        pos = max(0.0, pos)
        vel = int(max(1, min(127, vel + self.r.randint(-8, 8))))
        self.events.append((pos, ch, int(note), vel, max(0.05, length)))

    # --- parts -------------------------------------------------------------------------
    def drums(self, bar0, bars, kind):
        r = self.r
        bpb, sub = self.beats_per_bar, self.sub
        hat = r.choice([42, 42, 42, 44, 51, 70, 54]) if kind != "swing" else 51
        sixteenths = kind == "halftime" and r.random() < 0.5
        for bar in range(bar0, bar0 + bars):
            t0 = bar * bpb
            fill = (bar - bar0) == bars - 1 and r.random() < 0.4
            for b in range(bpb):
                t = t0 + b
                if kind == "electronic":
                    self.note(t, 9, 36, 115, 0.2, 0.002)
                    self.note(t + 0.5, 9, 46 if r.random() < 0.7 else 42, 80, 0.2, 0.002)
                    if b % 2 == 1:
                        self.note(t, 9, r.choice([38, 39]), 100, 0.2, 0.002)
                    for k in (0.25, 0.75):
                        if r.random() < 0.5:
                            self.note(t + k, 9, 42, 55, 0.1, 0.002)
                    continue
                if kind == "swing":
                    self.note(t, 9, 51, 85 if b % 2 else 70, 0.3)
                    if b % 2 == 1:
                        self.note(t + 0.5, 9, 51, 60, 0.2)
                        self.note(t, 9, 44, 70, 0.2)
                    if r.random() < 0.3:
                        self.note(t + r.choice([0, 0.5]), 9, r.choice([38, 36]), r.randint(40, 80), 0.2)
                    continue
                if kind == "reggae":
                    # one drop: kick and rim together on the third beat only
                    if b == 2:
                        self.note(t, 9, 36, 105, 0.2)
                        self.note(t, 9, r.choice([37, 38]), 100, 0.2)
                    for k in (0, 0.5):
                        self.note(t + k, 9, hat, 70 if k else 50, 0.1)
                    if r.random() < 0.15:
                        self.note(t + 0.75, 9, hat, 45, 0.1)
                    continue
                if kind == "hiphop":
                    if self.kick_pattern is None:
                        self.kick_pattern = r.choice([[0, 0.75, 2.5], [0, 1.5, 2.25, 2.75], [0.5, 1.75, 2.5], [0, 2.5, 3.75]])
                    for k in self.kick_pattern:
                        if b <= k < b + 1:
                            self.note(t0 + k, 9, 36, 105, 0.2)
                    if b % 2 == 1:
                        self.note(t, 9, r.choice([38, 39, 40]), 105, 0.2)
                    for k in (0, 0.25, 0.5, 0.75):
                        if k in (0, 0.5) or r.random() < 0.4:
                            self.note(t + k, 9, hat, 70 if k == 0 else 45, 0.1)
                    continue
                if kind == "dnb":
                    # two-step: kick on the bar and off the third beat, snare on two and four
                    if self.kick_pattern is None:
                        self.kick_pattern = r.choice([[0, 2.5], [0, 2.5], [0, 2.5, 2.75], [0, 1.75, 2.5], [0, 0.75, 2.5]])
                    for k in self.kick_pattern:
                        if b <= k < b + 1:
                            self.note(t0 + k, 9, 36, 110, 0.2, 0.004)
                    if b % 2 == 1:
                        self.note(t, 9, 38, 118, 0.2, 0.004)
                    elif r.random() < 0.2:
                        self.note(t + 0.75, 9, 38, 45, 0.1, 0.004)
                    for k in (0, 0.5):
                        self.note(t + k, 9, hat, 72 if k == 0 else 58, 0.1, 0.004)
                    if r.random() < 0.3:
                        self.note(t + r.choice([0.25, 0.75]), 9, 42, 40, 0.1, 0.004)
                    continue
                if kind == "odd":
                    # bars of five or seven beats in groups of two, three or four: a kick opens each
                    # group (harder on the bar's first beat), a snare on each group's third beat or,
                    # in a group of two, on its second
                    if self.groups is None:
                        self.groups = r.choice({5: [[3, 2], [2, 3]], 7: [[4, 3], [3, 4], [2, 2, 3]]}[bpb])
                    starts, g0 = [], 0
                    for g in self.groups:
                        starts.append((g0, g))
                        g0 += g
                    for g0, g in starts:
                        if b == g0:
                            self.note(t, 9, 36, 112 if b == 0 else 95, 0.2)
                        elif b == g0 + (1 if g == 2 else 2):
                            self.note(t, 9, 38, 105, 0.2)
                    for k in (0, 0.5):
                        self.note(t + k, 9, hat, 70 if k == 0 else 50, 0.1)
                    continue
                if kind == "slowcompound":
                    # kick on the bar, a rim or snare on the other beats, eighths on a hat or ride
                    if b == 0:
                        self.note(t, 9, 36, 100, 0.2)
                    elif b % 2 == 1 or r.random() < 0.3:
                        self.note(t, 9, r.choice([37, 38, 38]), r.randint(70, 105), 0.2)
                    for k in range(3):
                        if k == 0 or r.random() < 0.8:
                            self.note(t + k / 3, 9, hat, 65 if k == 0 else 45, 0.1)
                    continue
                if kind == "slowballad":
                    # a light kit: kick on the bar, a cross-stick or snare on the backbeat,
                    # quiet eighths that pull towards double time
                    if b == 0 or (b == 2 and bpb == 4 and r.random() < 0.5):
                        self.note(t, 9, 36, 85, 0.2)
                    if (bpb == 4 and b % 2 == 1) or (bpb == 3 and b > 0 and r.random() < 0.5):
                        self.note(t, 9, r.choice([37, 38]), r.randint(60, 95), 0.2)
                    for k in (0, 0.5):
                        if r.random() < 0.85:
                            self.note(t + k, 9, hat, 50 if k == 0 else 40, 0.1)
                    continue
                if kind == "shuffle":
                    if b % 2 == 0 or r.random() < 0.15:
                        self.note(t, 9, 36, 100, 0.2)
                    if b % 2 == 0 and r.random() < 0.3:
                        self.note(t + 0.5, 9, 36, 80, 0.2)
                    if b % 2 == 1:
                        self.note(t, 9, 38, 105, 0.2)
                    for k in (0, 0.5):
                        self.note(t + k, 9, hat, 75 if k == 0 else 55, 0.1)
                    continue
                if kind == "halftime":
                    # the snare on the third beat only, hats running underneath
                    if b == 0 or r.random() < 0.2:
                        self.note(t + (0 if b == 0 else r.choice([0, 0.5, 0.75])), 9, 36, 105, 0.2)
                    if b == 2:
                        self.note(t, 9, 38, 115, 0.2)
                    elif r.random() < 0.2:
                        self.note(t + r.choice([0.25, 0.75]), 9, 38, 40, 0.1)
                    for k in ((0, 0.25, 0.5, 0.75) if sixteenths else (0, 0.5)):
                        self.note(t + k, 9, hat, 70 if k == 0 else 50, 0.1)
                    continue
                if kind == "polyfunk":
                    # kick every three sixteenths across the bar, backbeat and sixteenth hats
                    for k in (0, 0.25, 0.5, 0.75):
                        if abs((b + k) / 0.75 - round((b + k) / 0.75)) < 1e-6:
                            self.note(t + k, 9, 36, 105 if k == 0 else 95, 0.2)
                    if b % 2 == 1 and r.random() < 0.9:
                        self.note(t, 9, 38, 110, 0.2)
                    for k in (0, 0.25, 0.5, 0.75):
                        self.note(t + k, 9, hat, 70 if k == 0 else (60 if k == 0.75 else 45), 0.1)
                    continue
                if kind == "bossa":
                    self.note(t, 9, 36, 90 if b % 2 == 0 else 70, 0.2)
                    self.note(t + 0.75, 9, 36, 60, 0.2)
                    for k in (0, 0.5):
                        self.note(t + k, 9, r.choice([42, 70, 69]), 60, 0.1)
                    clave = {0: [0], 1: [0.5], 2: [0.5], 3: [0]} if (bar % 2 == 0) else {0: [], 1: [0], 2: [0], 3: []}
                    for k in clave.get(b, []):
                        self.note(t + k, 9, 37, 85, 0.1)
                    continue
                # pop, rock, funk, waltz, compound, ballad, orchestral percussion
                if sub == 3:
                    self.note(t, 9, 36 if b % 2 == 0 else 38, 100, 0.2)
                    for k in range(3):
                        self.note(t + k / 3, 9, hat, 70 if k == 0 else 50, 0.1)
                    continue
                if bpb == 3:
                    self.note(t, 9, 36 if b == 0 else 38 if r.random() < 0.7 else 42, 100 if b == 0 else 75, 0.2)
                    self.note(t, 9, hat, 65, 0.1)
                    if r.random() < 0.5:
                        self.note(t + 0.5, 9, hat, 45, 0.1)
                    continue
                snare = b % 2 == 1
                if kind == "funk":
                    if b == 0 or r.random() < 0.25:
                        self.note(t, 9, 36, 105, 0.2)
                    if r.random() < 0.4:
                        self.note(t + r.choice([0.5, 0.75]), 9, 36, 90, 0.2)
                    if snare:
                        self.note(t, 9, 38, 110, 0.2)
                    if r.random() < 0.3:
                        self.note(t + r.choice([0.25, 0.75]), 9, 38, 45, 0.1)
                    for k in (0, 0.25, 0.5, 0.75):
                        self.note(t + k, 9, hat, 70 if k == 0 else 45, 0.1)
                    continue
                if not snare:
                    self.note(t, 9, 36, 110, 0.2)
                    if kind == "rock" and r.random() < 0.3:
                        self.note(t + 0.5, 9, 36, 90, 0.2)
                else:
                    self.note(t, 9, r.choice([38, 38, 40, 39]) if not fill else 38, 110, 0.2)
                eighths = [0, 0.5] if kind != "ballad" else [0]
                for k in eighths:
                    self.note(t + k, 9, hat, 75 if k == 0 else 55, 0.1)
                if fill and b >= bpb - 2:
                    for k in (0.25, 0.5, 0.75):
                        self.note(t + k, 9, r.choice([45, 47, 48, 50, 38]), 90, 0.1)
            if r.random() < 0.25 and (bar - bar0) == 0:
                self.note(t0, 9, 49, 100, 1.0)

    def chords_for(self, bar0, bars):
        r = self.r
        for bar in range(bar0, bar0 + bars):
            yield bar, self.prog[bar % len(self.prog)]

    def chord_notes(self, degree, base):
        scale = self.scale
        return [base + self.key + scale[(degree + k) % 7] + 12 * ((degree + k) // 7) for k in (0, 2, 4)]

    def bass(self, bar0, bars, ch):
        r = self.r
        bpb, sub = self.beats_per_bar, self.sub
        pattern = r.choice(["roots", "eighths", "walk", "sync"])
        if self.style == "swing":
            pattern = "walk"
        if self.style == "polyfunk":
            pattern = "dotted"
        elif self.style == "shuffle" and r.random() < 0.5:
            pattern = "eighths"
        for bar, deg in self.chords_for(bar0, bars):
            root = 36 + self.key + self.scale[deg % 7]
            t0 = bar * bpb
            if pattern == "dotted":
                for k in range(int(bpb / 0.75) + 1):
                    if k * 0.75 < bpb:
                        self.note(t0 + k * 0.75, ch, root + (12 if k % 3 == 2 else 0), 95 if k == 0 else 80, 0.3)
                continue
            for b in range(bpb):
                t = t0 + b
                if pattern == "roots":
                    if b % 2 == 0 or bpb == 3:
                        self.note(t, ch, root, 95, 0.9)
                elif pattern == "eighths":
                    for k in range(sub):
                        self.note(t + k / sub, ch, root + (12 if r.random() < 0.1 else 0), 90 if k == 0 else 70, 0.9 / sub)
                elif pattern == "walk":
                    step = r.choice([0, 2, 4, 5, 7, -1, -3])
                    self.note(t, ch, root + step if b else root, 90, 0.9)
                else:
                    self.note(t, ch, root, 100, 0.4)
                    if r.random() < 0.5:
                        self.note(t + (0.75 if sub == 2 else 2 / 3), ch, root + r.choice([0, 7, 12]), 75, 0.2)

    def comp(self, bar0, bars, ch, mode):
        r = self.r
        bpb, sub = self.beats_per_bar, self.sub
        for bar, deg in self.chords_for(bar0, bars):
            notes = self.chord_notes(deg, r.choice([48, 55, 60]))
            t0 = bar * bpb
            if mode == "sustain":
                for n in notes:
                    self.note(t0, ch, n, r.randint(50, 80), bpb * 0.98, 0.02)
            elif mode == "beats":
                for b in range(bpb):
                    for n in notes:
                        self.note(t0 + b, ch, n, 80 if b == 0 else 65, 0.8)
            elif mode == "offbeats":
                for b in range(bpb):
                    for n in notes:
                        self.note(t0 + b + (0.5 if sub == 2 else 1 / 3), ch, n, 70, 0.4)
            elif mode == "dotted":
                for k in range(int(bpb / 1.5) + 1):
                    if k * 1.5 < bpb:
                        for n in notes:
                            self.note(t0 + k * 1.5, ch, n, 75, 0.3)
            elif mode == "arp":
                seq = notes + [notes[1] + 12 if len(notes) > 1 else notes[0]]
                i = 0
                for b in range(bpb):
                    for k in range(sub):
                        self.note(t0 + b + k / sub, ch, seq[i % len(seq)], 75 if k == 0 else 60, 1.0 / sub)
                        i += 1
            elif mode == "waltz":
                self.note(t0, ch, notes[0] - 12, 85, 0.9)
                for b in range(1, bpb):
                    for n in notes[1:]:
                        self.note(t0 + b, ch, n, 60, 0.8)

    def melody(self, bar0, bars, ch):
        r = self.r
        bpb, sub = self.beats_per_bar, self.sub
        base = 72 + self.key
        idx = r.randint(0, 6)
        for bar in range(bar0, bar0 + bars):
            t = float(bar * bpb)
            end = (bar + 1) * bpb
            while t < end - 1e-6:
                length = r.choice([1.0, 1.0, 0.5, 0.5, 2.0, 1.5] if sub == 2 else [1.0, 1 / 3, 2 / 3, 2.0])
                length = min(length, end - t)
                if r.random() < 0.85:
                    idx = max(-3, min(10, idx + r.choice([-2, -1, -1, 0, 1, 1, 2])))
                    n = base + self.scale[idx % 7] + 12 * (idx // 7)
                    self.note(t, ch, n, r.randint(65, 100), length * 0.9)
                t += length

    def timpani(self, bar0, bars, ch):
        for bar, deg in self.chords_for(bar0, bars):
            root = 43 + (self.key + self.scale[deg % 7]) % 12
            self.note(bar * self.beats_per_bar, ch, root, 100, 1.0)
            if self.r.random() < 0.3:
                self.note(bar * self.beats_per_bar + self.beats_per_bar - 1, ch, root + 7, 80, 1.0)

    # --- whole song --------------------------------------------------------------------
    def build(self, seconds):
        r = self.r
        self.key = r.randint(0, 11)
        self.scale = MAJOR if r.random() < 0.6 else MINOR
        self.prog = r.choice(PROGRESSIONS)
        bpb = self.beats_per_bar
        n_bars = int(seconds / (60.0 / self.bpm) / bpb) + 2
        style = self.style
        # channels: 0 bass, 1 comp, 2 melody, 3 pad/strings, 4 second comp, 5 timpani
        pick = lambda k: r.choice(PROGRAMS[k])
        compound_slow = style in ("slowcompound", "slow12")
        if style in ("ballad", "slowballad") or (self.drumless and compound_slow):
            prog = {1: pick("piano"), 2: pick("piano"), 3: pick("strings")}
        elif style == "orchestral":
            prog = {0: r.choice([42, 43, 32]), 1: pick("strings"), 2: r.choice(PROGRAMS["brass"] + PROGRAMS["winds"] + PROGRAMS["strings"]), 3: pick("strings"), 5: 47}
        elif style in ("electronic", "dnb"):
            prog = {0: r.choice([38, 39, 87]), 1: pick("synth"), 2: pick("lead"), 3: pick("pad")}
        elif style == "swing":
            prog = {0: 32, 1: r.choice([0, 1, 4, 26]), 2: r.choice([65, 66, 56, 57, 73, 11]), 3: pick("brass")}
        else:
            prog = {0: pick("bass"), 1: r.choice(PROGRAMS["piano"] + PROGRAMS["guitar"] + PROGRAMS["keys"]), 2: pick("lead"), 3: r.choice(PROGRAMS["pad"] + PROGRAMS["strings"]), 4: r.choice(PROGRAMS["guitar"] + PROGRAMS["keys"])}
        self.programs = prog

        bar = 0
        first = True
        while bar < n_bars:
            length = r.choice([2, 4, 4, 8])
            drums_on = style not in ("ballad", "orchestral", "slowballad", "chordbeat") and not self.drumless
            if not first and r.random() < 0.15:
                drums_on = False  # drumless stretch
            sparse = r.random() < 0.12 and not first
            if style == "orchestral" and r.random() < 0.2:
                drums_on = True
            kind = style if style in ("electronic", "swing", "bossa", "funk", "rock", "reggae", "hiphop", "slowcompound",
                                      "shuffle", "halftime", "polyfunk", "dnb") else "pop"
            if style == "slow12":
                kind = "slowcompound"
            elif style == "oddmetre":
                kind = "odd"
            if drums_on and not sparse:
                self.drums(bar, length, kind)
            if style == "slowballad" and not self.drumless and not first and r.random() < 0.7:
                self.drums(bar, length, "slowballad")
            if style == "chordbeat":
                # stiff and drumless: a block chord on every beat, the bass on the bar or the
                # half bar, now and then a melody or a held pad
                self.comp(bar, length, 1, "beats")
                if r.random() < 0.85:
                    self.bass(bar, length, 0)
                if r.random() < 0.4:
                    self.melody(bar, length, 2)
                if r.random() < 0.3:
                    self.comp(bar, length, 3, "sustain")
            elif style in ("ballad", "slowballad") or (self.drumless and compound_slow):
                self.comp(bar, length, 1, r.choice(["arp", "beats", "sustain", "waltz" if bpb == 3 else "arp"]))
                if r.random() < 0.8:
                    self.melody(bar, length, 2)
                if r.random() < 0.3:
                    self.comp(bar, length, 3, "sustain")
            elif style == "orchestral":
                self.comp(bar, length, 3, "sustain")
                if not sparse:
                    self.comp(bar, length, 1, r.choice(["beats", "arp", "waltz" if bpb == 3 else "beats"]))
                    if r.random() < 0.7:
                        self.melody(bar, length, 2)
                    if r.random() < 0.6:
                        self.bass(bar, length, 0)
                    if r.random() < 0.5:
                        self.timpani(bar, length, 5)
            elif sparse:
                # a sparse stretch: a pad or one instrument holding chords, perhaps a melody
                self.comp(bar, length, r.choice([1, 3]), r.choice(["sustain", "sustain", "beats"]))
                if r.random() < 0.5:
                    self.melody(bar, length, 2)
            else:
                if r.random() < 0.9:
                    self.bass(bar, length, 0)
                mode = r.choice(["beats", "offbeats", "arp", "sustain"])
                if bpb == 3:
                    mode = r.choice(["waltz", "arp", "beats"])
                elif style == "reggae":
                    mode = r.choice(["offbeats", "offbeats", "sustain"])
                elif style == "polyfunk":
                    mode = r.choice(["dotted", "dotted", "offbeats"])
                self.comp(bar, length, 1, mode)
                if r.random() < 0.6:
                    self.melody(bar, length, 2)
                if r.random() < 0.4:
                    self.comp(bar, length, 3, "sustain")
                if 4 in prog and r.random() < 0.3:
                    self.comp(bar, length, 4, "offbeats")
            bar += length
            first = False
        n_beats = n_bars * bpb + 1
        self.spb = self.tempo_map(n_beats)
        return self

    def times(self, seconds):
        """Beat times and downbeat times (seconds) up to `seconds`."""
        t = 0.0
        beats, downs = [], []
        for b, d in enumerate(self.spb):
            if t > seconds:
                break
            beats.append(t)
            if b % self.beats_per_bar == 0:
                downs.append(t)
            t += d
        return beats, downs

    def midi(self, path):
        mid = mido.MidiFile(ticks_per_beat=TPB)
        track = mido.MidiTrack()
        mid.tracks.append(track)
        msgs = []  # (tick, order, message)
        for b, d in enumerate(self.spb):
            msgs.append((b * TPB, 0, mido.MetaMessage("set_tempo", tempo=int(round(d * 1e6)))))
        for ch, p in self.programs.items():
            msgs.append((0, 1, mido.Message("program_change", channel=ch, program=p)))
            msgs.append((0, 1, mido.Message("control_change", channel=ch, control=7, value=self.r.randint(70, 115))))
            msgs.append((0, 1, mido.Message("control_change", channel=ch, control=10, value=self.r.randint(30, 98))))
        msgs.append((0, 1, mido.Message("control_change", channel=9, control=7, value=self.r.randint(80, 120))))
        end = len(self.spb) * TPB - 1
        for pos, ch, note, vel, length in self.events:
            on = int(round(pos * TPB))
            off = int(round((pos + length) * TPB))
            if on >= end:
                continue
            msgs.append((on, 3, mido.Message("note_on", channel=ch, note=note, velocity=vel)))
            msgs.append((min(off, end), 2, mido.Message("note_off", channel=ch, note=note, velocity=0)))
        msgs.sort(key=lambda m: (m[0], m[1]))
        last = 0
        for tick, _, msg in msgs:
            msg.time = tick - last
            last = tick
            track.append(msg)
        mid.save(path)
