"""Wall time of the structure map against the Foote peer on one song, paired and alternating.

    python3 structure_speed.py SONG_FOLDER [--runs 5]

SONG_FOLDER is one song of models/make/structure_songs.py (--minutes 4 for the 4-minute,
8-stem song). Ours: zelv-bench --benchmark_filter=StructureMap pinned to CPU 3 on a folder that
holds only this song, decoding every stem (a fresh process each run, so nothing is cached);
its decode_s and structure_s counters split the time. Peer: `seg.py mix.wav` pinned to CPU 2.
Prints the medians and the ratios.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("song")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "zelv-bench"))
    a = ap.parse_args()
    ours, stages, peer = [], [], []
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copytree(a.song, os.path.join(tmp, "song"))
        env = dict(os.environ, ZELV_STRUCTURE_SONGS=tmp, ZELV_BEATS_MODEL=os.path.join(ROOT, "models", "beats.onnx"))
        for _ in range(a.runs):
            start = time.monotonic()
            res = subprocess.run(["taskset", "-c", "3", a.bench, "--benchmark_filter=StructureMap"], env=env,
                                 check=True, capture_output=True, text=True)
            ours.append(time.monotonic() - start)
            stages.append(float(re.search(r"structure_s=([0-9.]+)", res.stdout).group(1)))
            start = time.monotonic()
            subprocess.run(["taskset", "-c", "2", sys.executable, os.path.join(HERE, "seg.py"),
                            os.path.join(a.song, "mix.wav")], check=True, capture_output=True)
            peer.append(time.monotonic() - start)
    o, s, p = statistics.median(ours), statistics.median(stages), statistics.median(peer)
    print(f"ours {o:.2f} s (structure stages {s:.2f} s), peer {p:.2f} s: "
          f"ours/peer {o / p:.2f}, stages/peer {s / p:.2f}")


if __name__ == "__main__":
    main()
