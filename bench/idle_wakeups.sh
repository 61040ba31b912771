#!/usr/bin/env bash
# Idle cost of the running program: wake-ups per second and memory, under Xvfb.
#   bench/idle_wakeups.sh [build folder] [seconds per sample] [hidden|shown]
# Starts the real program (src/quillora) paired, with a cached feed holding one ringing class,
# and samples twice: first while no ring is near, from 90 s after the start (the start-up's own
# work is done by then: the interface's first commands, the scheduler's first save of its
# memory) for the given seconds, ending before the page process the ring window will start in
# is made ready (the scheduler's head start, kCardHeadStartSeconds in src/server/scheduler.h),
# then while that process is kept ready and the ring has not come yet, for at most 60 s. Each
# figure is divided by the time measured between its two reads (reading every thread of the
# helpers takes seconds on a loaded machine); a sample that did not fit its window (a slow
# machine ran it late) says so and the script fails. The program starts as it does at login (--hidden: the main window exists but is not
# shown), or with its main window shown on home ("shown"). Wake-ups are context switches
# (voluntary and not) of every thread, counted from /proc, for the program and for its WebKit
# helper processes apart, and for each of the program's threads by name; memory is the
# proportional set size (shared pages split between the processes that map them). Without a
# network the academy host is not reached; the poller then waits between attempts, as it
# would offline.
# BENCH_ONLINE=1: the same against the fake academy over HTTPS: the same feed, a poll a minute.
# The fake academy stamps its clock (server_time) into every answer, so every poll brings a new
# feed, never "not modified", and the program saves it each time. The end-to-end build of
# the program is used (it is the one that can be pointed at the fake academy); its driver thread
# is not one of the program's ql-* threads. The class is then put 700 s after the sample, so the
# poller keeps the academy's pace throughout, and there is no second sample.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# How long before a class the program makes the ring's page process ready: read from the source.
head_start=$(sed -nE 's/.*kCardHeadStartSeconds = ([0-9]+);.*/\1/p' src/server/scheduler.h)
[ -n "$head_start" ] || { echo "kCardHeadStartSeconds not found in src/server/scheduler.h"; exit 1; }
# The class starts this many seconds after the program, for samples of the given length: the
# first sample ends 30 s before the ready page process is made (the reads take time), and the
# second has the time between that process and the ring.
class_at() { if [ -n "${BENCH_ONLINE:-}" ]; then echo $((90 + $1 + 700)); else echo $((90 + $1 + 30 + head_start)); fi; }

if [ "${1:-}" = "--inner" ]; then
  bin=$2 work=$3 secs=$4 t0=$5 shown=$6 head_start=$7
  printf 'idle-throw-away' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  printf '%s' "$QL_IDLE_TOKEN" | secret-tool store --label="Quillora Desktop" service "Quillora Desktop" \
    account "device-token:$QL_IDLE_INSTALL" || echo "the token could not be stored"
  if [ "$shown" = shown ]; then
    "$bin" >"$work/app.log" 2>"$work/app.err" &
  else
    "$bin" --hidden >"$work/app.log" 2>"$work/app.err" &
  fi
  app=$!
  counts() {  # "<tid> <context switches> <name> <voluntary ones>" for every thread of the given processes
    for pid in "$@"; do
      for f in /proc/"$pid"/task/*/status; do
        local d; d=$(dirname "$f")
        awk -v t="$(basename "$d")" -v c="$(tr -c 'A-Za-z0-9_:.\n-' '_' <"$d/comm" 2>/dev/null)" \
          '/ctxt_switches/ { s += $2 } /^voluntary_ctxt_switches/ { v = $2 } END { print t, s + 0, c, v + 0 }' \
          "$f" 2>/dev/null || true
      done
    done
  }
  delta() {  # switches between two counts files, thread by thread (threads that ended are lost)
    awk 'NR == FNR { before[$1] = $2; next } { d += $2 - ($1 in before ? before[$1] : 0) } END { print d + 0 }' "$1" "$2"
  }
  helpers() { pgrep -P "$app" -d ' ' || true; }
  pss_mib() {  # proportional set size: shared library pages split between their users
    local s=0 n
    for pid in "$@"; do
      n=$(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0)
      s=$((s + ${n:-0}))
    done
    echo $((s / 1024))
  }
  now() { date +%s.%N; }
  # Each read takes its time (seconds for the helpers' many threads on a loaded machine): it is
  # dated by its middle, and a figure is divided by the time between the middles of its two reads.
  read_at() {  # read_at <file> <pids...>: the counts into the file; prints the read's middle
    local out=$1 a b; shift
    a=$(now); counts "$@" >"$out"; b=$(now)
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", (a + b) / 2 }'
  }
  sample() {  # sample <label> <seconds> <must end by (epoch seconds)>
    local kids secs=$2 ta0 tk0 ta1 tk1 end; kids=$(helpers)
    ta0=$(read_at "$work/a0" "$app"); tk0=$(read_at "$work/k0" $kids)
    sleep "$secs"
    ta1=$(read_at "$work/a1" "$app"); tk1=$(read_at "$work/k1" $kids)
    end=$(now)
    awk -v l="$1" -v a="$(delta "$work/a0" "$work/a1")" -v k="$(delta "$work/k0" "$work/k1")" \
      -v sa="$(awk -v x="$ta0" -v y="$ta1" 'BEGIN { print y - x }')" -v sk="$(awk -v x="$tk0" -v y="$tk1" 'BEGIN { print y - x }')" \
      -v am="$(pss_mib "$app")" -v n="$(echo "$kids" | wc -w)" -v km="$(pss_mib $kids)" 'BEGIN {
        printf "%s: program %.2f wake-ups/s (%d MiB)   WebKit helpers (%d processes) %.2f wake-ups/s (%d MiB)   [%.1f s, %.1f s between reads]\n",
          l, a / sa, am, n, k / sk, km, sa, sk }'
    if awk -v e="$end" -v by="$3" 'BEGIN { exit !(e > by) }'; then
      echo "    NOT VALID: this sample ended $(awk -v e="$end" -v by="$3" 'BEGIN { printf "%.0f", e - by }') s after its window closed (a loaded machine); run it again"
      invalid=1
    fi
    local s
    s=$(awk -v x="$ta0" -v y="$ta1" 'BEGIN { print y - x }')
    # Every thread of the program that woke, by name: the threads it starts itself are named
    # ql-*; the main thread (GTK's loop, shared with the toolkit and the engine) keeps the
    # program's name; the rest are the libraries' own.
    # Voluntary switches are the thread's own sleeps ending; the others are preemptions, which
    # grow with the machine's load.
    awk -v s="$s" -v main="$app" 'NR == FNR { before[$1] = $2; vbefore[$1] = $4; next } {
        n = ($1 == main ? "main-thread:" $3 : $3)
        t = $2 - ($1 in before ? before[$1] : 0); v = $4 - ($1 in vbefore ? vbefore[$1] : 0)
        d[n] += t; dv[n] += v
        if ($3 ~ /^ql-/) { own += t; ownv += v } }
      END { for (n in d) if (d[n] > 0) printf "%.2f %.2f %s\n", d[n] / s, dv[n] / s, n
            printf "%.2f %.2f %s\n", own / s, ownv / s, "all-ql-threads" }' "$work/a0" "$work/a1" |
      sort -rn | awk '{ printf "    %5s/s (%s/s voluntary) %s\n", $1, $2, $3 }'
  }
  wait_until() { while [ "$(date +%s)" -lt "$1" ]; do sleep 1; done; }
  invalid=0
  ring=$((t0 + $(class_at "$secs")))
  # The near sample starts 10 s after the ready page process is made and ends 10 s before the ring.
  near=$((head_start - 20 < 60 ? head_start - 20 : 60))
  near=$((secs < near ? secs : near))
  if [ "$(date +%s)" -gt $((t0 + 90)) ]; then
    echo "NOT VALID: the program's start-up took past the first sample's start; run it again"
    invalid=1
  fi
  wait_until $((t0 + 90)); sample "no ring near     " "$secs" "$([ -n "${BENCH_ONLINE:-}" ] && echo $((ring - 60)) || echo $((ring - head_start)))"
  if [ -z "${BENCH_ONLINE:-}" ]; then
    if [ "$(date +%s)" -gt $((ring - head_start + 10)) ]; then
      echo "NOT VALID: the first sample ran past the start of the second; run it again"
      invalid=1
    fi
    # The ready page process is kept from here on, and the ring has not come.
    wait_until $((ring - head_start + 10)); sample "a class ring near" "$near" "$ring"
  fi
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  exit "$invalid"
fi

build=${1:-build/release}
secs=${2:-60}
shown=${3:-hidden}
. tests/e2e/home.sh
if [ -n "${BENCH_ONLINE:-}" ]; then
  bin=$(e2e_program "$build" quillora_e2e)
  academy_bin=$(e2e_program "$build" fake_academy_server)
  [ -n "$bin" ] && [ -n "$academy_bin" ] || { echo "no end-to-end build in $build"; exit 1; }
else
  bin=$(find "$build" -type f -name quillora -perm -u+x -path '*src/quillora' | head -n 1)
  [ -n "$bin" ] || { echo "no program in $build"; exit 1; }
  bin=$(realpath "$bin")
fi
work=$(mktemp -d)
academy_pid=
trap '[ -n "$academy_pid" ] && kill "$academy_pid" 2>/dev/null; rm -rf "$work"' EXIT
e2e_home "$work"
mkdir -p "$work/data/com.quillora.desktop"
install_id="lin-idleAAAAAAAAAAAAAAAAAAAAAAAA"
t0=$(date +%s)
node - "$work" "$install_id" "$t0" "$(class_at "$secs")" "${BENCH_ONLINE:-}" <<'JS'
const fs = require("fs");
const [work, installId, t0, classAt, online] = process.argv.slice(2);
const feed = JSON.parse(fs.readFileSync("ui/fixtures/student.json", "utf8"));
delete feed._example;
const iso = (ms) => new Date(ms).toISOString();
const start = (Number(t0) + Number(classAt)) * 1000;
feed.server_time = iso(Date.now());
feed.sessions = [{ key: "idle-1", class_id: 1, session_id: 1, title: "Class 1", starts_at: iso(start),
  ends_at: iso(start + 45 * 60000), status: "scheduled", teacher: "Idle Test (example)", child: null,
  action: "join", ring: true, open_path: "/classroom/1", join_path: "/classroom/1" }];
feed.alerts = [];
feed.call = null;
if (online) {
  feed.next_poll_seconds = 60;
  fs.mkdirSync(`${work}/academy`, { recursive: true });
  fs.writeFileSync(`${work}/academy/feed.json`, JSON.stringify(feed));
}
const dir = `${work}/data/com.quillora.desktop`;
fs.writeFileSync(`${dir}/install.json`, JSON.stringify({ installId, paired: true, deviceName: "Linux PC (idle)",
  academyName: "Noorbagh Learning Academy (example)", pairedAt: iso(Date.now() - 86400000) }, null, 2));
fs.writeFileSync(`${dir}/feed-cache.json`, JSON.stringify({ feed, offsetMs: 0, lastSync: iso(Date.now()) }, null, 2));
fs.writeFileSync(`${dir}/settings.json`, JSON.stringify({ onboardingDone: true }, null, 2));
JS
# "shown" measures home: the device check is done, as for a returning user.
e2e_device_checked "$work" ui/fixtures/student.json
export QL_IDLE_TOKEN="qld_idle-token-0123456789abcdef" QL_IDLE_INSTALL=$install_id
if [ -n "${BENCH_ONLINE:-}" ]; then
  e2e_academy "$work/academy" "$academy_bin" --tls --certs "$work/academy" --token "$QL_IDLE_TOKEN" \
    --feed "$work/academy/feed.json"
  export QL_E2E_DIR=$work QL_E2E_APP_HOST="127.0.0.1:$academy_port" QL_E2E_CERTS=$work/academy \
    QL_E2E_JOURNEY=bench QL_E2E_STAY=$((90 + secs + 60))
fi
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$bin" "$work" "$secs" "$t0" "$shown" "$head_start" 2>/dev/null
