#!/ usr / bin / env python3
"""Independent reading of an FCPXML session: every asset-clip names an asset, lanes are distinct
and below the spine, every time is N/Rs (or 0s) with R the asset's audio rate, and every src is a
percent-encoded file:// URL whose file exists. Prints one line per clip
("lane|name|offset|path") and exits 1 on the first fault."""
import os
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET

TIME = re.compile(r"^(0s|[1-9][0-9]*/[1-9][0-9]*s)$")
SAFE = re.compile(r"^file:///[A-Za-z0-9\-._~/:%]*$")


def fail(msg):
    print("FAULT:", msg)
    sys.exit(1)


def main(path):
    root = ET.parse(path).getroot()
    if root.tag != "fcpxml":
        fail("root is " + root.tag)
    assets = {a.get("id"): a for a in root.iter("asset")}
    seq = root.find("library/event/project/sequence")
    if seq is None or not TIME.match(seq.get("duration", "")):
        fail("no sequence with a duration")
    lanes = set()
    for clip in root.iter("asset-clip"):
        asset = assets.get(clip.get("ref"))
        if asset is None:
            fail("asset-clip refers to nothing: %s" % clip.get("ref"))
        for t in (clip.get("offset"), clip.get("duration"), asset.get("duration")):
            if not TIME.match(t or ""):
                fail("bad time %r" % t)
            if t != "0s" and t[:-1].split("/")[1] != asset.get("audioRate"):
                fail("time %s not over the rate %s" % (t, asset.get("audioRate")))
        lane = int(clip.get("lane"))
        if lane >= 0 or lane in lanes:
            fail("lane %d" % lane)
        lanes.add(lane)
        src = asset.get("src")
        if not SAFE.match(src):
            fail("src not percent-encoded: " + src)
        file = urllib.parse.unquote(src[len("file://"):])
        if not os.path.isfile(file):
            fail("src does not resolve: " + file)
        print("%d|%s|%s|%s" % (lane, clip.get("name"), clip.get("offset"), file))


if __name__ == "__main__":
    main(sys.argv[1])
