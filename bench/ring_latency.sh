#!/usr/bin/env bash
# Class start → ring window on screen with its card painted, on the real program under Xvfb:
#   bench/ring_latency.sh [build folder] [count]
# Runs the end-to-end ring (tests/e2e/ring.sh) with `count` classes (default 20) starting twelve
# seconds apart (QL_RING_GAP) in the cached feed (a class that starts while the card before still
# rings waits for it, up to its 30 s: give class rings QL_RING_GAP=36 to measure each on its own), and prints, median and worst, the delay from
# each class's start moment to its own ring window being mapped, to the first paint of its card,
# to both, and to both with its sound playing (the figure the goals are about, worst of 20: 0.5 s
# for class rings, whose page process is kept ready, 1.0 s for calls and alerts). Each ring is
# measured on its own window; the window of the class before does not count.
# QL_RING_KIND=alert or QL_RING_KIND=call measures rings that cannot be foreseen instead: an
# urgent alert (or an academy call) arrives in the cached feed at a random point within each
# second it is due in, as a poll brings it (and wakes the scheduler, as a poll does), and each is
# measured from its arrival. QL_RING_FIRST=<seconds> puts the first ring that long after the
# program's start (20 s unless set): the first ring after a long idle (give QL_WAIT_SECONDS, the
# longest wait of the run, 600 s unless set, more than that).
# Then, in the same run, the reference for a card that starts cold: a bare WebKitGTK window
# (bench/bare_window.c) on the same home page opens the call card's page in a new window and page
# process of its own, `count` times, each QL_RING_GAP seconds after the card before reported, measured
# from the moment it opens the window.
# BENCH_STRESS=6 runs `stress-ng --cpu 6` beside both, as on a busy machine; the load average is
# printed before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
# The interface's fonts and sounds are not committed: without them the build rings in silence
# and draws with other fonts (see bench/README.md).
if [ ! -e ui/sounds/ringtone.flac ] || [ ! -e ui/fonts/Inter-var.woff2 ]; then
  echo "ui/ has no sounds or fonts: run tools/prepare-ui.sh before building (bench/README.md)"
  exit 1
fi
count=${2:-20}
times=$(mktemp)
out=$(mktemp)
bare_times=$(mktemp)
stress=
trap 'rm -f "$times" "$out" "$bare_times"; [ -z "$stress" ] || kill "$stress" 2>/dev/null || true' EXIT
if [ -n "${BENCH_STRESS:-}" ]; then
  stress-ng --cpu "$BENCH_STRESS" --quiet &
  stress=$!
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)${stress:+ (stress-ng --cpu $BENCH_STRESS beside)}"
# A run whose checks fail (a ring mapped late on a loaded machine) still shows its figures.
if ! QL_RING_GAP=${QL_RING_GAP:-12} QL_RING_TIMES=$times tests/e2e/ring.sh "$build" "$count" >"$out" 2>&1; then
  echo "the ring run failed:"
  grep '^FAIL' "$out" | cut -c1-300 || tail -n 20 "$out"
  [ -s "$times" ] || exit 1
fi
# The bare window's cold cards, in the same run.
. tests/e2e/home.sh
bare=$(e2e_program "$build" bare_window)
if [ -n "$bare" ]; then
  (
    bare_home=$(mktemp -d)
    trap 'rm -rf "$bare_home"' EXIT
    e2e_home "$bare_home"
    e2e_engine_painting
    xvfb-run -a -s "-screen 0 1600x1000x24" "$bare" "$PWD/ui" cards "$count" "${QL_RING_GAP:-12}" 2>/dev/null |
      sed -n 's/^CARD //p' >"$bare_times" || true
  )
else
  echo "no bare_window in $build: no cold-card reference"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
node - "$times" "$count" "$bare_times" <<'JS'
const fs = require("fs");
const [file, count, bareFile] = process.argv.slice(2);
// The last column is the sound's time, "silent" (no sound to play) or "missing" (never played).
const rows = fs.readFileSync(file, "utf8").split("\n").filter(Boolean)
  .map((l) => l.split(" ").map((v) => (v === "silent" || v === "missing" ? v : Number(v))));
if (rows.length === 0) { console.log("no ring was measured"); process.exit(1); }
const show = (what, ms) => {
  ms.sort((a, b) => a - b);
  const median = ms.length % 2 ? ms[(ms.length - 1) / 2] : (ms[ms.length / 2 - 1] + ms[ms.length / 2]) / 2;
  console.log(`${what}: median ${median} ms   worst ${ms[ms.length - 1]} ms   best ${ms[0]} ms`);
};
const kind = process.env.QL_RING_KIND || "class";
console.log(`${rows.length} of ${count} ${kind} rings measured`);
const goal = kind === "class" ? 500 : 1000;
show(`${kind === "class" ? "class start" : "arrival"} → mapped and painted`, rows.map((r) => r[2]));
// The sound starts once a frame that shows the card has reached the screen; the probe sees it
// playing within its 10 ms poll.
// A silent ring is on screen with all it has once painted; a sound ring whose sound never played
// has no figure and fails the goal.
const silent = rows.filter((r) => r[6] === "silent").length;
const missing = rows.filter((r) => r[6] === "missing").length;
const withSound = rows.filter((r) => r[6] !== "missing").map((r) => (r[6] === "silent" ? r[2] : Math.max(r[2], r[6])));
if (withSound.length) {
  show(`${kind === "class" ? "class start" : "arrival"} → on screen with its sound (goal: worst ≤ ${goal} ms)`, withSound);
}
if (silent) console.log(`  of which ${silent} silent (no sound to play): counted at their paint`);
if (missing) console.log(`  ${missing} ring${missing === 1 ? "" : "s"} whose sound never played: not counted, and the goal is missed`);
console.log("where the time goes (from the same moment):");
show("  ring window mapped       ", rows.map((r) => r[0]));
show("  page navigation started  ", rows.map((r) => r[3]));
show("  ring.html received       ", rows.map((r) => r[4]));
show("  document ready           ", rows.map((r) => r[5]));
show("  card painted             ", rows.map((r) => r[1]));
// CARD <opened> <mapped> <navigation start> <first paint> <sound playing>
const bare = fs.readFileSync(bareFile, "utf8").split("\n").filter(Boolean).map((l) => l.split(" ").map(Number))
  .filter((c) => c[1] > 0 && c[3] > 0);
if (bare.length) {
  console.log(`the bare window, ${bare.length} of ${count} cards opened cold (from the moment it opens the window):`);
  show("  mapped and painted       ", bare.map((c) => Math.max(c[1], c[3]) - c[0]));
  const bareSound = bare.filter((c) => c[4] > 0);
  if (bareSound.length) show("  on screen with its sound ", bareSound.map((c) => Math.max(c[1], c[3], c[4]) - c[0]));
  show("  window mapped            ", bare.map((c) => c[1] - c[0]));
  show("  page navigation started  ", bare.map((c) => c[2] - c[0]));
  show("  card painted             ", bare.map((c) => c[3] - c[0]));
}
JS
