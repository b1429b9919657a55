#!/usr/bin/python3
"""Whether the join detector helps: the cutdowns the program makes of held-out songs, with and
without it, checked against what the songs are known to be.

    models/make/check_joins.py songs OUT [--count 12] [--jobs 3]
    models/make/check_joins.py run OUT --cmd build/app/zelv-cmd [--judge FOLDER] --tag NAME
    models/make/check_joins.py check OUT --tag NAME [--tag NAME ...]

"songs" writes OUT/<song>/ with one stem file per part (Drums, Bass, Keys, Lead, Pads), rendered
by fluidsynth at 44,100 Hz on the held-out soundfont (MuseScore General), the held-out style
(bossa) among the styles, and OUT/<song>.json with the truth: beat times, bar lines, the chord of
every bar. "run" makes 30 and 15 second cutdowns of every song with `cutdown_run` (a home folder
of its own, so nothing is learnt between runs), the judge on (ZELV_MUSIC_DIR=FOLDER) or off
(ZELV_JUDGE=0), and keeps each answer. "check" reads every join of every delivered edit against
the truth, with no listening: a join is bad when the two sides sit at different places in the bar
(more than 50 ms apart), when it lands on a chord the progression never plays after the chord it
leaves, or when the tempo on the two sides differs by more than 5 %.
"""
import argparse
import copy
import json
import os
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_beats  # noqa: E402
import songs  # noqa: E402

STYLES = ["bossa", "pop", "rock", "funk", "ballad", "slowpop", "reggae", "electronic", "waltz", "halftime", "dnb",
          "shuffle"]
STEMS = {"Drums": [9], "Bass": [0], "Keys": [1, 4], "Lead": [2], "Pads": [3, 5]}
SECONDS = 100.0


def make_song(job):
    out, index = job
    name = f"song{index:02d}"
    folder = os.path.join(out, name)
    if os.path.exists(os.path.join(out, name + ".json")):
        return name
    os.makedirs(folder, exist_ok=True)
    style = STYLES[index % len(STYLES)]
    song = songs.Song(30_000_000 + index, style).build(SECONDS)
    with tempfile.TemporaryDirectory() as tmp:
        for stem, channels in STEMS.items():
            part = copy.copy(song)
            part.events = [e for e in song.events if e[1] in channels]
            if not part.events:
                continue
            mid = os.path.join(tmp, stem + ".mid")
            part.midi(mid)
            subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", "44100", "-F", os.path.join(tmp, stem + ".wav"),
                            render_beats.FONTS[render_beats.HELD_FONT], mid], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["sox", os.path.join(tmp, stem + ".wav"), "-b", "24", os.path.join(folder, stem + ".wav"),
                            "trim", "0", f"{SECONDS:.1f}"], check=True)
    beats, downs = song.times(SECONDS)
    truth = dict(style=style, bpb=song.beats_per_bar, beats=beats, downs=downs, prog=song.prog,
                 chords=[song.prog[i % len(song.prog)] for i in range(len(downs))])
    with open(os.path.join(out, name + ".json"), "w") as f:
        json.dump(truth, f)
    return name


def run(out, cmd, judge, tag, lengths):
    home = tempfile.mkdtemp(prefix="zelv-home-")
    env = dict(os.environ, HOME=home)
    if judge:
        env["ZELV_MUSIC_DIR"] = judge
    else:
        env["ZELV_JUDGE"] = "0"
    for name in sorted(d for d in os.listdir(out) if os.path.exists(os.path.join(out, d + ".json"))):
        dest = os.path.join(out, "made-" + tag, name)
        os.makedirs(dest, exist_ok=True)
        args = {"folder": os.path.join(out, name), "destination": dest,
                "options": {"choices": [{"length": x} for x in lengths], "mixTypes": ["full"]}}
        ran = subprocess.run([cmd, "cutdown_run", json.dumps(args)], env=env, capture_output=True, text=True)
        with open(os.path.join(out, f"{name}.{tag}.answer.json"), "w") as f:
            f.write(ran.stdout if ran.returncode == 0 else json.dumps({"error": ran.stdout + ran.stderr}))
        print(name, tag, "ok" if ran.returncode == 0 else "failed: " + (ran.stdout + ran.stderr)[:200], flush=True)


def position(t, beats):
    """Beat position (fractional beat index) of time t."""
    k = int(np.clip(np.searchsorted(beats, t) - 1, 0, len(beats) - 2))
    return k + (t - beats[k]) / (beats[k + 1] - beats[k])


def chord_at(pos, truth):
    bar = int(np.floor(pos / truth["bpb"]))
    return truth["chords"][min(max(bar, 0), len(truth["chords"]) - 1)]


def judge_join(out_t, in_t, truth):
    beats = np.asarray(truth["beats"])
    bpb = truth["bpb"]
    po, pi = position(out_t, beats), position(in_t, beats)
    spb = float(np.median(np.diff(beats)))
    d = ((po % bpb) - (pi % bpb) + bpb / 2) % bpb - bpb / 2
    why = []
    if abs(d) * spb > 0.05:
        why.append("beat")
    nxt, got, prev = chord_at(po + 0.01, truth), chord_at(pi + 0.01, truth), chord_at(po - 0.01, truth)
    prog = truth["prog"]
    natural = {(prog[i], prog[(i + 1) % len(prog)]) for i in range(len(prog))} | {(c, c) for c in prog}
    if got != nxt and (prev, got) not in natural:
        why.append("chord")
    ko, ki = int(np.floor(po)), int(np.floor(pi))
    so = beats[min(ko + 1, len(beats) - 1)] - beats[min(ko, len(beats) - 2)]
    si = beats[min(ki + 1, len(beats) - 1)] - beats[min(ki, len(beats) - 2)]
    if abs(np.log(so / si)) > np.log(1.05):
        why.append("tempo")
    return why


def verdicts(out, tag, name):
    """The judge's audibility of each join of each made edit, by the edit's length (none without a
    judge): read from the record the run wrote beside the cutdowns."""
    found = {}
    folder = os.path.join(out, "made-" + tag, name)
    for sub in os.listdir(folder) if os.path.isdir(folder) else []:
        record = os.path.join(folder, sub, ".zelv", "Zelv Cutdowns.json")
        if not os.path.exists(record):
            continue
        for made in json.load(open(record)).get("made", []):
            judged = made.get("judge") or {}
            found[made.get("length")] = [(j["audibility"], j["heard"]) for j in judged.get("joins", [])]
    return found


def check(out, tags):
    for tag in tags:
        edits = bad_edits = joins = bad_joins = heard = 0
        kinds = {}
        bad_heard = []
        for f in sorted(os.listdir(out)):
            name = f.split(".")[0]
            if not f.endswith(f".{tag}.answer.json") or not os.path.exists(os.path.join(out, name + ".json")):
                continue
            truth = json.load(open(os.path.join(out, name + ".json")))
            answer = json.load(open(os.path.join(out, f)))
            judged = verdicts(out, tag, name)
            for e in answer.get("result", {}).get("edits", []):
                edits += 1
                times = e["times"]
                said = judged.get(e["length"], [])
                heard += sum(1 for _, h in said if h)
                bad = False
                for k, ((s0, e0), (s1, e1)) in enumerate(zip(times[:-1], times[1:])):
                    joins += 1
                    why = judge_join(e0, s1, truth)
                    for w in why:
                        kinds[w] = kinds.get(w, 0) + 1
                    if why:
                        bad_joins += 1
                        bad = True
                        if k < len(said):
                            bad_heard.append(f"{name} {e['length']:g} s: {said[k][0]:.3f}")
                bad_edits += bad
        print(f"{tag}: {edits} edits, {bad_edits} with a bad join; {joins} joins, {bad_joins} bad {kinds}; "
              f"joins the judge heard in the made edits: {heard}"
              + (f"; its audibility of the bad ones: {', '.join(bad_heard)}" if bad_heard else ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["songs", "run", "check"])
    ap.add_argument("out")
    ap.add_argument("--count", type=int, default=12)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--cmd")
    ap.add_argument("--judge")
    ap.add_argument("--tag", action="append")
    ap.add_argument("--lengths", default="30,15")
    a = ap.parse_args()
    if a.what == "songs":
        os.makedirs(a.out, exist_ok=True)
        with Pool(a.jobs) as p:
            for name in p.imap_unordered(make_song, [(a.out, i) for i in range(a.count)]):
                print(name, flush=True)
    elif a.what == "run":
        run(a.out, a.cmd, a.judge, a.tag[0], [float(x) for x in a.lengths.split(",")])
    else:
        check(a.out, a.tag)


if __name__ == "__main__":
    main()
