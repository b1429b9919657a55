#!/usr/bin/env python3
"""Reads an AAF file with pyaaf2 and prints what it means, one line per fact:
python3 aaf_check.py PYAAF2_DIR FILE

Every source clip is followed through the file's own content (composition -> master -> file source
-> import source), weak references through the file's dictionary, and every object's class and
properties through its meta-dictionary. A file source's summary must equal the start of the WAV
its URL names. Any reader failure is printed as "FAULT: ..." with a non-zero exit.
"""
import os
import sys
import urllib.parse

sys.path.insert(0, sys.argv[1])
import aaf2  # noqa: E402
from aaf2.ama import get_wave_fmt  # noqa: E402


def fail(reason):
    print("FAULT: " + reason)
    sys.exit(1)


def check_defined(f, obj, seen):
    """Every property of every object must have a definition in the file's meta-dictionary."""
    if id(obj) in seen:
        return
    seen.add(id(obj))
    classdef = f.metadict.lookup_classdef(obj.dir.class_id)
    if classdef is None or classdef.class_name is None:
        fail("class %s is not defined" % obj.dir.class_id)
    for pid, p in obj.property_entries.items():
        if classdef.get_propertydef_from_pid(pid) is None:
            fail("%s has undefined property %04x" % (classdef.class_name, pid))
        value = p.value
        children = value if isinstance(value, list) else list(value.values()) if isinstance(value, dict) else [value]
        for child in children:
            if isinstance(child, aaf2.core.AAFObject) and child.dir is not None and child.dir.path().startswith("/Header-2"):
                check_defined(f, child, seen)


def clip_line(clip):
    mob = clip.mob
    if mob is None:
        return "end" if clip["SourceID"].value.int == 0 else "unresolved"
    return "%s %r slot %d" % (mob.classdef.class_name, mob.name, clip["SourceMobSlotID"].value)


def walk_source(f, mob, slot_id, indent, path_root):
    slot = mob.slot_at(slot_id) if hasattr(mob, "slot_at") else [s for s in mob.slots if s.slot_id == slot_id][0]
    seq = slot.segment
    phys = slot["PhysicalTrackNumber"].value if "PhysicalTrackNumber" in slot.keys() else None
    clips = list(seq.components)
    print("%s%s %r slot %d phys %s rate %s len %d: %s" % (
        indent, mob.classdef.class_name, mob.name, slot_id, phys, slot.edit_rate, seq.length,
        ", ".join("%s %d -> %s" % (c.classdef.class_name, c.length, clip_line(c)) for c in clips)))
    if "EssenceDescription" in mob.keys():
        d = mob.descriptor
        line = "%s  %s" % (indent, d.classdef.class_name)
        if d.classdef.class_name == "WAVEDescriptor":
            url = d["Locator"].value[0]["URLString"].value
            path = urllib.parse.unquote(urllib.parse.urlparse(url).path)
            expected = get_wave_fmt(path) if os.path.exists(path) else None
            line += " rate %s len %d container %s url %s resolves %s summary %s" % (
                d["SampleRate"].value, d["Length"].value, d["ContainerFormat"].value.name, url,
                os.path.exists(path), "matches" if expected is not None and bytes(d["Summary"].value) == bytes(expected) else "differs")
        print(line)
    for c in clips:
        if c.mob is not None:
            walk_source(f, c.mob, c["SourceMobSlotID"].value, indent + "  ", path_root)


def main():
    try:
        f = aaf2.open(sys.argv[2], "r")
        mobs = list(f.content.mobs)
        print("mobs %d: %s" % (len(mobs), ", ".join("%s/%d" % (m.classdef.class_name, len(m.slots)) for m in mobs)))
        ident = f.header["IdentificationList"].value[0]
        print("made by %s %s %s" % (ident["CompanyName"].value, ident["ProductName"].value, ident["ProductVersionString"].value))
        seen = set()
        check_defined(f, f.header, seen)
        comps = [m for m in mobs if m.classdef.class_name == "CompositionMob"]
        for comp in comps:
            print("composition %r usage %s" % (comp.name, comp["UsageCode"].value))
            for slot in comp.slots:
                seg = slot.segment
                phys = slot["PhysicalTrackNumber"].value
                print("track %d %r phys %s rate %s %s len %d %s" % (
                    slot.slot_id, slot.name, phys, slot.edit_rate, seg.classdef.class_name, seg.length,
                    seg.media_kind))
                if seg.classdef.class_name == "Timecode":
                    print("  timecode start %d fps %d drop %s" % (seg["Start"].value, seg["FPS"].value, seg["Drop"].value))
                    continue
                for c in seg.components:
                    name = c.classdef.class_name
                    if name == "Filler":
                        print("  Filler %d" % c.length)
                    elif name == "OperationGroup":
                        inputs = list(c["InputSegments"].value)
                        print("  OperationGroup %d %r %s inputs: %s" % (c.length, c.operation.name, c.media_kind,
                              ", ".join("%d -> %s" % (i.length, clip_line(i)) for i in inputs)))
                        for i in inputs:
                            walk_source(f, i.mob, i["SourceMobSlotID"].value, "    ", None)
                    else:
                        print("  SourceClip %d -> %s" % (c.length, clip_line(c)))
                        walk_source(f, c.mob, c["SourceMobSlotID"].value, "    ", None)
        f.close()
    except SystemExit:
        raise
    except Exception as exc:
        fail("%s: %s" % (type(exc).__name__, exc))
    print("ok")


main()
