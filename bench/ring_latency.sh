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
# second it is due in, as a poll brings it (and wakes the scheduler, as a poll does; a call is
# served by the academy too, so its next poll keeps it), and each is measured from its arrival. QL_RING_FIRST=<seconds> puts the first ring that long after the
# program's start (20 s unless set): the first ring after a long idle (give QL_WAIT_SECONDS, the
# longest wait of the run, 600 s unless set, more than that).
# Then, in the same run, the reference for a card that starts cold: a bare WebKitGTK window
# (bench/bare_window.c) on the same home page opens the call card's page in a new window and page
# process of its own, `count` times, each QL_RING_GAP seconds after the card before reported, measured
# from the moment it opens the window.
# BENCH_STRESS=6 runs `stress-ng --cpu 6` beside both, as on a busy machine; the load average is
# printed before and after. BENCH_WM=openbox runs both under a window manager.
# BENCH_CORES=6,7 runs both sides (the display server, the window manager, the program or the bare
# window and their page processes) on those cores only, as on a computer that has no more:
# BENCH_STRESS then puts its load on the same cores (`stress-ng --cpu N --taskset 6,7`), and the
# screen probe runs on the machine's other cores (BENCH_PROBE_CORES to choose them), so that it
# takes nothing from either side. The summary ends with whether each goal of the cell is met.
# BENCH_SCREEN=1 measures from the screen's own pixels as well: the screen probe
# (bench/screen_probe.c) reads the card's rectangle every 2 ms on both sides, each ring in its own
# record from its own start to the next ring's (the probe is given the starts), each card (the
# bare window's too) is closed 6 s after it was measured (BENCH_CLOSE_MS) so that the screen shows
# what was behind it again, and for every ring it prints when the card first stood on the screen
# whole, and every copy of the screen that was neither what was behind the card nor the card (an
# empty box, or the card drawn in part), beside the one-pixel XGetImage method's first change as a
# cross-check. BENCH_SCREEN_KEEP=<folder> keeps the probe's records; SCREEN_PROBE_DUMP=<folder>
# writes every copy it judged as a picture.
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
# A run kept to some cores: everything from here on runs on them (the probe excepted, below).
if [ -n "${BENCH_CORES:-}" ] && [ -z "${BENCH_PINNED:-}" ]; then
  all=$(nproc --all)
  export BENCH_PINNED=1
  if [ -z "${BENCH_PROBE_CORES:-}" ]; then
    BENCH_PROBE_CORES=$(node -e '
      const [cores, all] = [process.argv[1], Number(process.argv[2])];
      const mine = new Set(cores.split(",").flatMap((r) => { const [a, b] = r.split("-").map(Number); return Array.from({ length: (b ?? a) - a + 1 }, (_, i) => a + i); }));
      console.log(Array.from({ length: all }, (_, i) => i).filter((c) => !mine.has(c)).join(","));' "$BENCH_CORES" "$all")
  fi
  export BENCH_PROBE_CORES
  exec taskset -c "$BENCH_CORES" "$PWD/bench/ring_latency.sh" "$build" "$count"
fi
times=$(mktemp)
out=$(mktemp)
bare_times=$(mktemp)
screen=$(mktemp)
bare_screen=$(mktemp)
stress=
trap 'rm -f "$times" "$out" "$bare_times" "$screen" "$bare_screen"; [ -z "$stress" ] || kill "$stress" 2>/dev/null || true' EXIT
probe=
if [ -n "${BENCH_SCREEN:-}" ]; then
  . tests/e2e/home.sh
  probe=$(e2e_program "$build" screen_probe)
  [ -n "$probe" ] || { echo "no screen_probe in $build (bench/CMakeLists.txt builds it with X11 and Xext)"; exit 1; }
  export QL_RING_SCREEN=$screen QL_E2E_RING_CLOSE_MS=${BENCH_CLOSE_MS:-6000}
  # The probe's own cores, apart from the measured ones (tests/e2e/ring.sh reads this too).
  [ -z "${BENCH_PROBE_CORES:-}" ] || export QL_RING_PROBE_CORES=$BENCH_PROBE_CORES
fi
[ -z "${BENCH_WM:-}" ] || export QL_RING_WM=$BENCH_WM
if [ -n "${BENCH_STRESS:-}" ]; then
  stress-ng --cpu "$BENCH_STRESS" ${BENCH_CORES:+--taskset "$BENCH_CORES"} --quiet &
  stress=$!
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)${stress:+ (stress-ng --cpu $BENCH_STRESS beside)}${BENCH_WM:+, under $BENCH_WM}${BENCH_CORES:+, on cores $BENCH_CORES (the probe on ${BENCH_PROBE_CORES:-the same})}"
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
    # The same screen as the program's, with the same window manager and probe when asked.
    export BARE=$bare BARE_UI=$PWD/ui BARE_COUNT=$count BARE_GAP=${QL_RING_GAP:-12} BARE_PROBE=$probe BARE_SCREEN=$bare_screen
    # Each cold card closes as the program's do, before the next opens.
    [ -z "$probe" ] || export BARE_CLOSE_MS=${BENCH_CLOSE_MS:-6000}
    xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
      . tests/e2e/home.sh
      if [ "${BENCH_WM:-}" = openbox ]; then
        openbox --sm-disable >/dev/null 2>&1 & wm=$!
        e2e_wait -p "$wm" "the window manager (openbox)" e2e_window_manager >&2 || true
      fi
      if [ -n "$BARE_PROBE" ]; then
        export BARE_MARKS=$(mktemp)
        ${QL_RING_PROBE_CORES:+taskset -c "$QL_RING_PROBE_CORES"} "$BARE_PROBE" 1144 666 440 318 "$BARE_MARKS" >"$BARE_SCREEN" & probe=$!
      fi
      "$BARE" "$BARE_UI" cards "$BARE_COUNT" "$BARE_GAP"
      if [ -n "${probe:-}" ]; then kill -TERM "$probe"; wait "$probe"; rm -f "$BARE_MARKS"; fi
      [ -z "${wm:-}" ] || kill "$wm"' 2>/dev/null |
      sed -n 's/^CARD //p' >"$bare_times" || true
  )
else
  echo "no bare_window in $build: no cold-card reference"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
# BENCH_SCREEN_KEEP=<folder>: the probe's records of both sides are kept there, to look at, with
# the ring run's own report (every ring's page report in full).
if [ -n "${BENCH_SCREEN_KEEP:-}" ] && [ -n "${BENCH_SCREEN:-}" ]; then
  mkdir -p "$BENCH_SCREEN_KEEP" && cp "$screen" "$BENCH_SCREEN_KEEP/program-screen.txt" && cp "$bare_screen" "$BENCH_SCREEN_KEEP/bare-screen.txt" &&
    cp "$out" "$BENCH_SCREEN_KEEP/ring-run.txt"
fi
node - "$times" "$count" "$bare_times" "${BENCH_SCREEN:+$screen}" "${BENCH_SCREEN:+$bare_screen}" <<'JS'
const fs = require("fs");
const [file, count, bareFile, screenFile, bareScreenFile] = process.argv.slice(2);
// The last column is the sound's time, "silent" (no sound to play) or "missing" (never played).
const rows = fs.readFileSync(file, "utf8").split("\n").filter(Boolean)
  .map((l) => l.split(" ").map((v) => (v === "silent" || v === "missing" ? v : Number(v))));
if (rows.length === 0) { console.log("no ring was measured"); process.exit(1); }
const show = (what, ms) => {
  ms.sort((a, b) => a - b);
  const median = ms.length % 2 ? ms[(ms.length - 1) / 2] : (ms[ms.length / 2 - 1] + ms[ms.length / 2]) / 2;
  console.log(`${what}: median ${median} ms   worst ${ms[ms.length - 1]} ms   best ${ms[0]} ms`);
  return { median, worst: ms[ms.length - 1], n: ms.length };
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
// From the screen's own pixels (BENCH_SCREEN=1). The probe reads each ring from its own start (the
// marks it is given) to the next ring's; its record is matched with the ring by that start, both
// on CLOCK_MONOTONIC (a call's arrival is stamped a few ms after the moment it was due).
if (screenFile) {
  const records = (f) => {
    const text = fs.existsSync(f) ? fs.readFileSync(f, "utf8") : "";
    const out = [];
    for (const line of text.split("\n")) {
      const w = line.split(" ");
      if (w[0] === "RING") {
        const e = { frames: [] };
        for (let i = 2; i + 1 < w.length; i += 2) e[w[i]] = Number(w[i + 1]);
        out.push(e);
      } else if (w[0] === "FRAME" && out.length) {
        out[out.length - 1].frames.push({ at: Number(w[2]), kind: w[3], changed: Number(w[5]), flat: Number(w[7]) });
      }
    }
    return out;
  };
  // rings: [{ start (monotonic ms), sound (monotonic ms, or null) }]
  const report = (who, rings, eps) => {
    const matched = rings.map((r) => {
      const near = eps.filter((e) => e.start <= r.start + 5 && e.start >= r.start - 1000);
      near.sort((a, b) => Math.abs(a.start - r.start) - Math.abs(b.start - r.start));
      return { r, e: near[0] && near[0].first > 0 ? near[0] : undefined };
    });
    const seen = matched.filter((m) => m.e && m.e.card > 0);
    console.log(`${who}: ${seen.length} of ${rings.length} cards seen whole on the screen`);
    const out = { rings: rings.length, seen: seen.length };
    if (!seen.length) return out;
    show("  something of it on the screen   ", seen.map((m) => Math.round(m.e.first - m.r.start)));
    out.whole = show("  the card on the screen, whole   ", seen.map((m) => Math.round(m.e.card - m.r.start)));
    const sounded = seen.filter((m) => m.r.sound != null);
    out.sounded = sounded.length;
    if (sounded.length) {
      out.withSound = show("  whole on the screen, with sound ", sounded.map((m) => Math.round(Math.max(m.e.card, m.r.sound) - m.r.start)));
      out.soundAfter = show("  its sound after the whole card  ", sounded.map((m) => Math.round(m.r.sound - m.e.card)));
      const early = sounded.filter((m) => m.r.sound < m.e.card);
      console.log(`  sound before the whole card: ${early.length} of ${sounded.length}` +
        (early.length ? ` (by ${early.map((m) => Math.round(m.e.card - m.r.sound)).join(", ")} ms)` : ""));
    }
    const boxed = seen.filter((m) => m.e.fill_frames > 0);
    console.log(`  an empty box (a flat fill that is neither behind nor the card): ${boxed.length} of ${seen.length}` +
      (boxed.length ? ` (on screen ${boxed.map((m) => Math.round(m.e.fill_ms)).join(", ")} ms)` : ""));
    const parts = seen.filter((m) => m.e.part_frames > 0);
    console.log(`  copies of the card on its way in or drawn in part: ${parts.length} of ${seen.length}` +
      (parts.length ? ` (on screen ${parts.map((m) => Math.round(m.e.part_ms)).join(", ")} ms)` : ""));
    const checked = seen.filter((m) => m.e.pixel > 0);
    if (checked.length) {
      const gaps = checked.map((m) => Math.abs(m.e.pixel - m.e.first));
      console.log(`  one-pixel XGetImage method: its first change within ${Math.round(Math.max(...gaps))} ms of the shared-memory copies' (${checked.length} cards)`);
    }
    const after = seen.filter((m) => m.e.after_frames > 0);
    if (after.length) console.log(`  copies that were not the whole card after it first stood whole: ${after.length} of ${seen.length}` +
      ` (${after.map((m) => m.e.after_frames).join(", ")} copies)`);
    const gone = seen.filter((m) => m.e.gone > 0 && m.e.gone - m.e.first < 4000);
    if (gone.length) console.log(`  gone from the screen within 4 s of showing: ${gone.length} of ${seen.length}` +
      ` (after ${gone.map((m) => Math.round(m.e.gone - m.e.first)).join(", ")} ms)`);
    const waited = seen.filter((m) => m.e.before_up > 0);
    if (waited.length) console.log(`  began with the card before still up (a class ring waits for it; its leaving falls in this ring's record): ${waited.length} of ${seen.length}`);
    const behind = seen.filter((m) => m.e.behind_changes > 0);
    if (behind.length) console.log(`  small changes behind the card's place before it came (taken in, not the card): ${behind.length} of ${seen.length} rings`);
    out.early = sounded.filter((m) => m.r.sound < m.e.card).length;
    out.boxed = boxed.length;
    out.parts = parts.length;
    return out;
  };
  const mono = (r) => r[7];
  const mine = report("the program, from the screen", rows.filter((r) => typeof mono(r) === "number" && mono(r) > 0).map((r) => ({
    start: mono(r), sound: typeof r[6] === "number" ? mono(r) + r[6] : null,
  })), records(screenFile));
  const theirs = bare.length ? report("the bare window's cold cards, from the screen", bare.filter((c) => c[5] > 0).map((c) => ({
    start: c[5], sound: c[4] > 0 ? c[5] + (c[4] - c[0]) : null,
  })), records(bareScreenFile)) : null;
  // The cell's goals. Every ring seen whole with its sound, none heard before its card, and the
  // worst within the goal; a call's card no later than the bare window's cold card (medians).
  const mark = (ok) => (ok ? "met ✓" : "not met ✗");
  console.log("goals of this cell:");
  const all = mine.seen === mine.rings && mine.sounded === mine.seen && mine.early === 0 && mine.boxed === 0;
  console.log(`  every card seen whole, with its sound after it, no empty box: ${mine.seen}, ${mine.sounded ?? 0} and ` +
    `${mine.early ?? 0} early, ${mine.boxed ?? 0} boxed of ${mine.rings}: ${mark(all)}`);
  if (mine.withSound) {
    console.log(`  whole with its sound, worst ${mine.withSound.worst} ms ≤ ${goal} ms: ${mark(all && mine.withSound.worst <= goal)}`);
  }
  if (theirs && theirs.whole && mine.whole) {
    const ratio = mine.whole.median / theirs.whole.median;
    console.log(`  the card whole against the bare window's cold card (medians): ${mine.whole.median} / ${theirs.whole.median} ms = ` +
      `${ratio.toFixed(2)}×${kind === "class" ? "" : `: ${mark(ratio <= 1)}`}`);
    if (mine.withSound && theirs.withSound) {
      console.log(`  whole with sound against the bare window's (medians): ${mine.withSound.median} / ${theirs.withSound.median} ms = ` +
        `${(mine.withSound.median / theirs.withSound.median).toFixed(2)}×`);
    }
  }
}
JS
