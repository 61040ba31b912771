#!/usr/bin/env bash
# Memory over an hour of use, run by hand (results in bench/README.md):
#   bench/memory_hour.sh [build folder] [minutes]      (default build/release, 60 minutes)
#   BENCH_BARE=1 bench/memory_hour.sh ...              (with the bare window beside it)
# The program (its end-to-end build), paired with the example student's day against the fake
# academy over HTTPS, under a virtual display and a private session bus with an unlocked
# throw-away keyring. Its driver (tests/e2e/journey.cpp, phase "memory") takes the total PSS of
# the program and all its descendants on home 15 s after a fresh start, then uses it for the
# given minutes (every screen in turn, thirty test rings answered — ten each of a class, an
# academy call and an alert —, an offline save and deletion every fourth round), goes home,
# rests 15 s and takes the figure again. Target: the end figure within 1.2× the fresh one.
# With BENCH_BARE=1 the bare WebKitGTK window (bench/bare_window.c) runs beside it on the same
# display as the engine's own reference: the same interface, its figure 15 s after its first
# paint, then the same round of screens (1.5 s each, no rings, no saves) for the same minutes.
# The two end figures are taken at one moment, once both are at rest on home, and neither quits
# before both are taken: the one that quit first would leave the other the whole of the shared
# library pages they split (QL_BENCH_SYNC, a folder both note their steps in).
# QL_E2E_SCREENS (comma-separated routes), QL_E2E_RINGS (count) and QL_E2E_SAVES=0 narrow the use
# down to tell causes apart.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--inner" ]; then
  shift
  app=$1 work=$2 bare=${3:-}
  . tests/e2e/home.sh
  e2e_keyring "$work" "$BENCH_TOKEN" "$BENCH_INSTALL"
  bare_pid=
  if [ -n "$bare" ]; then
    export QL_BENCH_SYNC=$work/sync
    mkdir -p "$QL_BENCH_SYNC"
    routes=${QL_E2E_SCREENS:-"#/home,#/settings/notifications,#/settings/appearance,#/settings/devices,#/settings/startup,#/settings/about,#/device-check,#/offline,#/doubts,#/help,#/home"}
    "$bare" "$PWD/ui" 0 "$QL_E2E_MINUTES" "$routes" >"$work/bare.out" 2>"$work/bare.err" &
    bare_pid=$!
  fi
  QL_E2E_JOURNEY=memory "$app" >"$work/memory.out" 2>"$work/memory.err" || true
  [ -n "$bare_pid" ] && wait "$bare_pid" || true
  exit 0
fi

build=${1:-build/release}
# The interface's fonts and sounds are not committed: without them the build rings in silence
# and draws with other fonts (see bench/README.md).
if [ ! -e ui/sounds/ringtone.flac ] || [ ! -e ui/fonts/Inter-var.woff2 ]; then
  echo "ui/ has no sounds or fonts: run tools/prepare-ui.sh before building (bench/README.md)"
  exit 1
fi
minutes=${2:-60}
. tests/e2e/home.sh
app=$(e2e_program "$build" quillora_e2e)
academy_bin=$(e2e_program "$build" fake_academy_server)
if [ -z "$app" ] || [ -z "$academy_bin" ]; then
  echo "the end-to-end build (quillora_e2e, fake_academy_server) is not in $build"
  exit 1
fi
work=$(mktemp -d)
academy_pid=
cleanup() {
  [ -n "$academy_pid" ] && kill "$academy_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
e2e_bench_academy "$work" "$academy_bin"
export QL_E2E_MINUTES=$minutes
bare=
[ -n "${BENCH_BARE:-}" ] && bare=$(e2e_program "$build" bare_window)
e2e_engine_painting
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$app" "$work" "$bare"
e2e_academy_stop
# The driver's own lines, kept when asked for (BENCH_KEEP=<file>).
[ -n "${BENCH_KEEP:-}" ] && cp "$work/memory.out" "$BENCH_KEEP"

[ -n "${BENCH_KEEP:-}" ] && [ -f "$work/bare.out" ] && cp "$work/bare.out" "$BENCH_KEEP.bare"
node - "$work/memory.out" "$minutes" "$work/bare.out" <<'JS'
const fs = require("fs");
const [file, minutes, bareFile] = process.argv.slice(2);
const lines = fs.readFileSync(file, "utf8").split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
const fresh = lines.find((l) => l.stage === "memory-fresh");
const end = lines.find((l) => l.stage === "memory-end");
if (!fresh || !end) {
  console.log("the run did not finish:", JSON.stringify(lines.slice(-3)));
  process.exit(1);
}
const mib = (kb) => (kb / 1024).toFixed(0);
const each = (p) => p.processes.map((x) => `${x.name} ${mib(x.pssKb)}`).join(", ");
for (const r of lines.filter((l) => l.stage === "memory-round")) {
  console.log(`minute ${r.minute.toFixed(1).padStart(5)}, round ${String(r.cycle).padStart(3)}, rings ${String(r.rings).padStart(2)}: ${mib(r.pss.totalKb)} MiB  (${each(r.pss)})`);
}
console.log(`fresh on home:            ${mib(fresh.pss.totalKb)} MiB  (${each(fresh.pss)})`);
console.log(`after ${minutes} min of use:  ${mib(end.pss.totalKb)} MiB  (${each(end.pss)})`);
console.log(`rounds ${end.cycles}, rings ${end.rings}, offline saves ${end.offlineSaves}`);
console.log(`ratio ${(end.pss.totalKb / fresh.pss.totalKb).toFixed(2)}  (target ≤ 1.2)`);
if (fs.existsSync(bareFile)) {
  const bare = {};
  for (const l of fs.readFileSync(bareFile, "utf8").split("\n")) {
    const m = /^MEMORY (\w+) (\d+) (.*)$/.exec(l);
    if (m) bare[m[1]] = { total: Number(m[2]), each: m[3].split(",").map((kv) => kv.split("=")).map(([k, v]) => `${k} ${mib(Number(v))}`).join(", ") };
  }
  if (bare.fresh && bare.end) {
    console.log(`bare window, fresh:       ${mib(bare.fresh.total)} MiB  (${bare.fresh.each})`);
    console.log(`bare window, after use:   ${mib(bare.end.total)} MiB  (${bare.end.each})`);
    console.log(`bare window ratio ${(bare.end.total / bare.fresh.total).toFixed(2)}`);
  } else {
    console.log("the bare window did not finish");
  }
}
JS
