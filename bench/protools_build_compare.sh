#!/bin/sh
# A 40-track Pro Tools build at tier "full" against the scripted stand-in: the application's client
# (zelv-bench's ProToolsBuild) beside a grpcio client replaying the same command sequence, both on
# CPU 0 and the stand-in on the others, alternating, five pairs. Prints each pair's times and the
# median ratio (ours / grpcio).
# Usage: bench/protools_build_compare.sh [BUILD_DIR]  (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bench="$build/bench/zelv-bench"
work=$(mktemp -d)
trap 'exec 3>&-; wait; rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
groups = ["drums", "bass", "guitars", "keys", "synths", "stringsBrass", "vocals", "fx"]
bounce = os.path.join(work, "Bounce")
os.makedirs(os.path.join(bounce, "Audio"))
os.makedirs(os.path.join(bounce, ".zelv"))
tracks = []
for i in range(40):
    name = "Part %02d" % (i + 1)
    with open(os.path.join(bounce, "Audio", name + ".wav"), "wb") as out:
        out.write(b"RIFF" + bytes(1000))
    tracks.append({"name": name, "groupId": groups[i * len(groups) // 40], "output": "Audio/%s.wav" % name,
                   "channels": 2, "positionSecs": i * 0.25})
json.dump({"sampleRate": 48000, "format": "i24", "sessionFile": "Bench.ptx", "tracks": tracks},
          open(os.path.join(bounce, ".zelv", "Zelv Audio manifest.json"), "w"))
palette = ["#%02X%02X%02X" % (r, g, b) for r in (0, 128, 255) for g in (0, 128, 255) for b in (0, 128, 255)]
json.dump({"version": [2025, 10], "palette": palette, "fast": True, "log": os.path.join(work, "log.jsonl")},
          open(os.path.join(work, "scenario.json"), "w"))
PY

server_cpus=$(( $(nproc) > 1 ? 1 : 0 ))-$(( $(nproc) > 1 ? $(nproc) - 1 : 0 ))
mkfifo "$work/in"
taskset -c "$server_cpus" /usr/bin/python3 "$root/quor-core/protools/pt_stand_in.py" "$work/scenario.json" \
  <"$work/in" >"$work/port" &
exec 3>"$work/in"
while [ ! -s "$work/port" ]; do sleep 0.1; done
port=$(head -n 1 "$work/port")

ours() {
  ZELV_BENCH_PTSL_PORT=$port ZELV_BENCH_PTSL_BOUNCE="$work/Bounce" taskset -c 0 "$bench" \
    --benchmark_filter='^ProToolsBuild/' --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["real_time"])'
}
theirs() {
  taskset -c 0 /usr/bin/python3 "$root/bench/protools_grpcio_build.py" "$port" "$work/log.jsonl" 20 |
    sed -n 's/^per_build_ms=\([0-9.]*\).*/\1/p'
}

ours >/dev/null  # the first build fills the log the replay sends
ratios=""
for pair in 1 2 3 4 5; do
  a=$(ours)
  b=$(theirs)
  r=$(/usr/bin/python3 -c "print(f'{$a / $b:.3f}')")
  echo "pair $pair: ours ${a} ms, grpcio ${b} ms, ratio $r"
  ratios="$ratios $r"
done
echo "$ratios" | /usr/bin/python3 -c 'import statistics,sys; print("median ratio", statistics.median(float(x) for x in sys.stdin.read().split()))'
