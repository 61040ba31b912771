#!/usr/bin/env bash
# Memory over an hour of use, run by hand (results in bench/README.md):
#   bench/memory_hour.sh [build folder] [minutes]      (default build/release, 60 minutes)
# The program (its end-to-end build), paired with the example student's day against the fake
# academy over HTTPS, under a virtual display and a private session bus with an unlocked
# throw-away keyring. Its driver (tests/e2e/journey.cpp, phase "memory") takes the total PSS of
# the program and all its descendants on home 15 s after a fresh start, then uses it for the
# given minutes (every screen in turn, thirty test rings answered — ten each of a class, an
# academy call and an alert —, an offline save and deletion every fourth round), goes home,
# rests 15 s and takes the figure again. Target: the end figure within 1.2× the fresh one.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--inner" ]; then
  shift
  app=$1 work=$2
  . tests/e2e/home.sh
  e2e_keyring "$work" "$BENCH_TOKEN" "$BENCH_INSTALL"
  QL_E2E_JOURNEY=memory "$app" >"$work/memory.out" 2>"$work/memory.err" || true
  exit 0
fi

build=${1:-build/release}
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
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$app" "$work"
e2e_academy_stop

node - "$work/memory.out" "$minutes" <<'JS'
const fs = require("fs");
const [file, minutes] = process.argv.slice(2);
const lines = fs.readFileSync(file, "utf8").split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
const fresh = lines.find((l) => l.stage === "memory-fresh");
const end = lines.find((l) => l.stage === "memory-end");
if (!fresh || !end) {
  console.log("the run did not finish:", JSON.stringify(lines.slice(-3)));
  process.exit(1);
}
const mib = (kb) => (kb / 1024).toFixed(0);
const each = (p) => p.processes.map((x) => `${x.name} ${mib(x.pssKb)}`).join(", ");
console.log(`fresh on home:            ${mib(fresh.pss.totalKb)} MiB  (${each(fresh.pss)})`);
console.log(`after ${minutes} min of use:  ${mib(end.pss.totalKb)} MiB  (${each(end.pss)})`);
console.log(`rounds ${end.cycles}, rings ${end.rings}, offline saves ${end.offlineSaves}`);
console.log(`ratio ${(end.pss.totalKb / fresh.pss.totalKb).toFixed(2)}  (target ≤ 1.2)`);
JS
