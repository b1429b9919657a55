#!/usr/bin/env python3
"""Times `cutdown_run` (60/30/15 s, full/instrumental/underscore mixes and stems) against ffmpeg
writing the same files from the same kept stretches.

The song is copied into a work folder, `cutdown_preview` runs once so the analysis is cached, and
the first offered edit of each length is chosen. One untimed `cutdown_run` gives the edit list
(each file with its kept stretches); the ffmpeg side is built from it: per stem, `atrim` of each
stretch joined with `acrossfade` (20 ms, 2 ms for drum stems, as our joins use), padded or cut to
the length; each mix type summed with `amix` (normalize=0); every file `pcm_s24le` at the song's
rate. ffmpeg writes all the files of a run from one process, which is the fastest way for it.

Both sides run under `taskset -c CPU`, alternating, each into a fresh destination, for PAIRS
pairs; the median of the per-pair ratios (ours / ffmpeg) is printed.

The analysis needs the beat model: ZELV_BEATS_MODEL when set, else models/beats.onnx of this tree.
Each binary keeps its analysis cache in its own WORK_FOLDER (the cache is kept per build), so two
builds are compared with two work folders.

Usage: cutdown_run_vs_ffmpeg.py ZELV_CMD SONG_FOLDER WORK_FOLDER [--pairs 5] [--cpu 2]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time


def run_cmd(zelv, env, name, args, cpu=None):
    cmd = [zelv, name, json.dumps(args)]
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    p = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"{name} failed ({p.returncode}): {p.stderr.strip()[:2000]}")
    return json.loads(p.stdout)


def probe_rate(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=sample_rate,channels", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    s = json.loads(out)["streams"][0]
    return int(s["sample_rate"]), int(s["channels"])


def stem_chain(label, times, length, fade, tag):
    """Filter text turning input `label` into the edited stem `[tag]`."""
    g = []
    n = len(times)
    g.append(f"[{label}]asplit={n}" + "".join(f"[{tag}s{k}]" for k in range(n)) + ";"
             if n > 1 else f"[{label}]anull[{tag}s0];")
    for k, (a, b) in enumerate(times):
        g.append(f"[{tag}s{k}]atrim=start={a:.6f}:end={b:.6f},asetpts=PTS-STARTPTS[{tag}t{k}];")
    cur = f"{tag}t0"
    for k in range(1, n):
        nxt = f"{tag}x{k}"
        g.append(f"[{cur}][{tag}t{k}]acrossfade=d={fade}:c1=qsin:c2=qsin[{nxt}];")
        cur = nxt
    # Our edits end on a short fade; the same here, after padding or cutting to the length.
    g.append(f"[{cur}]apad=whole_dur={length},atrim=end={length},"
             f"afade=t=out:st={length - 0.15:.6f}:d=0.15[{tag}];")
    return "".join(g)


def ffmpeg_plan(stems, mix_members, edits, all_files, out_dir):
    """One ffmpeg command writing every audio file of the edit record into `out_dir`: each edit's
    mixes (named in the record) and its stems (the files under "Stems/<full mix name>/")."""
    args = ["ffmpeg", "-nostdin", "-nostats", "-loglevel", "error", "-y"]
    for s in stems:
        args += ["-i", s["path"]]
    graph = []
    maps = []
    for e_i, e in enumerate(edits):
        times = e["times"]
        length = e["length"]
        # Which outputs each edited stem feeds: its own file and the mixes it belongs to.
        uses = {i: [] for i in range(len(stems))}
        mix_outs = []
        full_name = None
        for f in e["files"]:
            low = f.lower()
            kind = "full"
            for m in ("instrumental", "underscore"):
                if m in low:
                    kind = m
            if kind == "full":
                full_name = os.path.splitext(f)[0]
            mix_outs.append((kind, f))
        for kind, f in mix_outs:
            for i in mix_members[kind]:
                uses[i].append(("mix", f))
        if full_name is not None:
            for i, s in enumerate(stems):
                f = f"Stems/{full_name}/{os.path.basename(s['path'])}"
                if f in all_files:
                    uses[i].append(("stem", f))
        labels = {}
        for i, s in enumerate(stems):
            if not uses[i]:
                continue
            tag = f"e{e_i}_{i}"
            fade = 0.002 if s["role"] == "drums" else 0.02
            graph.append(stem_chain(f"{i}:a", times, length, fade, tag))
            n = len(uses[i])
            if n == 1:
                labels[(i, uses[i][0][1])] = tag
            else:
                outs = [f"{tag}u{k}" for k in range(n)]
                graph.append(f"[{tag}]asplit={n}" + "".join(f"[{o}]" for o in outs) + ";")
                for k, (_, f) in enumerate(uses[i]):
                    labels[(i, f)] = outs[k]
        for kind, f in mix_outs:
            ins = [labels[(i, f)] for i in mix_members[kind]]
            o = f"m{len(maps)}"
            graph.append("".join(f"[{x}]" for x in ins) +
                         f"amix=inputs={len(ins)}:normalize=0[{o}];")
            maps.append((o, f))
        for i in range(len(stems)):
            for kind, f in uses[i]:
                if kind == "stem":
                    maps.append((labels[(i, f)], f))
    text = "".join(graph).rstrip(";")
    args += ["-filter_complex", text]
    for o, f in maps:
        args += ["-map", f"[{o}]", "-c:a", "pcm_s24le", os.path.join(out_dir, f)]
    return args, [f for _, f in maps]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zelv")
    ap.add_argument("song")
    ap.add_argument("work")
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=2)
    o = ap.parse_args()

    work = os.path.abspath(o.work)
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    song = os.path.join(work, "song")
    shutil.copytree(o.song, song)
    env = dict(os.environ)
    env["ZELV_DATA_DIR"] = os.path.join(work, "data")
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    env["XDG_DATA_HOME"] = os.path.join(work, "xdg-data")
    if not env.get("ZELV_BEATS_MODEL"):
        here = os.path.dirname(os.path.abspath(__file__))
        env["ZELV_BEATS_MODEL"] = os.path.join(os.path.dirname(here), "models", "beats.onnx")

    t0 = time.monotonic()
    preview = run_cmd(o.zelv, env, "cutdown_preview", {"folder": song})
    print(f"preview (analysis, cached afterwards): {time.monotonic() - t0:.2f} s")
    with open(os.path.join(work, "preview.json"), "w") as f:
        json.dump(preview, f, indent=1)

    choices = []
    for lv in preview["lengths"]:
        if lv.get("refused") or not lv["candidates"]:
            print(f"length {lv['length']} refused: {lv.get('refused')}")
            continue
        choices.append({"length": lv["length"], "candidate": 0})
    # Each mix type is [name, available, why not].
    mix_types = [m[0] for m in preview["mixTypes"] if m[1]]
    options = {"choices": choices, "mixTypes": mix_types, "stems": True}

    def ours(dest):
        os.makedirs(dest)
        t = time.monotonic()
        ans = run_cmd(o.zelv, env, "cutdown_run",
                      {"folder": song, "options": options, "destination": dest}, cpu=o.cpu)
        return time.monotonic() - t, ans

    # Untimed warm run: the edit list the ffmpeg side copies.
    _, first = ours(os.path.join(work, "warm-ours"))
    result = first["result"]
    with open(os.path.join(result["outDir"], ".zelv", "Zelv Cutdowns.json")) as f:
        record = json.load(f)
    audio_files = [f for f in result["files"] if f.lower().endswith(".wav")]

    stems_dir = os.path.join(song, "stems")
    names = sorted(os.listdir(stems_dir))
    # The preview's stems are [name, role]: instrumental leaves out the vocals, underscore also
    # the lead and FX parts.
    roles = {name: role for name, role in preview["stems"]}
    stems = []
    for n in names:
        stem_name = os.path.splitext(n)[0]
        stems.append({"path": os.path.join(stems_dir, n), "name": stem_name,
                      "role": roles.get(stem_name, "other")})
    all_i = list(range(len(stems)))
    instrumental = [i for i in all_i if stems[i]["role"] != "vocal"]
    underscore = [i for i in instrumental if stems[i]["role"] not in ("lead", "fx")]
    members = {"full": all_i, "instrumental": instrumental, "underscore": underscore}
    print("stems:", [(s["name"], s["role"]) for s in stems])
    print("audio files per run:", len(audio_files), "edits:",
          [(e["length"], e["times"]) for e in record["edits"]])

    def tool(dest):
        os.makedirs(dest)
        args, files = ffmpeg_plan(stems, members, record["edits"], set(audio_files), dest)
        for f in files:
            os.makedirs(os.path.dirname(os.path.join(dest, f)), exist_ok=True)
        t = time.monotonic()
        p = subprocess.run(["taskset", "-c", str(o.cpu)] + args, capture_output=True, text=True)
        took = time.monotonic() - t
        if p.returncode != 0:
            sys.exit("ffmpeg failed: " + p.stderr[:3000])
        return took, files

    _, tool_files = tool(os.path.join(work, "warm-tool"))
    missing = set(audio_files) - set(tool_files)
    if missing:
        print("files ffmpeg does not write:", sorted(missing))

    rows = []
    for k in range(o.pairs):
        a, _ = ours(os.path.join(work, f"ours-{k}"))
        b, _ = tool(os.path.join(work, f"tool-{k}"))
        rows.append((a, b, a / b))
        print(f"pair {k + 1}: ours {a:.3f} s  ffmpeg {b:.3f} s  ratio {a / b:.3f}")
    print(f"median: ours {statistics.median(r[0] for r in rows):.3f} s  "
          f"ffmpeg {statistics.median(r[1] for r in rows):.3f} s  "
          f"ratio {statistics.median(r[2] for r in rows):.3f}")


if __name__ == "__main__":
    main()
