#!/usr/bin/python3
"""Beat, bar and tempo figures of `zelv-cmd` on the song families whose pulse is easily misheard.

    bench/beat_families.py WORK --cmd build/app/zelv-cmd [--json OUT.json] [--before OLD.json]
        [--soundfont SF2] [--families 12/8,ballad,...]

Songs are written as MIDI (mido) and rendered by fluidsynth with the General MIDI soundfont
(fluid-soundfont-gm) or the one given, once: a folder WORK that already holds them is reused (so
another soundfont wants another WORK). Families (all by default):

  12/8     dotted-quarter beat at 40 to 70 BPM, eighths on the piano, a light kit or none
  ballad   4/4 at 55 to 59 BPM, piano in eighths or on the beat, brushes or no drums
  dnb      4/4 at 185 to 200 BPM, two-step kit, sixteenth hats, sub bass, pads
  slow44   4/4 at 60 to 70 BPM, band with a backbeat
  7/4      7/4 at 70 to 110 BPM, kit on a 4+3 figure
  pop8     4/4 at 100 to 120 BPM, piano in even eighths, chords a bar or two bars long, a backbeat
           kit or no drums: the real songs a rule that halves an eighth-note ballad must leave alone

Each song is rendered whole (WORK/mixes/NAME mix.wav, read by `scan_folder`, which tracks the
beats of a file named as a mix: the file's tempo and its confidence) and as stems
(WORK/songs/NAME, read by `cutdown_preview`: the song's beats, bar lines and tempo). Each command
runs with a data folder of its own under WORK/run; ZELV_BEATS_MODEL defaults to models/beats.onnx. Figures per family: beat F and bar-line (downbeat) F at 70 ms, counted as
models/make/beatseval.py counts them; the file tempo within 4 % of the truth, at a level of the
pulse (x2, x3, x1.5 or their inverses), and wrong at "high" confidence. With --before, the figures
of an earlier run stand beside each.
"""
import argparse
import glob
import json
import math
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import mido
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "models", "make"))
from beatseval import fmeasure  # noqa: E402  (beats within 70 ms, counted once)

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
SECONDS = 44.0
TPB = 480

# (family, name, beat BPM, seed)
SONGS = (
    [("12/8", f"c128_{b}", b, i) for i, b in enumerate((40, 45, 50, 55, 61, 66, 70))]
    + [("ballad", f"ballad_{b}", b, i) for i, b in enumerate((55, 56, 57, 58, 59, 56.5))]
    + [("dnb", f"dnb_{b}", b, i) for i, b in enumerate((185, 188, 192, 196, 200))]
    + [("slow44", f"slow_{b}", b, i) for i, b in enumerate((60, 63, 66, 68, 70))]
    + [("7/4", f"sept_{b}", b, i) for i, b in enumerate((70, 80, 92, 104, 110))]
    + [("pop8", f"pop_{b}", b, i) for i, b in enumerate((100, 104, 108, 110, 112, 116, 120))]
)

ROOTS = [0, 5, 7, 3, 8, 10, 2]
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


def chords(seed, count):
    """`count` triads (MIDI notes around C4) of a I-vi-IV-V-like walk in a key chosen by seed."""
    tonic = (seed * 5 + 2) % 12
    scale = MINOR if seed % 2 else MAJOR
    walk = [0, 5, 3, 4] if seed % 3 == 0 else [0, 3, 4, 0] if seed % 3 == 1 else [0, 2, 5, 4]
    out = []
    for k in range(count):
        d = walk[k % len(walk)]
        out.append([48 + tonic + scale[(d + j) % 7] + 12 * ((d + j) // 7) for j in (0, 2, 4)])
    return out


class Song:
    """Notes by stem: {stem: [(tick, length, channel, note, velocity)]}, programs by stem."""

    def __init__(self):
        self.notes = {}
        self.programs = {}

    def add(self, stem, tick, length, note, velocity, channel, program=0):
        self.notes.setdefault(stem, []).append((int(tick), int(length), channel, note, max(1, min(127, velocity))))
        self.programs[stem] = (channel, program)


def compound(bpm, seed):
    """12/8: four dotted quarters a bar, three eighths each; returns song, quarter BPM, meter."""
    s = Song()
    eighth = TPB // 2
    bar = 12 * eighth
    bars = math.ceil(SECONDS / (4 * 60.0 / bpm))
    kit = seed % 3 != 2
    keys = [0, 4, 48][seed % 3]
    for b, chord in enumerate(chords(seed, bars)):
        t0 = b * bar
        for e in range(12):
            note = chord[e % 3] + 12
            if e % 3 == 0:
                note = chord[0] + (12 if e % 6 == 0 else 19)
            vel = 88 if e == 0 else 74 if e % 3 == 0 else 56
            if keys == 48 and e % 3:
                continue  # strings hold the dotted quarters
            s.add("Piano", t0 + e * eighth, (3 if keys == 48 else 1) * eighth - 20, note, vel, 0, keys)
        s.add("Bass", t0, 3 * eighth, chord[0] - 12, 96, 1, 33)
        s.add("Bass", t0 + 6 * eighth, 3 * eighth, chord[0] - 12 + 7, 84, 1, 33)
        if kit:
            s.add("Drums", t0, 60, 36, 104, 9)
            s.add("Drums", t0 + 6 * eighth, 60, 38 if seed % 2 else 37, 92, 9)
            s.add("Drums", t0 + 9 * eighth, 60, 36, 70, 9)
            for e in range(0, 12, 3 if seed % 2 else 1):
                s.add("Drums", t0 + e * eighth, 40, 42, 60 if e % 3 else 72, 9)
    beats = [k * 3 * eighth for k in range(bars * 4)]
    downs = [k * bar for k in range(bars)]
    return s, bpm * 1.5, beats, downs, bars * bar


def ballad(bpm, seed):
    s = Song()
    bar = 4 * TPB
    bars = math.ceil(SECONDS / (4 * 60.0 / bpm))
    eighths = seed % 2 == 0
    brushes = seed % 3 == 1
    for b, chord in enumerate(chords(seed, bars)):
        t0 = b * bar
        if eighths:
            for e in range(8):
                note = [chord[0], chord[2], chord[1] + 12, chord[2]][e % 4] + 12
                s.add("Piano", t0 + e * TPB // 2, TPB // 2 - 10, note, 80 if e == 0 else 62 if e % 2 == 0 else 50, 0, 0)
        else:
            for q in range(4):
                for n in chord:
                    s.add("Piano", t0 + q * TPB, TPB - 30, n + 12, 84 if q == 0 else 64, 0, 0)
        s.add("Bass", t0, 2 * TPB - 20, chord[0] - 12, 92, 1, 32)
        s.add("Bass", t0 + 2 * TPB, 2 * TPB - 20, chord[0] - 12 + (7 if b % 2 else 0), 80, 1, 32)
        s.add("Strings", t0, bar - 20, chord[1], 50, 2, 48)
        if brushes:
            s.add("Drums", t0, 60, 36, 84, 9)
            s.add("Drums", t0 + TPB, 60, 37, 70, 9)
            s.add("Drums", t0 + 2 * TPB + TPB // 2, 60, 36, 60, 9)
            s.add("Drums", t0 + 3 * TPB, 60, 37, 70, 9)
            for q in range(8):
                s.add("Drums", t0 + q * TPB // 2, 40, 44 if q % 2 else 42, 46, 9)
    beats = [k * TPB for k in range(bars * 4)]
    return s, bpm, beats, [k * bar for k in range(bars)], bars * bar


def dnb(bpm, seed):
    s = Song()
    bar = 4 * TPB
    six = TPB // 4
    bars = math.ceil(SECONDS / (4 * 60.0 / bpm))
    for b, chord in enumerate(chords(seed, (bars + 1) // 2)):
        for half in range(2):
            t0 = (2 * b + half) * bar
            if 2 * b + half >= bars:
                break
            # two-step: kick on 1 and the "and" of 3, snare on 2 and 4, ghost kicks in some bars
            kicks = [0, 10 * six] + ([14 * six] if (seed + half) % 2 else [])
            for k in kicks:
                s.add("Drums", t0 + k, 60, 36, 112, 9)
            for q in (1, 3):
                s.add("Drums", t0 + q * TPB, 60, 38, 118, 9)
            for h in range(16):
                s.add("Drums", t0 + h * six, 30, 42, 70 if h % 2 == 0 else 48, 9)
            if seed % 2:
                s.add("Drums", t0 + 7 * six, 40, 38, 50, 9)  # ghost snare
            s.add("Bass", t0, 6 * six, chord[0] - 24, 110, 1, 38)
            s.add("Bass", t0 + 10 * six, 6 * six, chord[0] - 24 + (0 if half else 3), 100, 1, 38)
            if half == 0:
                for n in chord:
                    s.add("Pads", t0, 2 * bar - 40, n + 12, 56, 2, 89)
    beats = [k * TPB for k in range(bars * 4)]
    return s, bpm, beats, [k * bar for k in range(bars)], bars * bar


def slow44(bpm, seed):
    s = Song()
    bar = 4 * TPB
    bars = math.ceil(SECONDS / (4 * 60.0 / bpm))
    for b, chord in enumerate(chords(seed, bars)):
        t0 = b * bar
        for q in range(4):
            for n in chord:
                s.add("Keys", t0 + q * TPB, TPB - 40, n + 12, 80 if q == 0 else 66, 0, [0, 4, 16][seed % 3])
        s.add("Bass", t0, TPB - 20, chord[0] - 12, 96, 1, 33)
        s.add("Bass", t0 + 2 * TPB, TPB - 20, chord[0] - 12, 86, 1, 33)
        s.add("Bass", t0 + 3 * TPB + TPB // 2, TPB // 2 - 20, chord[0] - 12 + 7, 80, 1, 33)
        s.add("Drums", t0, 60, 36, 108, 9)
        s.add("Drums", t0 + 2 * TPB, 60, 36, 100 if seed % 2 else 90, 9)
        s.add("Drums", t0 + TPB, 60, 38, 104, 9)
        s.add("Drums", t0 + 3 * TPB, 60, 38, 104, 9)
        for e in range(8):
            s.add("Drums", t0 + e * TPB // 2, 40, 42, 66 if e % 2 == 0 else 50, 9)
    beats = [k * TPB for k in range(bars * 4)]
    return s, bpm, beats, [k * bar for k in range(bars)], bars * bar


def septuple(bpm, seed):
    s = Song()
    bar = 7 * TPB
    bars = math.ceil(SECONDS / (7 * 60.0 / bpm))
    for b, chord in enumerate(chords(seed, bars)):
        t0 = b * bar
        for q in range(7):
            for n in chord:
                s.add("Keys", t0 + q * TPB, TPB - 40, n + 12, 86 if q == 0 else 72 if q == 4 else 62, 0,
                      [0, 4, 24][seed % 3])
        s.add("Bass", t0, 2 * TPB, chord[0] - 12, 98, 1, 33)
        s.add("Bass", t0 + 4 * TPB, 2 * TPB, chord[0] - 12 + 7, 86, 1, 33)
        for q, hit in ((0, 36), (2, 38), (4, 36), (5, 38)):
            s.add("Drums", t0 + q * TPB, 60, hit, 104, 9)
        if seed % 2:
            s.add("Drums", t0 + 6 * TPB, 60, 38, 80, 9)
        for e in range(14):
            s.add("Drums", t0 + e * TPB // 2, 40, 42, 64 if e % 2 == 0 else 48, 9)
    beats = [k * TPB for k in range(bars * 7)]
    return s, bpm, beats, [k * bar for k in range(bars)], bars * bar


def pop8(bpm, seed):
    """Piano in even eighths as the ballads play them, at twice their tempo: the same onsets a beat."""
    s = Song()
    bar = 4 * TPB
    bars = math.ceil(SECONDS / (4 * 60.0 / bpm))
    kit = seed % 2 == 1
    span = 2 if seed % 3 == 2 else 1  # bars a chord lasts
    progression = chords(seed, (bars + span - 1) // span)
    for b in range(bars):
        chord = progression[b // span]
        t0 = b * bar
        for e in range(8):
            note = [chord[0], chord[2], chord[1] + 12, chord[2]][e % 4] + 12
            s.add("Piano", t0 + e * TPB // 2, TPB // 2 - 10, note, 80 if e == 0 else 62 if e % 2 == 0 else 50, 0, 0)
        s.add("Bass", t0, TPB - 20, chord[0] - 12, 92, 1, 33)
        s.add("Bass", t0 + 2 * TPB, TPB - 20, chord[0] - 12 + (7 if b % 2 else 0), 80, 1, 33)
        if kit:
            for q in range(4):
                s.add("Drums", t0 + q * TPB, 60, 38 if q % 2 else 36, 100 if q % 2 else 104, 9)
            for e in range(8):
                s.add("Drums", t0 + e * TPB // 2, 40, 42, 64 if e % 2 == 0 else 48, 9)
    beats = [k * TPB for k in range(bars * 4)]
    return s, bpm, beats, [k * bar for k in range(bars)], bars * bar


MAKERS = {"12/8": compound, "ballad": ballad, "dnb": dnb, "slow44": slow44, "7/4": septuple, "pop8": pop8}


def write_midi(path, song, quarter_bpm, stems, end):
    mid = mido.MidiFile(ticks_per_beat=TPB)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(quarter_bpm)))
    events = []
    for stem in stems:
        channel, program = song.programs[stem]
        if channel != 9:
            events.append((0, 0, mido.Message("program_change", channel=channel, program=program)))
        for tick, length, ch, note, vel in song.notes[stem]:
            events.append((tick, 1, mido.Message("note_on", channel=ch, note=note, velocity=vel)))
            events.append((tick + length, 0, mido.Message("note_off", channel=ch, note=note)))
    events.append((end + TPB, 0, mido.MetaMessage("end_of_track")))
    events.sort(key=lambda e: (e[0], e[1]))
    last = 0
    for tick, _, msg in events:
        tr.append(msg.copy(time=tick - last))
        last = tick
    mid.save(path)


def render(mid, wav):
    subprocess.run(["fluidsynth", "-ni", "-q", "-F", wav, "-r", "44100", SOUNDFONT, mid], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make(work):
    truth_path = os.path.join(work, "truth.json")
    if os.path.exists(truth_path):
        with open(truth_path) as f:
            return json.load(f)
    os.makedirs(os.path.join(work, "mixes"), exist_ok=True)
    truth = {}
    for family, name, bpm, seed in SONGS:
        song, quarter_bpm, beats, downs, end = MAKERS[family](bpm, seed)
        seconds = 60.0 / quarter_bpm / TPB
        folder = os.path.join(work, "songs", name)
        os.makedirs(folder, exist_ok=True)
        for stem in song.notes:
            mid = os.path.join(folder, stem + ".mid")
            write_midi(mid, song, quarter_bpm, [stem], end)
            render(mid, os.path.join(folder, stem + ".wav"))
            os.remove(mid)
        mid = os.path.join(work, "mixes", name + ".mid")
        write_midi(mid, song, quarter_bpm, list(song.notes), end)
        render(mid, os.path.join(work, "mixes", name + " mix.wav"))  # "mix": read as a whole song
        os.remove(mid)
        truth[name] = {"family": family, "bpm": bpm, "beats": [t * seconds for t in beats],
                       "downs": [t * seconds for t in downs]}
        print(f"rendered {name}", file=sys.stderr)
    with open(truth_path, "w") as f:
        json.dump(truth, f)
    return truth


def level(got, want):
    """"right", a level name ("x2", "x1/3" ...) or "wrong"."""
    for name, ratio in (("right", 1), ("x2", 2), ("x1/2", 0.5), ("x3", 3), ("x1/3", 1 / 3), ("x1.5", 1.5),
                        ("x2/3", 2 / 3), ("x4", 4), ("x1/4", 0.25)):
        if abs(got - want * ratio) <= 0.04 * want * ratio:
            return name
    return "wrong"


def run_lines(cmd, env, lines):
    text = "".join(json.dumps(line) + "\n" for line in lines)
    ran = subprocess.run([cmd, "--lines"], input=text, env=env, capture_output=True, text=True)
    return [json.loads(line) for line in ran.stdout.splitlines() if line.strip()]


def run_env(root, base):
    env = dict(base)
    subprocess.run(["rm", "-rf", root], check=True)
    for sub in ("data", "cache", "xdg"):
        os.makedirs(os.path.join(root, sub))
    env["ZELV_DATA_DIR"] = os.path.join(root, "data")
    env["XDG_CACHE_HOME"] = os.path.join(root, "cache")
    env["XDG_DATA_HOME"] = os.path.join(root, "xdg")
    return env


def only_json(root):
    """The one JSON file written below `root` (the cutdown analysis of one song, or the scan)."""
    found = glob.glob(os.path.join(root, "**", "*.json"), recursive=True)
    if len(found) != 1:
        return None
    with open(found[0]) as f:
        return json.load(f)


def song_map(cmd, base, work, name):
    """The `cutdown_preview` answer and the structure map it cached, in a data folder of its own."""
    root = os.path.join(work, "run", name)
    env = run_env(root, base)
    ran = run_lines(cmd, env, [{"command": "cutdown_preview", "args": {"folder": os.path.join(work, "songs", name)}}])
    answer = ran[0] if ran else {"error": "no answer"}
    cached = only_json(os.path.join(root, "data"))
    return answer, (cached or {}).get("map") or {}


def measure(work, cmd):
    names = {name for _, name, _, _ in SONGS}
    truth = {name: t for name, t in make(work).items() if name in names}
    base = dict(os.environ)
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    base.setdefault("ZELV_BEATS_MODEL", os.path.join(here, "models", "beats.onnx"))
    scan_root = os.path.join(work, "run", "scan")
    run_lines(cmd, run_env(scan_root, base), [{"command": "scan_folder", "args": {"root": os.path.join(work, "mixes")}}])
    scanned = {}
    for rel, asset in ((only_json(os.path.join(scan_root, "data")) or {}).get("assets") or {}).items():
        scanned[os.path.splitext(os.path.basename(rel))[0].removesuffix(" mix")] = (asset.get("features") or {}).get("tempo")
    with ThreadPoolExecutor(3) as pool:
        maps = dict(zip(truth, pool.map(lambda n: song_map(cmd, base, work, n), truth)))
    out = {}
    for name, t in truth.items():
        answer, m = maps[name]
        preview = answer.get("answer") or {}
        tempo = scanned.get(name)
        out[name] = {
            "family": t["family"], "bpm": t["bpm"],
            "tempo": tempo["bpm"] if tempo else None,
            "confidence": tempo["confidence"] if tempo else None,
            "beatF": fmeasure(t["beats"], m["beats"]) if m.get("beats") else None,
            "downF": fmeasure(t["downs"], [max(0.0, b) for b in preview.get("bars", [])[:-1]]) if preview else None,
            "songTempo": preview.get("tempo"), "meter": preview.get("meter"),
            "error": answer.get("error"),
        }
    return out


def summary(results):
    fams = {}
    for r in results.values():
        f = fams.setdefault(r["family"], {"songs": 0, "beatF": [], "downF": [], "right": 0, "octave": 0,
                                          "wrongHigh": 0, "songRight": 0})
        f["songs"] += 1
        if r["beatF"] is not None:
            f["beatF"].append(r["beatF"])
        if r["downF"] is not None:
            f["downF"].append(r["downF"])
        if r["tempo"] is not None:
            lv = level(r["tempo"], r["bpm"])
            f["right"] += lv == "right"
            f["octave"] += lv not in ("right", "wrong")
            f["wrongHigh"] += lv != "right" and r["confidence"] == "high"
        if r["songTempo"] is not None:
            f["songRight"] += level(r["songTempo"], r["bpm"]) == "right"
    for f in fams.values():
        f["beatF"] = float(np.mean(f["beatF"])) if f["beatF"] else None
        f["downF"] = float(np.mean(f["downF"])) if f["downF"] else None
    return fams


def show(results, before):
    def fig(v):
        return "-" if v is None else f"{v:.3f}" if isinstance(v, float) else str(v)

    now, old = summary(results), summary(before) if before else None
    print("family   songs  beatF         downF         tempoRight  levelErr  wrongHigh  songTempoRight  (new / old)")
    for fam, f in now.items():
        o = old.get(fam) if old else None
        cells = []
        for key in ("beatF", "downF", "right", "octave", "wrongHigh", "songRight"):
            cells.append(fig(f[key]) + (" / " + fig(o[key]) if o else ""))
        print(f"{fam:8} {f['songs']:5}  " + "  ".join(f"{c:12}" for c in cells))
    print()
    for name, r in results.items():
        o = before.get(name) if before else None
        was = f"   was {fig(o['tempo'])} {o['confidence']} beatF {fig(o['beatF'])} downF {fig(o['downF'])}" if o else ""
        print(f"{name:12} truth {r['bpm']:6}  file {fig(r['tempo']):>6} {str(r['confidence']):7} "
              f"song {fig(r['songTempo']):>6} meter {fig(r['meter'])}  beatF {fig(r['beatF'])}  "
              f"downF {fig(r['downF'])}{was}" + (f"  error {r['error']}" if r["error"] else ""))


def main():
    global SOUNDFONT, SONGS
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("work")
    ap.add_argument("--cmd", default="build/app/zelv-cmd")
    ap.add_argument("--json")
    ap.add_argument("--before")
    ap.add_argument("--soundfont", default=SOUNDFONT)
    ap.add_argument("--families", help="comma-separated, e.g. 12/8,ballad,pop8")
    o = ap.parse_args()
    SOUNDFONT = o.soundfont
    if o.families:
        wanted = o.families.split(",")
        SONGS = [s for s in SONGS if s[0] in wanted]
    results = measure(os.path.abspath(o.work), os.path.abspath(o.cmd))
    if o.json:
        with open(o.json, "w") as f:
            json.dump(results, f, indent=1)
    before = None
    if o.before:
        with open(o.before) as f:
            before = json.load(f)
    show(results, before)


if __name__ == "__main__":
    main()
