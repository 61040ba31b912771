#!/usr/bin/env bash
# Fault runs of the real program, bounded in time and on the loopback only:
#   tests/e2e/faults.sh <build folder>
# 1. Soak: a paired program whose academy (the fake server over HTTPS) answers the feed and the
#    token rotation from a cycle of faults — 500/502/503, 429 with Retry-After, 304, time-outs
#    before the head and inside the body, truncated and invalid JSON, an HTML page, a rotation
#    that fails in four ways — while the driver asks for a poll every 10.5 s. The program must
#    keep answering, feed-cache.json must read at every sample, the main process's memory must
#    grow less than 5 % from the end of the warm-up to the end, and no crash record may appear.
#    QL_SOAK_SECONDS sets the length (default 60; the full run is QL_SOAK_SECONDS=600).
# 2. kill -9 at random moments during at least 500 save cycles of every data file (the
#    program's own state code in tests/e2e/save_loop.cpp), then 120 runs that kill themselves
#    inside a save (at a random write, after a random part of its bytes, or at a rename): after
#    every kill every data file still exists and reads with its strict reader.
# 3. No session bus at all (so no Secret Service), no notification service, no tray host: the
#    program starts, shows its interface, says in its log what is missing and does not hang.
# Then the device-token check over everything the soak left.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
soak_seconds=${QL_SOAK_SECONDS:-60}

if [ "${1:-}" = "--inner" ]; then
  shift
  bin=$1 work=$2
  . tests/e2e/home.sh
  e2e_keyring "$work/t" "$QL_FAULT_TOKEN" "$QL_FAULT_INSTALL"
  QL_E2E_JOURNEY=soak "$bin" >"$work/soak.log" 2>"$work/soak.err" &
  app=$!
  echo "$app" >"$work/t/soak.pid"
  # A program that hangs is ended (the soak's length and the longest wait after it); its exit
  # code then tells.
  # (It holds no end of the academy's input: the academy ends as soon as this run is over.)
  ( exec 9>&-; sleep $((soak_seconds + $(e2e_patience))); kill -9 "$app" 2>/dev/null ) &
  watchdog=$!
  set +e
  wait "$app"
  echo "$?" >"$work/t/soak.code"
  pkill -P "$watchdog" sleep 2>/dev/null
  kill "$watchdog" 2>/dev/null
  exit 0
fi

build=${1:?usage: tests/e2e/faults.sh <build folder>}
. tests/e2e/home.sh
. tests/e2e/secrets.sh
e2e_start "$build" quillora_save_loop
save_bin=$quillora_save_loop
sampler=
e2e_at_exit='[ -n "$sampler" ] && kill "$sampler" 2>/dev/null || true'
mkdir -p "$work/t" "$work/academy" "$work/data/com.quillora.desktop" "$root/artifacts/screenshots"
rc=0

install_id="lin-faultsoakAAAAAAAAAAAAAAAAAA"
token="qld_fault-soak-token-0123456789abcdef"
rotated="qld_rotated-in-the-soak-0123456789abcdef"
printf '%s\n%s\n' "$token" "$rotated" >"$work/academy/extra-tokens"
# A paired computer with its day cached, and the academy's cycle of answers.
e2e_paired "$work" "$install_id" "Fault Academy (example)" "$work/academy/feed.json"
node - "$work" "$rotated" <<'JS'
const fs = require("fs");
const [work, rotated] = process.argv.slice(2);
const feed = JSON.parse(fs.readFileSync(`${work}/academy/feed.json`, "utf8"));
const text = JSON.stringify(Object.assign({}, feed, { rotate: true }));
const json = (status, body, extra = {}) => Object.assign({ status, body }, extra);
const cycle = {
  "GET /desktop/v1": [
    json(500, '{"error":"boom"}'),
    json(429, '{"code":"rate_limited"}', { headers: { "Retry-After": "20" } }),
    json(200, text, { headers: { ETag: '"soak-1"' } }),
    json(304, ""),
    json(200, text.slice(0, Math.floor(text.length / 2))),
    json(503, "<html><body>maintenance</body></html>", { type: "text/html" }),
    json(200, '{"v":1,,"sessions":[}'),
    json(200, text, { delay_ms: 5000 }),
    json(200, text, { headers: { ETag: '"soak-2"' } }),
    json(502, ""),
    json(200, text, { body_delay_ms: 5000 }),
    json(200, "<!doctype html><title>Sign in to the Wi-Fi</title>", { type: "text/html" }),
  ],
  "POST /desktop/v1/rotate": [
    json(500, '{"error":"rotation failed"}'),
    json(200, '{"token":'),
    json(200, '{"token":"no-prefix-token"}'),
    json(200, JSON.stringify({ token: rotated })),
    json(200, "{}", { delay_ms: 5000 }),
  ],
};
fs.writeFileSync(`${work}/academy/cycle.json`, JSON.stringify(cycle));
JS

e2e_academy "$work/academy" "$academy_bin" --tls --certs "$work/academy" --log "$work/academy/requests.log" \
  --tokens "$work/academy/tokens" --cycle "$work/academy/cycle.json" --token "$token"
port=$academy_port

echo "-- soak: ${soak_seconds}s of faults from the academy"
# Samples once a second: the main process's resident memory, and whether feed-cache.json reads.
node - "$work" >"$work/t/samples.log" 2>&1 <<'JS' &
const fs = require("fs");
const work = process.argv[2];
const cache = `${work}/data/com.quillora.desktop/feed-cache.json`;
const tick = () => {
  let pid = 0;
  try { pid = Number(fs.readFileSync(`${work}/t/soak.pid`, "utf8")); } catch {}
  let rss = null;
  if (pid) {
    try { rss = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]); } catch {}
  }
  let readable = true, why = "";
  try { JSON.parse(fs.readFileSync(cache, "utf8")); } catch (e) { readable = false; why = String(e.message).slice(0, 120); }
  console.log(JSON.stringify({ at: Date.now(), rss, readable, why }));
};
setInterval(tick, 1000);
JS
sampler=$!
# AddressSanitizer keeps freed memory in quarantine (256 MB by default), which would read as
# growth; a small quarantine leaves the program's own memory to measure.
export ASAN_OPTIONS="quarantine_size_mb=8${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export QL_E2E_DIR=$work QL_E2E_APP_HOST="127.0.0.1:$port" QL_E2E_CERTS=$work/academy QL_E2E_SOAK_SECONDS=$soak_seconds \
  QL_E2E_REQUEST_TIMEOUT_MS=3000 QL_FAULT_TOKEN=$token QL_FAULT_INSTALL=$install_id
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$bin" "$work"
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
sampler=
e2e_academy_stop

node - "$work" "$soak_seconds" <<'JS' || rc=1
const fs = require("fs");
const [work, seconds] = process.argv.slice(2);
const read = (f) => (fs.existsSync(`${work}/${f}`) ? fs.readFileSync(`${work}/${f}`, "utf8") : "");
const lines = read("soak.log").split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
const failures = [];
const check = (ok, what, detail) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(`${what}: ${String(JSON.stringify(detail)).slice(0, 1500)}`);
};
const ticks = lines.filter((l) => l.stage === "soak-tick");
const done = lines.find((l) => l.stage === "soak-done") || {};
check(ticks.length >= Math.floor(Number(seconds) / 11) && done.answered === done.ticks,
  `the program answered all ${done.ticks} refreshes`, { done, last: ticks.slice(-3) });
check(ticks.every((t) => t.state && t.state.paired === true), "it stays paired through every fault", ticks.map((t) => t.state));
const requests = read("academy/requests.log").split("\n").filter(Boolean).map((l) => JSON.parse(l));
const polls = requests.filter((r) => r.method === "GET" && r.path === "/desktop/v1").length;
const rotations = requests.filter((r) => r.path === "/desktop/v1/rotate").length;
console.log(`     ${polls} polls, ${rotations} rotation requests`);
check(polls >= Math.min(12, Math.floor(Number(seconds) / 11)), "the faults reached the program", { polls });
const samples = read("t/samples.log").split("\n").filter(Boolean).map((l) => JSON.parse(l)).filter((s) => s.rss);
check(samples.length > 10 && samples.every((s) => s.readable), "feed-cache.json read at every sample", samples.filter((s) => !s.readable).slice(0, 3));
// Warm-up: the first quarter (at least 25 s) — the web view and the caches settle.
const t0 = samples.length ? samples[0].at : 0;
const warm = Math.max(25000, (Number(seconds) * 1000) / 4);
const after = samples.filter((s) => s.at - t0 >= warm);
const mean = (xs) => xs.reduce((a, s) => a + s.rss, 0) / Math.max(1, xs.length);
const start = mean(after.slice(0, 5)), end = mean(after.slice(-5));
const growth = start ? (end - start) / start : 1;
console.log(`     resident memory ${Math.round(start / 1024)} MiB after the warm-up, ${Math.round(end / 1024)} MiB at the end`);
check(after.length >= 10 && growth < 0.05, `memory grew ${(growth * 100).toFixed(1)} % (under 5 %)`, { start, end });
check(!fs.existsSync(`${work}/state/com.quillora.desktop/logs/last-crash.json`), "no crash record", read("state/com.quillora.desktop/logs/last-crash.json"));
const log = read("state/com.quillora.desktop/logs/quillora.log");
// The eighth answer of the cycle is the first time-out.
if (polls >= 8) check(/ WARN +net: offline: timeout/i.test(log), "the time-out is in the log as a network warning", log.slice(-1500));
check(/ WARN +feed: bad feed body/.test(log) || polls < 5, "a broken feed body is in the log as a warning", log.slice(-1500));
check(!lines.some((l) => l.stage === "gave-up"), "no wait of the driver gave up", lines.filter((l) => l.stage === "gave-up"));
check(read("t/soak.code").trim() === "0", "the program ends with code 0", read("t/soak.code") + read("soak.err").slice(-2000));
if (failures.length) {
  console.log("\nstdout (tail):\n" + read("soak.log").slice(-4000));
  console.log("stderr (tail):\n" + read("soak.err").slice(-3000));
  console.log("log (tail):\n" + log.slice(-3000));
  process.exit(1);
}
JS
secrets_check "$work" "$work/academy" "$work/t" || rc=1

echo "-- kill -9 during save cycles"
saves=$work/saves
mkdir -p "$saves"
# One whole cycle first: from then on every data file exists, and must go on existing.
if ! "$save_bin" "$saves" ui/fixtures/student.json 1 >/dev/null 2>"$work/t/save.err" || ! "$save_bin" --check "$saves" >"$work/t/check" 2>&1; then
  echo "FAIL the first save cycle: $(cat "$work/t/check" "$work/t/save.err" | tail -n 5)"
  rc=1
fi
total=0 kills=0 bad=0 midwrite=0
while [ "$total" -lt 500 ] || [ "$kills" -lt 25 ]; do
  touch "$work/t/run-start"
  "$save_bin" "$saves" ui/fixtures/student.json 1000000 >"$work/t/cycles" 2>"$work/t/save.err" &
  pid=$!
  # A random moment 20–150 ms into the saving (a sanitizer build takes a while to start).
  e2e_wait -p "$pid" -s 0.05 "the save loop's first cycle" test -s "$work/t/cycles" || true
  sleep "0.$(printf '%03d' $((20 + RANDOM % 130)))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kills=$((kills + 1))
  # A temporary file left behind: this kill landed inside a write.
  if find "$saves" -name '*.tmp' -newer "$work/t/run-start" | grep -q .; then midwrite=$((midwrite + 1)); fi
  n=$(tail -n 1 "$work/t/cycles" 2>/dev/null || true)
  total=$((total + ${n:-0}))
  if ! "$save_bin" --check "$saves" >"$work/t/check" 2>&1; then
    bad=$((bad + 1))
    echo "FAIL after kill $kills (cycle ${n:-0} of that run):"
    sed 's/^/       /' "$work/t/check"
    [ $bad -ge 3 ] && break
  fi
  [ $kills -ge 2000 ] && break
done
if [ $bad -eq 0 ] && [ "$total" -ge 500 ]; then
  echo "ok   $kills kills during $total save cycles ($midwrite inside a write): every data file still reads"
  ls "$saves" | sed 's/^/       /' | tr '\n' ' '; echo
else
  echo "FAIL $bad broken after $kills kills, $total cycles ($(cat "$work/t/save.err" | tail -n 3))"
  rc=1
fi
# Kills from inside a save: each run dies at its n-th write or rename in the data folder (six
# files, a write and a rename each, so n up to 36 lands anywhere in the first three cycles).
inside=0 bad=0
for _ in $(seq 120); do
  at=$((1 + RANDOM % 36)) seed=$RANDOM$RANDOM
  set +e
  # (The braces keep the shell's own "Killed" line out of the output.)
  { "$save_bin" "$saves" ui/fixtures/student.json 1000 --die-at "$at" "$seed" >/dev/null 2>"$work/t/save.err"; } 2>/dev/null
  code=$?
  set -e
  # 137: the run ended by its own SIGKILL, at that step.
  if [ "$code" -eq 137 ]; then inside=$((inside + 1)); fi
  if ! "$save_bin" --check "$saves" >"$work/t/check" 2>&1; then
    bad=$((bad + 1))
    echo "FAIL after a kill at step $at (seed $seed):"
    sed 's/^/       /' "$work/t/check"
    [ $bad -ge 3 ] && break
  fi
done
if [ $bad -eq 0 ] && [ $inside -eq 120 ]; then
  echo "ok   120 kills inside a save (a write cut short or a rename): every data file exists and reads"
else
  echo "FAIL $bad broken; $inside of 120 runs died inside a save ($(tail -n 3 "$work/t/save.err"))"
  rc=1
fi

echo "-- no session bus, no Secret Service, no notification service, no tray host"
bare=$work/bare
mkdir -p "$bare"
(
  e2e_home "$bare"
  mkdir -p "$bare/data/com.quillora.desktop"
  cp "$work/data/com.quillora.desktop/install.json" "$work/data/com.quillora.desktop/settings.json" "$bare/data/com.quillora.desktop/"
  unset DBUS_SESSION_BUS_ADDRESS
  # A bus address that leads nowhere: nothing may start one behind the program's back.
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$bare/runtime/no-bus-here"
  export QL_E2E_DIR=$bare
  set +e
  start=$(date +%s)
  timeout "$(e2e_patience)" xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    . tests/e2e/home.sh
    "$1" >"$2/bare.log" 2>"$2/bare.err" &
    app=$!
    e2e_wait -p $app "the local page'"'"'s report" grep -q "\"stage\":\"local\"" "$2/bare.log"
    sleep 0.3
    import -window root "$3/artifacts/screenshots/e2e-no-bus.png" 2>/dev/null
    touch "$2/shot-done"
    # A second launch still reaches the running one (lock file and socket instead of the bus).
    timeout "$(e2e_patience)" "$1" --hidden >"$2/bare-second.log" 2>&1
    echo $? >"$2/bare-second.code"
    timeout "$(e2e_patience)" tail --pid=$app -f /dev/null
    wait $app; echo $? >"$2/bare.code"' _ "$bin" "$bare" "$root"
  echo "$(( $(date +%s) - start ))" >"$bare/seconds"
)
node - "$bare" <<'JS' || rc=1
const fs = require("fs");
const work = process.argv[2];
const read = (f) => (fs.existsSync(`${work}/${f}`) ? fs.readFileSync(`${work}/${f}`, "utf8") : "");
const lines = read("bare.log").split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
const failures = [];
const check = (ok, what, detail) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
};
const local = (lines.find((l) => l.stage === "local") || {}).result || {};
let install = {};
try { install = JSON.parse(read("data/com.quillora.desktop/install.json")); } catch {}
// Without the token in memory the interface shows the computer as not connected; the record on
// disk keeps the pairing for the next start with a working credential store.
check(local.hasIpc === true && local.appState && local.appState.ok && local.appState.ok.version === "0.1.7",
  "it starts, shows its interface and answers", local.appState);
check(install.paired === true, "the pairing on disk stays", install);
const log = read("state/com.quillora.desktop/logs/quillora.log");
check(/WARN +app: credential store unavailable/.test(log), "the log says the credential store is unavailable", log);
check(/WARN +app: no tray host/.test(log), "the log says there is no tray host", log);
check(read("bare-second.code").trim() === "0", "a second launch hands over without the bus", read("bare-second.log"));
check(read("bare.code").trim() === "0", `it ends by itself in ${read("seconds").trim()} s, code 0 (no hang)`,
  read("bare.code") + read("bare.err").slice(-1500));
if (failures.length) {
  console.log("stdout:\n" + read("bare.log").slice(-3000) + "\nstderr:\n" + read("bare.err").slice(-3000));
  process.exit(1);
}
JS
exit $rc
