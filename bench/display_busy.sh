#!/usr/bin/env bash
# How busy the program keeps the display server while it stands idle with a class under way:
#   bench/display_busy.sh [build folder] [count]
# Runs the end-to-end class rings (tests/e2e/ring.sh) with `count` classes (default 4) twelve
# seconds apart, each card closed six seconds after it showed, so that the main window stands behind
# with a class live and, between cards, nothing on the screen moves but what the program moves by
# itself. Reads the display server's CPU time (Xvfb, from /proc) once a second from the first
# class's start to the run's end, and prints its share of one core over that time, the seconds it
# spent more than half busy, and the rings' delays to their windows being mapped (a ring's first
# request to the display server waits behind whatever the program has asked of it before).
# BENCH_WM=openbox runs it under a window manager.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
count=${2:-4}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
QL_RING_WM=${BENCH_WM:-} QL_RING_GAP=12 QL_RING_FIRST=20 QL_RING_TIMES="$out/times" QL_E2E_RING_CLOSE_MS=6000 \
  tests/e2e/ring.sh "$build" "$count" >"$out/run.log" 2>&1 &
run=$!
# The run's own display server: the newest one, started after the run.
xvfb=
while kill -0 "$run" 2>/dev/null && [ -z "$xvfb" ]; do
  for pid in $(pgrep -n Xvfb || true); do
    [ "$(stat -c %Y /proc/"$pid")" -ge "$(stat -c %Y /proc/"$run")" ] && xvfb=$pid
  done
  sleep 0.2
done
[ -n "$xvfb" ] || { echo "no display server seen"; cat "$out/run.log"; exit 1; }
tick=$(getconf CLK_TCK)
# From the first class's start (the program is up 20 s before it), once a second.
sleep 20
samples=()
prev=$(awk '{print $14 + $15}' /proc/"$xvfb"/stat)
while kill -0 "$xvfb" 2>/dev/null; do
  sleep 1
  now=$(awk '{print $14 + $15}' /proc/"$xvfb"/stat 2>/dev/null) || break
  samples+=($((now - prev)))
  prev=$now
done
wait "$run" || { echo "the ring run failed:"; tail -20 "$out/run.log"; exit 1; }
node - "$tick" "$out/times" "${samples[@]}" <<'JS'
const [tick, timesFile, ...raw] = process.argv.slice(2);
const s = raw.map(Number);
const busy = s.reduce((a, b) => a + b, 0) / Number(tick);
const half = s.filter((v) => v / Number(tick) > 0.5).length;
const mapped = require("fs").readFileSync(timesFile, "utf8").trim().split("\n").map((l) => Number(l.split(" ")[0]));
const sorted = [...mapped].sort((a, b) => a - b);
const mid = sorted.length / 2;
const median = sorted.length % 2 ? sorted[Math.floor(mid)] : (sorted[mid - 1] + sorted[mid]) / 2;
console.log(`display server over ${s.length} s from the first class's start: ${(100 * busy / s.length).toFixed(1)} % of one core (${busy.toFixed(1)} s), more than half busy in ${half} of ${s.length} seconds`);
console.log(`rings, start to window mapped: ${mapped.join(", ")} ms (median ${median}, worst ${sorted[sorted.length - 1]})`);
console.log(`per second (ticks of ${tick}): ${s.join(" ")}`);
JS
