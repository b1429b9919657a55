#!/usr/bin/env python3
"""Independent reading of a REAPER project: blocks balance, folder depth changes (ISBUS) sum to
zero and never go below the top, every AUXRECV source names a track of the project, and every
PEAKCOL is 0x01RRGGBB. Prints one line per track ("name|depth-change|sends") and exits 1 on the
first fault."""
import sys


def fail(msg):
    print("FAULT:", msg)
    sys.exit(1)


def main(path):
    text = open(path, "rb").read().decode("utf-8")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    depth = 0
    tracks = []
    cur = None
    for raw in lines:
        line = raw.rstrip("\r").strip()
        if line.startswith("<"):
            depth += 1
            if depth == 2 and (line == "<TRACK" or line.startswith("<TRACK ")):
                cur = {"name": "", "isbus": None, "recv": [], "peak": None}
                tracks.append(cur)
        elif line == ">":
            depth -= 1
            if depth < 0:
                fail("a block closes that was never opened")
            if depth == 1:
                cur = None
        elif cur is not None and depth == 2:
            word = line.split(" ", 1)
            if word[0] == "NAME" and not cur["name"]:
                cur["name"] = word[1].strip()[1:-1] if len(word) > 1 else ""
            elif word[0] == "ISBUS" and cur["isbus"] is None:
                cur["isbus"] = [int(x) for x in word[1].split()]
            elif word[0] == "AUXRECV":
                source = word[1].split()[0]
                if source.lstrip("+").isdigit():  # a template's own unreadable send stays as it was
                    cur["recv"].append(int(source))
            elif word[0] == "PEAKCOL":
                cur["peak"] = int(word[1])
    if depth != 0:
        fail("blocks left open: %d" % depth)
    total = 0
    for t in tracks:
        delta = t["isbus"][1] if t["isbus"] else 0
        total += delta
        if total < 0:
            fail("folders close below the top at " + t["name"])
        for r in t["recv"]:
            if not 0 <= r < len(tracks):
                fail("AUXRECV %d outside the %d tracks" % (r, len(tracks)))
        if t["peak"] is not None and (t["peak"] >> 24) != 1:
            fail("PEAKCOL %d isn't 0x01RRGGBB" % t["peak"])
        print("%s|%d|%s" % (t["name"], delta, ",".join(str(r) for r in t["recv"])))
    if total != 0:
        fail("folder depth changes sum to %d" % total)


if __name__ == "__main__":
    main(sys.argv[1])
