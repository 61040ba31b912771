#!/usr/bin/env bash
# Whole-program figures, run by hand (results in bench/README.md):
#   bench/startup.sh [build folder] [runs]        (default build/release, 10 runs)
# Under one virtual display and private session bus (with an unlocked throw-away keyring), the
# real program (its end-to-end build: the shipped program plus the idle driver thread) and the
# bare WebKitGTK window (bench/bare_window.c, the same local interface from a custom scheme) are
# started in turn, `runs` times each:
#   start → first painted local page: from just before exec to the page's first contentful
#     paint (the page's own paint timing, on the wall clock); median, best and worst;
#   memory: total PSS of the process and all its descendants (web and network processes),
#     3 s after the first paint; median. BENCH_LATER="60 300" takes it again idle on that
#     screen 60 s and 300 s after the paint (each run then stays that much longer).
# Then the program once more, paired (token in the keyring, the fake academy over HTTPS as its
# host, polling), for the idle figures over 60 s starting 10 s after the first paint: wake-ups
# per second (voluntary + involuntary context switches of every thread, per process) and CPU.
# Last, the stripped size of the program binary (the interface's assets are compiled into it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" = "--inner" ]; then
  shift
  app=$1 bare=$2 work=$3 runs=$4
  . tests/e2e/home.sh
  e2e_keyring "$work" "$BENCH_TOKEN" "$BENCH_INSTALL"
  # tree_pss <pid>: "<total PSS kB> <processes> <anonymous PSS kB> <file-backed PSS kB> <kind=PSS kB,...>"
  # for a process and its descendants. The file-backed share of the engine's libraries depends on
  # how many other processes of the machine map them at that moment; the anonymous part does not.
  tree_pss() {
    local pids=("$1") i=0 total=0 anon=0 file=0 each="" p pss a f kind
    while [ $i -lt ${#pids[@]} ]; do
      for p in $(pgrep -P "${pids[$i]}" 2>/dev/null); do pids+=("$p"); done
      i=$((i + 1))
    done
    for p in "${pids[@]}"; do
      read -r pss a f < <(awk '/^Pss:/ {p = $2} /^Pss_Anon:/ {a = $2} /^Pss_File:/ {f = $2} END {print p + 0, a + 0, f + 0}' \
        "/proc/$p/smaps_rollup" 2>/dev/null || echo "0 0 0")
      kind=$({ tr -d '\0' <"/proc/$p/comm"; } 2>/dev/null || echo "?")
      [ "$p" = "$1" ] && kind=main
      total=$((total + pss)) anon=$((anon + a)) file=$((file + f))
      each="$each${each:+,}$kind=$pss"
    done
    echo "$total ${#pids[@]} $anon $file $each"
  }
  one() {  # one <name> <command...>: prints "<name> <start ms> <pss kB> <processes>"
    local name=$1; shift
    local out=$work/run.out t0 pid painted=
    : >"$out"
    t0=$(date +%s%3N)
    "$@" >"$out" 2>"$work/run.err" &
    pid=$!
    for _ in $(seq 600); do
      painted=$( (sed -nE 's/^FIRST_PAINT ([0-9]+)$/\1/p' "$out"
        grep '"stage":"first-paint"' "$out" | sed -nE 's/.*"at":([0-9]+).*/\1/p' || true) | head -n 1)
      [ -n "$painted" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -z "$painted" ]; then
      echo "$name failed: $(tail -c 300 "$work/run.err" | tr "\n" " ")"
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      return
    fi
    local wait_ms=$((painted + 3000 - $(date +%s%3N)))
    [ $wait_ms -gt 0 ] && sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
    echo "$name $((painted - t0)) $(tree_pss "$pid")"
    # BENCH_LATER: the same figure again, idle on the first screen, that many seconds after the
    # paint (into later.txt: "<name> <seconds> <tree_pss fields>").
    local s
    for s in $later; do
      wait_ms=$((painted + s * 1000 - $(date +%s%3N)))
      [ $wait_ms -gt 0 ] && sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
      echo "$name $s $(tree_pss "$pid")" >>"$work/later.txt"
    done
    wait "$pid" 2>/dev/null || true
  }
  later=${BENCH_LATER:-}
  stay=10
  for s in $later; do stay=$((s + 10)); done
  for i in $(seq "$runs"); do
    # Both stay 10 s after the paint (or after the last BENCH_LATER figure): on a loaded machine
    # the paint may be seen late, and the memory is taken 3 s after it.
    one bare "$bare" "$root/ui" "$stay"
    QL_E2E_JOURNEY=bench QL_E2E_STAY=$stay one app "$app"
  done >"$work/runs.txt"

  counters() {  # <pid>: "<pid> <name> <context switches of all threads> <utime+stime ticks>" per process of the tree
    local pids=("$1") i=0 p
    while [ $i -lt ${#pids[@]} ]; do
      for p in $(pgrep -P "${pids[$i]}" 2>/dev/null); do pids+=("$p"); done
      i=$((i + 1))
    done
    for p in "${pids[@]}"; do
      local cs ticks name
      name=$(tr -d '\0' <"/proc/$p/comm" 2>/dev/null || echo "?")
      cs=$(cat /proc/"$p"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s + 0}')
      ticks=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
      echo "$p $name $cs $ticks"
    done
  }
  idle() {  # idle <name> <command...>: counters 10 s after the first paint, and 60 s later
    local name=$1; shift
    "$@" >"$work/idle-$name.out" 2>/dev/null &
    local pid=$!
    for _ in $(seq 600); do grep -q 'FIRST_PAINT\|"stage":"first-paint"' "$work/idle-$name.out" && break; sleep 0.1; done
    sleep 10
    counters "$pid" >"$work/idle-$name-0.txt"
    grep -H ctxt_switches /proc/"$pid"/task/*/status >"$work/idle-$name-threads-0.txt" 2>/dev/null || true
    sleep 60
    counters "$pid" >"$work/idle-$name-1.txt"
    grep -H ctxt_switches /proc/"$pid"/task/*/status >"$work/idle-$name-threads-1.txt" 2>/dev/null || true
    for t in /proc/"$pid"/task/*; do echo "${t##*/} $(cat "$t/comm" 2>/dev/null)"; done >"$work/idle-$name-names.txt"
    wait "$pid" 2>/dev/null || true
  }
  # BENCH_NO_IDLE=1: the start-up and memory figures only.
  [ -n "${BENCH_NO_IDLE:-}" ] && exit 0
  # The program paired and polling (the academy's feed asks for a poll a minute), on home.
  QL_E2E_JOURNEY=bench QL_E2E_STAY=80 idle app "$app"
  idle bare "$bare" "$root/ui" 80
  exit 0
fi

build=${1:-build/release}
runs=${2:-10}
. tests/e2e/home.sh
cmake --build "$build" --target quillora >/dev/null
app=$(e2e_program "$build" quillora_e2e)
bare=$(e2e_program "$build" bare_window)
academy_bin=$(e2e_program "$build" fake_academy_server)

work=$(mktemp -d)
academy_pid=
cleanup() {
  [ -n "$academy_pid" ] && kill "$academy_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
e2e_bench_academy "$work" "$academy_bin"
e2e_engine_painting
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash ${BENCH_TRACE:+-x} "$0" --inner "$app" "$bare" "$work" "$runs"
e2e_academy_stop

stripped=$work/quillora.stripped
strip --strip-all -o "$stripped" "$build/src/quillora"
node - "$work" "$(stat -c %s "$stripped")" "$(stat -c %s "$build/src/quillora")" "$(du -sb ui | cut -f1)" <<'JS'
const fs = require("fs");
const [work, stripped, unstripped, assets] = process.argv.slice(2);
const rows = fs.readFileSync(`${work}/runs.txt`, "utf8").split("\n").filter(Boolean).map((l) => l.split(" "));
const failed = rows.filter((r) => r[1] === "failed");
const ok = rows.filter((r) => r[1] !== "failed");
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };
// A run whose paint time did not read as a number counts in neither figure.
const of = (name, col) => ok.filter((r) => r[0] === name && Number.isFinite(Number(r[1]))).map((r) => Number(r[col]));
const line = (what, bare, app, unit, target) => {
  const ratio = app / bare;
  console.log(`${what.padEnd(34)} bare ${String(bare).padStart(7)} ${unit}   program ${String(app).padStart(7)} ${unit}   ratio ${ratio.toFixed(2)}  (target ≤ ${target})`);
};
if (failed.length) console.log(`${failed.length} run(s) failed: ${failed.map((r) => r[0]).join(", ")}`);
const bs = of("bare", 1), as = of("app", 1);
console.log(`runs: ${bs.length} bare, ${as.length} program`);
console.log(`start → first paint, each run (ms): bare ${bs.join(" ")} | program ${as.join(" ")}`);
line("start → first painted page, median", median(bs), median(as), "ms", "1.10");
// A process tree read as nothing had already ended: such a run counts in no memory figure.
const measured = (name, col) => ok.filter((r) => r[0] === name && Number(r[2]) > 0).map((r) => Number(r[col]));
const bp = measured("bare", 2).map((k) => Math.round(k / 1024)), ap = measured("app", 2).map((k) => Math.round(k / 1024));
line("total PSS 3 s after first paint", median(bp), median(ap), "MiB", "1.05");
console.log(`processes counted: bare ${median(measured("bare", 3))}, program ${median(measured("app", 3))}`);
console.log(`memory read in ${bp.length} bare and ${ap.length} program runs`);
console.log(`total PSS each run (MiB): bare ${bp.join(" ")} | program ${ap.join(" ")}`);
const mibs = (name, col) => measured(name, col).map((k) => Math.round(k / 1024));
line("  of it anonymous (the processes' own)", median(mibs("bare", 4)), median(mibs("app", 4)), "MiB", "—");
line("  of it file-backed (libraries, shared)", median(mibs("bare", 5)), median(mibs("app", 5)), "MiB", "—");
// Per kind of process (main, web, network), summed over processes of that kind.
const kinds = (name) => ok.filter((r) => r[0] === name && Number(r[2]) > 0 && r[6]).map((r) => {
  const out = {};
  for (const kv of r[6].split(",")) { const [k, v] = kv.split("="); out[k] = (out[k] || 0) + Number(v); }
  return out;
});
const bk = kinds("bare"), ak = kinds("app");
// (/proc names are cut at 15 characters)
for (const k of ["main", "WebKitWebProces", "WebKitNetworkPr"]) {
  const b = bk.map((x) => Math.round((x[k] || 0) / 1024)), a = ak.map((x) => Math.round((x[k] || 0) / 1024));
  if (b.length && a.length) line(`  ${k}`, median(b), median(a), "MiB", "—");
}
if (fs.existsSync(`${work}/later.txt`)) {
  const later = fs.readFileSync(`${work}/later.txt`, "utf8").split("\n").filter(Boolean).map((l) => l.split(" "));
  for (const s of [...new Set(later.map((r) => r[1]))]) {
    const at = (name, col) => later.filter((r) => r[0] === name && r[1] === s && Number(r[2]) > 0)
      .map((r) => Math.round(Number(r[col]) / 1024));
    line(`total PSS ${s} s after first paint`, median(at("bare", 2)), median(at("app", 2)), "MiB", "1.05");
    line(`  of it anonymous`, median(at("bare", 4)), median(at("app", 4)), "MiB", "—");
    console.log(`  each run (MiB): bare ${at("bare", 2).join(" ")} | program ${at("app", 2).join(" ")}; processes: program ${[...new Set(later.filter((r) => r[0] === "app" && r[1] === s).map((r) => r[3]))].join("/")}`);
  }
}
if (process.env.BENCH_NO_IDLE) process.exit(0);
const read = (f) => Object.fromEntries(fs.readFileSync(`${work}/${f}`, "utf8").split("\n").filter(Boolean)
  .map((l) => l.split(" ")).map(([pid, name, cs, ticks]) => [pid, { name, cs: Number(cs), ticks: Number(ticks) }]));
for (const who of ["app", "bare"]) {
  const a = read(`idle-${who}-0.txt`), b = read(`idle-${who}-1.txt`);
  console.log(`idle over 60 s, ${who === "app" ? "the program, paired and polling, on home" : "the bare window"}:`);
  let total = 0;
  for (const pid of Object.keys(b)) {
    if (!a[pid]) continue;
    // A thread that ended takes its count with it: such a process reads as nothing here.
    const wake = Math.max(0, (b[pid].cs - a[pid].cs) / 60), cpu = (b[pid].ticks - a[pid].ticks) / 100 / 60 * 100;
    total += wake;
    console.log(`  ${b[pid].name.padEnd(22)} ${wake.toFixed(2).padStart(9)} wake-ups/s   CPU ${cpu.toFixed(2)} %`);
  }
  console.log(`  all processes          ${total.toFixed(2).padStart(9)} wake-ups/s${who === "app" ? "   (target ≤ 1.1)" : ""}`);
}
// The busiest threads of each main process: where the wake-ups come from.
for (const who of ["app", "bare"]) {
  const per = (f) => {
    const out = {};
    for (const l of fs.readFileSync(`${work}/${f}`, "utf8").split("\n").filter(Boolean)) {
      const m = /task\/(\d+)\/status:(\w+):\s+(\d+)/.exec(l);
      if (m) out[m[1]] = (out[m[1]] || 0) + Number(m[3]);
    }
    return out;
  };
  const a = per(`idle-${who}-threads-0.txt`), b = per(`idle-${who}-threads-1.txt`);
  const names = Object.fromEntries(fs.readFileSync(`${work}/idle-${who}-names.txt`, "utf8").split("\n").filter(Boolean)
    .map((l) => [l.split(" ")[0], l.slice(l.indexOf(" ") + 1)]));
  const rows = Object.keys(b).filter((t) => a[t] !== undefined).map((t) => [names[t] || t, (b[t] - a[t]) / 60])
    .sort((x, y) => y[1] - x[1]).slice(0, 6);
  console.log(`  ${who} main process, busiest threads: ${rows.map(([n, w]) => `${n} ${w.toFixed(1)}/s`).join(", ")}`);
  if (who === "app") {
    // The threads the program starts itself are named ql-* (the e2e build's driver thread is not).
    const own = Object.keys(b).filter((t) => a[t] !== undefined && (names[t] || "").startsWith("ql-"));
    const sum = own.reduce((s, t) => s + (b[t] - a[t]) / 60, 0);
    console.log(`  app main process, its own threads (all switches): ${sum.toFixed(2)}/s (target ≤ 1.1): ` +
      own.map((t) => `${names[t]} ${((b[t] - a[t]) / 60).toFixed(2)}/s`).join(", "));
  }
}
const idle = fs.readFileSync(`${work}/idle-app.out`, "utf8").split("\n").find((l) => l.includes('"stage":"idle-page"'));
if (idle) console.log(`  the page while idle: ${JSON.stringify(JSON.parse(idle.slice(4)).page)}`);
console.log(`binary: ${(stripped / 1048576).toFixed(2)} MiB stripped (${(unstripped / 1048576).toFixed(2)} MiB as built), ` +
  `interface assets compiled in: ${(assets / 1048576).toFixed(2)} MiB of files in ui/`);
JS
