#!/usr/bin/env python3
"""Checks a written Live set from outside the engine.

usage: als_check.py SET FOLDER [--clips JSON] [--midi NAME=FILE.mid ...] [--template TEMPLATE]

  SET         the gzip-compressed set
  FOLDER      the folder the clips' relative paths must resolve inside
  --clips     {"relative path": [position seconds, length seconds], ...}: each clip's
              CurrentStart/CurrentEnd must be seconds x tempo / 60
  --midi      the MIDI track NAME must hold exactly the notes mido reads from FILE
  --template  every line of the template's text must come through, in order, except the
              NextPointeeId line and the main track's tempo line; new text is only inserted

Prints "ok" and exits 0, or prints one problem a line and exits 1.
"""
import difflib
import gzip
import json
import os
import sys
import xml.etree.ElementTree as ET

POINTEE_PREFIXES = ("ControllerTargets.",)


def is_pointee(tag):
    return (tag in ("Pointee", "AutomationTarget") or tag.startswith(POINTEE_PREFIXES)
            or tag.endswith("ModulationTarget"))


def close(a, b):
    return abs(a - b) <= 1e-9 * max(1.0, abs(a), abs(b))


def main(argv):
    set_path, folder = argv[0], argv[1]
    clips, midis, template = {}, {}, None
    i = 2
    while i < len(argv):
        if argv[i] == "--clips":
            clips = json.loads(argv[i + 1])
        elif argv[i] == "--midi":
            name, _, path = argv[i + 1].partition("=")
            midis[name] = path
        elif argv[i] == "--template":
            template = argv[i + 1]
        i += 2
    problems = []
    with gzip.open(set_path, "rb") as f:
        text = f.read().decode("utf-8")
    root = ET.fromstring(text)
    live = root.find("LiveSet")
    next_pointee = int(live.find("NextPointeeId").get("Value"))

    seen = {}
    for e in root.iter():
        if is_pointee(e.tag) and e.get("Id") is not None:
            v = int(e.get("Id"))
            if v in seen:
                problems.append(f"pointee id {v} used by {seen[v]} and {e.tag}")
            seen[v] = e.tag
            if v >= next_pointee:
                problems.append(f"pointee id {v} ({e.tag}) not below NextPointeeId {next_pointee}")

    tracks = list(live.find("Tracks"))
    track_ids = [t.get("Id") for t in tracks]
    if len(set(track_ids)) != len(track_ids):
        problems.append(f"track ids repeat: {track_ids}")
    groups = {t.get("Id") for t in tracks if t.tag == "GroupTrack"}
    for t in tracks:
        g = t.find("TrackGroupId")
        if g is not None and int(g.get("Value")) >= 0 and g.get("Value") not in groups:
            problems.append(f"track {t.get('Id')} names group {g.get('Value')}, which is no group track")

    main_track = live.find("MainTrack")
    if main_track is None:
        main_track = live.find("MasterTrack")
    tempo = float(main_track.find(".//Tempo/Manual").get("Value"))

    real_folder = os.path.realpath(folder)
    for clip in root.iter("AudioClip"):
        ref = clip.find("SampleRef/FileRef")
        rel = ref.find("RelativePath").get("Value")
        size = int(ref.find("OriginalFileSize").get("Value"))
        target = os.path.realpath(os.path.join(folder, rel))
        if os.path.commonpath([real_folder, target]) != real_folder:
            problems.append(f"{rel} leads outside the folder")
        elif not os.path.isfile(target):
            problems.append(f"{rel} is not a file in the folder")
        elif os.path.getsize(target) != size:
            problems.append(f"{rel} has {os.path.getsize(target)} bytes, the set says {size}")
        if rel in clips:
            pos, length = clips[rel]
            start = float(clip.find("CurrentStart").get("Value"))
            end = float(clip.find("CurrentEnd").get("Value"))
            if not close(start, pos * tempo / 60) or not close(end, (pos + length) * tempo / 60):
                problems.append(f"{rel} spans {start}..{end} beats, not {pos}+{length} s at {tempo}")

    if midis:
        import mido
        for track in root.iter("MidiTrack"):
            name = track.find("Name/UserName").get("Value")
            if name not in midis:
                continue
            ours = sorted((int(kt.find("MidiKey").get("Value")), float(n.get("Time")), float(n.get("Duration")),
                           int(n.get("Velocity"))) for kt in track.iter("KeyTrack") for n in kt.iter("MidiNoteEvent"))
            theirs = []
            mid = mido.MidiFile(midis.pop(name))
            for part in mid.tracks:
                now, open_notes = 0, {}
                for msg in part:
                    now += msg.time
                    if msg.type == "note_on" and msg.velocity > 0:
                        open_notes.setdefault((msg.channel, msg.note), []).append((now, msg.velocity))
                    elif msg.type in ("note_off", "note_on"):
                        started = open_notes.get((msg.channel, msg.note))
                        if started:
                            at, vel = started.pop(0)
                            theirs.append((msg.note, at / mid.ticks_per_beat, (now - at) / mid.ticks_per_beat, vel))
            theirs.sort()
            if len(ours) != len(theirs) or any(
                    a[0] != b[0] or not close(a[1], b[1]) or not close(a[2], b[2]) or a[3] != b[3]
                    for a, b in zip(ours, theirs)):
                problems.append(f"MIDI track {name}: {ours} differs from mido's {theirs}")
        for name in midis:
            problems.append(f"no MIDI track named {name}")

    if template:
        with gzip.open(template, "rb") as f:
            before = f.read().decode("utf-8").split("\n")
        after = text.split("\n")
        matcher = difflib.SequenceMatcher(None, before, after, autojunk=False)
        for op, a0, a1, b0, b1 in matcher.get_opcodes():
            if op in ("equal", "insert"):
                continue
            changed = before[a0:a1]
            allowed = all("<NextPointeeId " in line or "<Manual " in line for line in changed)
            if op != "replace" or not allowed or a1 - a0 != b1 - b0:
                problems.append(f"template lines {a0 + 1}..{a1} changed ({op}): {changed[:3]}")

    if problems:
        print("\n".join(problems))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
