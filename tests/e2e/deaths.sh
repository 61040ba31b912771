#!/usr/bin/env bash
# Web page processes dying under the real program, on a virtual display with a private session
# bus: tests/e2e/deaths.sh <build folder>
# A paired computer whose day holds two ringing classes, the first near enough that a spare
# page process is kept for its card, the second hours away; the driver moves each to start a few
# seconds after it is ready for its ring (as the academy moving a class would), so no stage
# depends on how long a loaded machine took over the ones before. The driver
# (tests/e2e/deaths.cpp) finds the processes WebKit runs for the program by their parent and
# name and kills each kind with SIGKILL, as the out-of-memory killer would: the spare kept for
# the next card, the main window's page, the first class's card twice, the side window's page,
# the network process (just as the second class's card, built ahead, begins to load its page,
# whose process is held still across the kill). After each the program must still run and show
# something: a new spare, the interface loaded again, the card shown again and then ended as a
# missed ring (the academy receives "missed"), a short page in the side window, and the second
# class still rings.
# Screenshots: artifacts/screenshots/e2e-deaths-<stage>.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if [ "${1:-}" = "--inner" ]; then
  shift
  bin=$1 work=$2
  . tests/e2e/home.sh
  e2e_keyring "$work" "$QL_E2E_TOKEN" "$QL_E2E_INSTALL"
  "$bin" >"$work/deaths.log" 2>"$work/deaths.err" &
  app=$!
  mkdir -p "$root/artifacts/screenshots"
  # The screenshots the driver asks for, until the program ends (or the longest wait has passed).
  shots_until_end() {
    kill -0 "$app" 2>/dev/null || return 0
    for ask in "$work"/shot-*; do
      [ -e "$ask" ] || continue
      name=${ask##*/shot-}
      sleep 1.5  # let the windows finish painting
      import -window root "$root/artifacts/screenshots/e2e-deaths-$name.png" 2>/dev/null || echo "screenshot failed (ignored)"
      rm -f "$ask"
      touch "$work/$name-shot-done"
    done
    return 1
  }
  e2e_wait "the program to end" shots_until_end || kill -9 "$app" 2>/dev/null || true
  set +e
  wait "$app"
  echo "$?" >"$work/deaths.code"
  exit 0
fi

build=${1:?usage: tests/e2e/deaths.sh <build folder>}
. tests/e2e/home.sh
e2e_start "$build"
mkdir -p "$work/data/com.quillora.desktop"

install_id="lin-e2edeathsAAAAAAAAAAAAAAAAAA"
token="qld_e2e-deaths-token-0123456789abcdef"
node - "$work" "$install_id" <<'JS'
const fs = require("fs");
const [work, installId] = process.argv.slice(2);
const feed = JSON.parse(fs.readFileSync("ui/fixtures/student.json", "utf8"));
delete feed._example;
const iso = (ms) => new Date(ms).toISOString();
const starts = [Date.now() + 100000, Date.now() + 2 * 3600000].map((ms) => Math.ceil(ms / 1000) * 1000);
feed.server_time = iso(Date.now());
feed.next_poll_seconds = 60;
feed.sessions = [0, 1].map((i) => ({
  key: `c90${i}-e2e`, class_id: 900 + i, session_id: 9900 + i, title: `Class ${i + 1}`,
  starts_at: iso(starts[i]), ends_at: iso(starts[i] + 45 * 60000), status: "scheduled",
  teacher: "Deaths Test (example)", child: null, action: "join", ring: true,
  open_path: `/classroom/${900 + i}`, join_path: `/classroom/${900 + i}`,
}));
feed.alerts = [];
feed.call = null;
fs.writeFileSync(`${work}/feed.json`, JSON.stringify(feed));
const dir = `${work}/data/com.quillora.desktop`;
fs.writeFileSync(`${dir}/install.json`, JSON.stringify({ installId, paired: true, deviceName: "Linux PC (e2e)",
  academyName: "Noorbagh Learning Academy (example)", pairedAt: iso(Date.now() - 86400000) }, null, 2));
fs.writeFileSync(`${dir}/feed-cache.json`, JSON.stringify({ feed, offsetMs: 0, lastSync: iso(Date.now()) }, null, 2));
fs.writeFileSync(`${dir}/settings.json`, JSON.stringify({ onboardingDone: true, lang: "en",
  quiet: { enabled: false, start: "22:00", end: "07:00" } }, null, 2));
JS
# Home behind the cards, as for a returning user: the device check is done.
e2e_device_checked "$work" "$work/feed.json"

mkdir -p "$work/academy"
e2e_academy "$work/academy" "$academy_bin" --token "$token" --feed "$work/feed.json" --log "$work/academy.log"
academy="http://127.0.0.1:$academy_port"

export QL_E2E_DIR=$work QL_E2E_SERVER=$academy QL_E2E_DEATHS=1 QL_E2E_TOKEN=$token QL_E2E_INSTALL=$install_id
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$bin" "$work"
e2e_academy_stop

node - "$work" <<'JS'
const fs = require("fs");
const [work] = process.argv.slice(2);
const read = (f) => (fs.existsSync(`${work}/${f}`) ? fs.readFileSync(`${work}/${f}`, "utf8") : "");
const lines = read("deaths.log").split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
const at = (stage) => lines.find((l) => l.stage === stage) || {};
const failures = [];
const check = (ok, what, detail) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(`${what}: ${JSON.stringify(detail)}`);
};
const spare = at("spare");
check(spare.killed > 0 && spare.gone && spare.alive && spare.respawned > 0,
  "the spare page process killed: the program runs on and starts a new spare", spare);
const main = at("main");
check(main.killed > 0 && main.reloaded && /^ql-app:\/\/localhost\/index\.html/.test((main.report || {}).href || ""),
  "the main window's page process killed: the interface is loaded again", main);
const again = at("card-again");
check(again.first && /Class 1/.test(again.first.title) && again.first.playing === true,
  "class 1 rings", again);
check(again.killed > 0 && again.again && /Class 1/.test(again.again.title) && again.again.playing === true &&
  again.generations && again.generations[1] > again.generations[0],
  "its card's process killed: the card is shown again in a new process and rings", again);
const ended = at("card-ended");
check(ended.killed > 0 && ended.windowGone === true && ended.ringHeld === false,
  "killed again: the card is gone and the ring is over, not held", ended);
const acks = read("academy.log").split("\n").filter(Boolean).map((l) => JSON.parse(l))
  .filter((r) => r.method === "POST" && r.path === "/desktop/v1/ack")
  .map((r) => { try { return JSON.parse(r.body); } catch { return {}; } }).flatMap((b) => b.items || []);
check(acks.some((i) => i.kind === "ring" && i.key === "c900-e2e" && i.event === "missed"),
  "the academy is told class 1 was missed", acks);
const side = at("side");
check(side.killed > 0 && side.url === "about:blank", "the side window's page process killed: a short page in its place", side);
const network = at("network");
check(network.killed > 0 && network.heldStill > 0 && network.reloaded === true,
  "the network process killed as class 2's card begins to load: the interface still loads", network);
const after = (at("ring-after").report) || {};
check(/Class 2/.test(after.title || "") && after.playing === true, "after all that, class 2 still rings", after);
check(!lines.some((l) => l.error), "no stage failed", lines.filter((l) => l.error));
check(!lines.some((l) => l.stage === "gave-up"), "no wait of the driver gave up", lines.filter((l) => l.stage === "gave-up"));
check(read("deaths.code").trim() === "0", "the program ends with code 0", read("deaths.code") + read("deaths.err").slice(-2000));
if (failures.length) {
  console.log("\nstdout:\n" + read("deaths.log"));
  console.log("stderr (tail):\n" + read("deaths.err").slice(-3000));
  process.exit(1);
}
JS
