#!/usr/bin/python3
"""How the engine files held-out mixes and stems: the group and confidence its analysis gives
each file of render_mixes.py --wav, for one tagger and (beside it) another.

    models/make/eval_groups.py /tmp/tagdata/held --tool build/models/make/zelv-sound-class \
        --model /tmp/tagger.onnx --before models/tagger.onnx

Mixes: how many were given an instrument group at "high" (the aim is none). Stems, per group a
listener would file them under (bass guitars and synth basses apart, clean guitars apart): how
many were filed right, how many at "high" and how many of those were right. Each figure new / old.
"""
import argparse
import collections
import os
import subprocess
import sys


def classify(tool, model, files, jobs=3):
    env = dict(os.environ, QUOR_TAGGER_MODEL=model, OMP_NUM_THREADS="1")
    chunks = [files[i::jobs] for i in range(jobs)]
    procs = [subprocess.Popen(["nice", tool] + c, env=env, stdout=subprocess.PIPE, text=True) for c in chunks if c]
    out = {}
    for p in procs:
        text, _ = p.communicate()
        for line in text.splitlines():
            cols = line.split("\t")
            out[os.path.basename(cols[0])] = (cols[1], cols[2], cols[3] if len(cols) > 3 else "")
    return out


SYNTHESISED = {200: "sine", 201: "808", 202: "saw", 203: "square"}  # render_mixes.py's own basses


def family(prog, group):
    if group == "bass":
        if prog in SYNTHESISED:
            return f"bass (synthesised: {SYNTHESISED[prog]})"
        return "bass (synth)" if prog in (38, 39, 87) else "bass (bass guitar)"
    if group == "guitars":
        return "guitars (clean: nylon, steel, jazz, clean electric)" if prog in (24, 25, 26, 27) else "guitars (overdriven, muted)"
    if group == "keys":
        return "keys (piano)" if prog <= 3 else "keys (electric piano, organ, mallets)"
    return group


def tables(truth, runs, names):
    rows = collections.OrderedDict()
    for f, kind, style, font, prog, group in truth:
        held_font = {"musescore": "held-out soundfont", "synth": "alone"}.get(font, "training soundfonts")
        if kind == "mix":
            keys = ["mixes, all", f"mixes, {held_font}"]
            if style == "bossa":
                keys.append("mixes, held-out style (bossa)")
        else:
            keys = [family(prog, group), f"{family(prog, group)}, {held_font}"]
            if prog in SYNTHESISED:
                keys.append("bass (synthesised, all)")
        for k in keys:
            rows.setdefault(k, []).append((f, group))
    print("| files | n | " + " | ".join(f"{what} ({' / '.join(names)})" for what in
                                       ("filed right", "at high", "high and right")) + " |")
    print("|---|---|---|---|---|")
    for k, items in sorted(rows.items(), key=lambda kv: (not kv[0].startswith("mixes"), kv[0])):
        cells = []
        for what in range(3):
            vals = []
            for run in runs:
                right = sum(1 for f, g in items if run[f][0] == g)
                high = sum(1 for f, g in items if run[f][1] == "high")
                high_right = sum(1 for f, g in items if run[f][1] == "high" and run[f][0] == g)
                vals.append([right, high, high_right][what])
            cells.append(" / ".join(str(v) for v in vals))
        print(f"| {k} | {len(items)} | " + " | ".join(cells) + " |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("held")
    ap.add_argument("--tool", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--before")
    ap.add_argument("--show", action="store_true", help="list every mix given a group at high")
    ap.add_argument("--jobs", type=int, default=3, help="analyses run at once")
    a = ap.parse_args()
    truth = []
    with open(os.path.join(a.held, "truth.tsv")) as f:
        for line in f:
            name, kind, style, font, prog, group = line.rstrip("\n").split("\t")
            truth.append((name, kind, style, font, int(prog), group))
    files = [os.path.join(a.held, t[0]) for t in truth]
    models = [a.model] + ([a.before] if a.before else [])
    runs = [classify(a.tool, m, files, a.jobs) for m in models]
    missing = [t[0] for t in truth if any(t[0] not in r for r in runs)]
    if missing:
        print(f"{len(missing)} files not read: {missing[:5]}", file=sys.stderr)
        truth = [t for t in truth if t[0] not in missing]
    tables(truth, runs, ["new", "old"][:len(runs)])
    for name, run in zip(["new", "old"], runs):
        synthesised = [t for t in truth if t[4] in SYNTHESISED]
        if synthesised:
            drums = [t for t in synthesised if run[t[0]][:2] == ("drums", "high")]
            print(f"\n{name}: synthesised basses filed as drums at high: {len(drums)} of {len(synthesised)}",
                  " ".join(t[0] for t in drums[:8]))
        mixes = [t for t in truth if t[1] == "mix"]
        spread = collections.Counter((run[t[0]][0], run[t[0]][1]) for t in mixes)
        print(f"\n{name}: mixes filed as", ", ".join(f"{g} {c} {n}" for (g, c), n in spread.most_common()))
        if a.show:
            for t in mixes:
                if run[t[0]][1] == "high":
                    print("  ", t[0], run[t[0]])


if __name__ == "__main__":
    main()
