#!/usr/bin/env python3
"""Checks a compound file from outside: python3 cfb_check.py FILE [EXPECTED_DIR]

Opens FILE with olefile, refusing every defect it can find (but the AAF signature), and prints one line per storage or
stream ("storage PATH CLSID" / "stream PATH SIZE"). Then checks what readers usually skip: every
sibling tree is in compound-file name order (UTF-16 length, then upper-cased code units) and is a
red-black tree (black root, no red node with a red child, one black height on every path).
EXPECTED_DIR, when given, holds "list.txt" (lines "PATH<TAB>FILE") and the files: every listed
stream must read back byte for byte. Exits non-zero with a reason on the first fault.
"""
import os
import sys

import olefile

RED, BLACK = 0, 1  # directory entry colours


def fail(reason):
    print("FAULT: " + reason)
    sys.exit(1)


def key(name):
    units = name.upper().encode("utf-16-le")
    return (len(units) // 2, [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)])


def check_tree(ole, sid, path):
    """Walks the sibling tree rooted at sid; gives its black height and the names in order."""
    if sid == olefile.NOSTREAM:
        return 1, []
    entry = ole.direntries[sid]
    if entry is None:
        fail("entry %d under %s is not loaded" % (sid, path))
    left_height, left = check_tree(ole, entry.sid_left, path)
    right_height, right = check_tree(ole, entry.sid_right, path)
    if left_height != right_height:
        fail("black heights differ below %s in %s" % (entry.name, path))
    if entry.color == RED:
        for child in (entry.sid_left, entry.sid_right):
            if child != olefile.NOSTREAM and ole.direntries[child].color == RED:
                fail("red %s has a red child in %s" % (entry.name, path))
    return left_height + (1 if entry.color == BLACK else 0), left + [entry.name] + right


def walk(ole, entry, path, seen):
    if entry.sid in seen:
        fail("entry %d reached twice" % entry.sid)
    seen.add(entry.sid)
    if entry.sid_child != olefile.NOSTREAM:
        root = ole.direntries[entry.sid_child]
        if root.color != BLACK:
            fail("the tree below %s has a red root" % (path or "the root"))
        _, names = check_tree(ole, entry.sid_child, path)
        keys = [key(n) for n in names]
        if any(keys[i] >= keys[i + 1] for i in range(len(keys) - 1)):
            fail("siblings below %s are out of order: %s" % (path or "the root", names))
    for child in entry.kids:
        child_path = child.name if not path else path + "/" + child.name
        if child.entry_type == olefile.STGTY_STORAGE:
            print("storage %s %s" % (child_path, child.clsid))
        else:
            print("stream %s %d" % (child_path, child.size))
        walk(ole, child, child_path, seen)


# AAF files carry their structured-storage signature as the header's class id, which the
# compound-file format allows but olefile counts as a defect; that one finding is let through.
AAF_SIGNATURE = bytes.fromhex("414146420d004f4d060e2b34010101ff")


class AafOleFile(olefile.OleFileIO):
    def _raise_defect(self, defect_level, message, exception_type=OSError):
        if message == "incorrect CLSID in OLE header" and bytes(self.header_clsid) == AAF_SIGNATURE:
            return
        super()._raise_defect(defect_level, message, exception_type)


def main():
    olefile.olefile.log.setLevel(100)
    ole = AafOleFile(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
    print("root %s" % ole.root.clsid)
    seen = set()
    walk(ole, ole.root, "", seen)
    used = sum(1 for e in ole.direntries if e is not None)
    if used != len(seen):
        fail("%d entries loaded, %d reached" % (used, len(seen)))
    if len(sys.argv) > 2:
        with open(os.path.join(sys.argv[2], "list.txt"), encoding="utf-8") as listing:
            for line in listing:
                stream_path, name = line.rstrip("\n").split("\t")
                with open(os.path.join(sys.argv[2], name), "rb") as f:
                    expected = f.read()
                got = ole.openstream(stream_path).read() if expected else b""
                if ole.get_size(stream_path) != len(expected) or got != expected:
                    fail("stream %s reads back differently" % stream_path)
    print("ok")


try:
    main()
except Exception as exc:  # a reader's refusal is a finding, reported like the others
    fail("%s: %s" % (type(exc).__name__, exc))
