#!/usr/bin/env bash
# End-to-end ring on the real program under a virtual display and a private session bus:
#   tests/e2e/ring.sh <build folder> [count]
# A paired computer (install record, token in a throw-away unlocked keyring) whose cached feed,
# and the fake academy server's feed, hold `count` classes (default 1) starting a few seconds
# apart. For each class the ring window must open at its moment with its sound playing; on the
# last one "Join" is pressed, which must load the class address with the media parameter in the
# main window, and the academy server must have received the ring acknowledgement.
# With QL_RING_TIMES=<file> the delays are written there, one line per ring, in ms from the class
# start: to its own ring window being mapped, to its card's first paint, to both having
# happened, then to the page's navigation start, ring.html received, the document ready and its
# sound seen playing, and last the class start on the driver's monotonic clock (bench/ring_latency.sh
# uses it). With QL_RING_SCREEN=<file> the screen probe (bench/screen_probe.c, built in the same
# build) reads the card's corner from the screen's pixels all through the run, each ring from its
# own start (the planned starts are its marks), and writes what it saw there (on the cores QL_RING_PROBE_CORES names, when set); QL_RING_WM=openbox runs the rings under a window manager; QL_E2E_RING_CLOSE_MS=<ms>
# closes each card that long after it was measured (the last class's stays for "Join"). A screenshot of the ringing card goes to
# artifacts/screenshots/e2e-ring.png (with QL_RING_LANG=ur the card is in Urdu, kept as
# e2e-ring-ur.png).
# With QL_RING_KIND=alert or call the rings are ones that cannot be foreseen: at each moment an
# urgent alert (or an academy call) arrives in the cached feed at a random point within its
# second, as a poll brings it (a call in the feed the academy serves too, so that its next poll
# keeps it), and the feed holds no classes; each ring is measured the same way, and no answer is
# given.
# Every card's corner is read from the screen's pixels while it comes: never an empty box, and its
# sound begins only after the card can be seen. QL_RING_WM=openbox runs the plain rings under a
# window manager.
# With QL_RING_KIND=turns, rings meet another card, under a window manager (openbox) with a
# notification daemon (dunst): a parent's two children's classes start in the same second while
# an academy call rings, and an urgent alert arrives during the call. All three wait for the
# call's card, the alert first in line as it would take a class's card. An emergency announcement
# then comes over the call and is cleared: the call's card stays beside it, read from the screen
# all the while, never an empty box. As each card goes (the
# call declined, the alert dismissed, the first class declined, the second left to time out)
# the next rings, each acknowledged "shown" only once it is up;
# last, a call nobody answers passes its expiry and is told as missed. Screenshots of each step
# go to artifacts/screenshots/e2e-ring-turns-*.png.
# With QL_RING_KIND=ends (openbox and dunst too), the program ends while two classes wait behind a
# call: ended by SIGKILL with the call still in the feed, and the first of them cancelled by the
# academy while the program is down (its cache still holds it as it was), the cancelled class is
# told as cancelled once the academy's first answer is in, never rung nor acknowledged, and the
# other rings at the next start; ended
# by SIGTERM with that class pushed aside by another call and a second class waiting whose time to
# ring is over by the next start, the first rings again and the second is told as missed, once.
# Then a class waits behind a call while the same account signs out and in again: it rings.
# Without QL_RING_KIND (and without QL_RING_TIMES, the benchmark's) the class run is followed by
# the turns run and the ends run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if [ "${1:-}" = "--inner" ]; then
  shift
  bin=$1 work=$2
  . tests/e2e/home.sh
  printf 'e2e-throw-away' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$work/keyring.err" ||
    echo "gnome-keyring-daemon did not start"
  printf '%s' "$QL_E2E_TOKEN" | secret-tool store --label="Quillora Desktop" service "Quillora Desktop" \
    account "device-token:$QL_E2E_INSTALL" || echo "the token could not be stored"
  if [ "$QL_E2E_RING_KIND" = "turns" ] || [ "$QL_E2E_RING_KIND" = "ends" ]; then
    # Cards and notices as a desktop shows them: a window manager, a notification daemon, and a
    # record of every notification the program sends.
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    helpers=$!
    e2e_wait -p "$helpers" "the window manager (openbox)" e2e_window_manager || true
    dunst >"$work/dunst.log" 2>&1 &
    helpers="$helpers $!"
    dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" >"$work/notify.log" 2>&1 &
    helpers="$helpers $!"
    mkdir -p "$root/artifacts/screenshots"
    # The screenshots the driver asks for (shot-<name>.want), answered with <name>.done.
    shots() {
      for want in "$work"/shot-*.want; do
        [ -e "$want" ] || continue
        name=$(basename "$want" .want)
        name=${name#shot-}
        sleep 0.5
        import -window root "$root/artifacts/screenshots/e2e-ring-$QL_E2E_RING_KIND-$name.png" 2>/dev/null ||
          echo "screenshot $name failed (ignored)"
        rm -f "$want"
        touch "$work/$name.done"
      done
    }
    if [ "$QL_E2E_RING_KIND" = "ends" ]; then
      # Ended from outside once the driver says a class waits (ends-<phase>-held).
      for phase in 1 2; do
        signal=KILL
        [ "$phase" = 2 ] && signal=TERM
        QL_E2E_ENDS_PHASE=$phase "$bin" >"$work/ends-$phase.log" 2>"$work/ends-$phase.err" &
        app=$!
        held() { shots; [ -e "$work/ends-$phase-held" ]; }
        e2e_wait -p "$app" -s 0.1 "a class waiting behind a call (start $phase)" held || true
        kill -"$signal" "$app" 2>/dev/null || true
        set +e
        wait "$app"
        echo "$?" >"$work/ends-$phase.code"
        set -e
        # While the program is down the academy cancels one of the waiting classes: the feed it
        # serves changes, the program's cached feed does not.
        if [ "$phase" = 1 ]; then
          node -e '
            const fs = require("fs"); const file = process.argv[1];
            const feed = JSON.parse(fs.readFileSync(file, "utf8"));
            for (const s of feed.sessions) if (s.key === "c903-e2e") s.status = "cancelled";
            fs.writeFileSync(file + ".tmp", JSON.stringify(feed)); fs.renameSync(file + ".tmp", file);' "$work/feed.json"
        fi
      done
      # The next start comes once the second class's time to ring is over.
      over=$(cat "$work/ends-ring-time-over" 2>/dev/null || echo 0)
      ring_time_over() { [ "$(date +%s%3N)" -gt "$over" ]; }
      e2e_wait -s 0.2 "the second class's time to ring to end" ring_time_over || true
      QL_E2E_ENDS_PHASE=3 "$bin" >"$work/ring.log" 2>"$work/ring.err" &
      app=$!
      while kill -0 "$app" 2>/dev/null; do shots; sleep 0.1; done
      set +e
      wait "$app"
      echo "$?" >"$work/ring.code"
      cat "$work/ends-1.log" "$work/ends-2.log" "$work/ring.log" >"$work/all.log"
      cp "$work/state/com.quillora.desktop/logs/quillora.log" "$work/program.log" 2>/dev/null
      for pid in $helpers; do kill "$pid" 2>/dev/null; done
      exit 0
    fi
    "$bin" >"$work/ring.log" 2>"$work/ring.err" &
    app=$!
    # The driver asks for each screenshot (shot-<name>.want) and waits for <name>.done.
    while kill -0 "$app" 2>/dev/null; do
      shots
      sleep 0.1
    done
    set +e
    wait "$app"
    echo "$?" >"$work/ring.code"
    cp "$work/state/com.quillora.desktop/logs/quillora.log" "$work/program.log" 2>/dev/null
    for pid in $helpers; do kill "$pid" 2>/dev/null; done
    exit 0
  fi
  # The plain rings under a window manager when asked (it reparents and places the card's window),
  # and the screen probe reading the card's corner from the screen's own pixels
  # (bench/screen_probe.c) until the program has ended.
  helpers=
  if [ "${QL_RING_WM:-}" = openbox ]; then
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    helpers=$!
    e2e_wait -p "$helpers" "the window manager (openbox)" e2e_window_manager || true
  fi
  probe=
  if [ -n "${QL_RING_SCREEN:-}" ]; then
    height=$(case "$QL_E2E_RING_KIND" in alert) echo 250 ;; call) echo 318 ;; *) echo 286 ;; esac)
    # Each ring's start, so that the probe reads every ring's screen in its own time.
    tr ',' '\n' <<<"$QL_E2E_RING_STARTS" >"$work/ring-marks"
    ${QL_RING_PROBE_CORES:+taskset -c "$QL_RING_PROBE_CORES"} "$QL_RING_PROBE" $((1600 - 456)) $((1000 - height - 16)) 440 "$height" "$work/ring-marks" >"$QL_RING_SCREEN" &
    probe=$!
  fi
  "$bin" >"$work/ring.log" 2>"$work/ring.err" &
  app=$!
  # Screenshot while the last class rings, then let the driver press "Join".
  rings_reported() { [ "$(grep -c '"stage":"ring"' "$work/ring.log" 2>/dev/null)" -ge "$QL_E2E_COUNT" ]; }
  e2e_wait -p "$app" "a report of each of the $QL_E2E_COUNT rings" rings_reported || true
  mkdir -p "$root/artifacts/screenshots"
  sleep 2  # let both windows finish painting
  import -window root "$root/artifacts/screenshots/e2e-ring${QL_RING_LANG:+-$QL_RING_LANG}.png" 2>/dev/null ||
    echo "screenshot failed (ignored)"
  touch "$work/ring-shot-done"
  set +e
  timeout "$(e2e_patience)" tail --pid="$app" -f /dev/null
  wait "$app"
  echo "$?" >"$work/ring.code"
  if [ -n "$probe" ]; then kill -TERM "$probe" 2>/dev/null; wait "$probe"; fi
  for pid in $helpers; do kill "$pid" 2>/dev/null; done
  exit 0
fi

build=${1:?usage: tests/e2e/ring.sh <build folder> [count]}
count=${2:-1}
. tests/e2e/home.sh
e2e_start "$build"
mkdir -p "$work/data/com.quillora.desktop"

install_id="lin-e2eringAAAAAAAAAAAAAAAAAAAA"
token="qld_e2e-ring-token-0123456789abcdef"
# The classes start after the program has had time to start (first at +20 s, or QL_RING_FIRST
# seconds, then every 5 s).
# QL_RING_GAP sets the seconds between classes: a class that starts while the card before it
# rings waits for that card to end, so a gap shorter than a card's ring measures the wait too.
# Classes start on whole seconds, as the academy's times do; an alert or a call arrives at a
# random point within its second, as a poll brings it.
kind=${QL_RING_KIND:-class}
{ [ "$kind" = turns ] || [ "$kind" = ends ]; } && count=1
starts=$(node -e '
  const n = Number(process.argv[1]); const gap = Number(process.argv[2]) * 1000;
  // The turns run starts with a call a few seconds before its classes: the program must be up by then.
  // QL_RING_FIRST (seconds) puts the first ring later: the first ring after a long idle.
  const t0 = Date.now() + (["turns", "ends"].includes(process.argv[3]) ? 30000 : Number(process.env.QL_RING_FIRST || 20) * 1000);
  const within = () => (process.argv[3] === "class" ? 0 : Math.floor(Math.random() * 1000));
  console.log(Array.from({ length: n }, (_, i) => Math.ceil((t0 + i * gap) / 1000) * 1000 + within()).join(","));' \
  "$count" "${QL_RING_GAP:-5}" "$kind")
node - "$work" "$starts" "$install_id" "$kind" <<'JS'
const fs = require("fs");
const [work, starts, installId, kind] = process.argv.slice(2);
const feed = JSON.parse(fs.readFileSync(`ui/fixtures/${kind === "turns" || kind === "ends" ? "parent" : "student"}.json`, "utf8"));
delete feed._example;
const iso = (ms) => new Date(ms).toISOString();
feed.server_time = iso(Date.now());
feed.next_poll_seconds = 60;
if (kind === "turns" || kind === "ends") {
  // Two children's classes in the same second, later today; once the call rings the academy
  // moves both to start at once (the driver does, as a poll would bring it). The ends run moves
  // each of three classes on its own.
  const at = Number(starts.split(",")[0]) + 3 * 3600000;
  const picked = feed.sessions.slice(0, kind === "ends" ? 3 : 2);
  // The ends run's fourth class, which the academy cancels while the program is down.
  if (kind === "ends") picked.push(Object.assign({}, feed.sessions[0], { title: "Science · Grade 6 (example)" }));
  feed.sessions = picked.map((s, i) => Object.assign(s, {
    key: `c90${i}-e2e`, starts_at: iso(at), ends_at: iso(at + 45 * 60000), status: "scheduled", ring: true,
  }));
} else {
  feed.sessions = starts.split(",").map((s, i) => ({
    key: `c90${i}-e2e`, class_id: 900 + i, session_id: 9900 + i, title: `Class ${i + 1}`,
    starts_at: iso(Number(s)), ends_at: iso(Number(s) + 45 * 60000), status: "scheduled",
    teacher: "Ring Test (example)", child: null, action: "join", ring: true,
    open_path: `/classroom/${900 + i}`, join_path: `/classroom/${900 + i}`,
  })).filter(() => kind === "class");
}
feed.alerts = [];
feed.call = null;
fs.writeFileSync(`${work}/feed.json`, JSON.stringify(feed));
const dir = `${work}/data/com.quillora.desktop`;
fs.writeFileSync(`${dir}/install.json`, JSON.stringify({ installId, paired: true, deviceName: "Linux PC (e2e)",
  academyName: "Noorbagh Learning Academy (example)", pairedAt: iso(Date.now() - 86400000) }, null, 2));
fs.writeFileSync(`${dir}/feed-cache.json`, JSON.stringify({ feed, offsetMs: 0, lastSync: iso(Date.now()) }, null, 2));
// Quiet hours off: the default evening window would make the ring silent.
fs.writeFileSync(`${dir}/settings.json`, JSON.stringify({ onboardingDone: true, lang: process.env.QL_RING_LANG || "en",
  quiet: { enabled: false, start: "22:00", end: "07:00" } }, null, 2));
JS
# Home behind the card, as for a returning user: the device check is done.
e2e_device_checked "$work" "$work/feed.json"

mkfifo "$work/academy.in"
"$academy_bin" --token "$token" --feed "$work/feed.json" --log "$work/academy.log" \
  <"$work/academy.in" >"$work/academy.port" 2>"$work/academy.err" &
academy_pid=$!
exec 9>"$work/academy.in"
e2e_wait -p "$academy_pid" "the fake academy server's port" test -s "$work/academy.port" || exit 1
academy="http://127.0.0.1:$(head -n 1 "$work/academy.port")"

# QL_RING_SCREEN=<file> (bench/ring_latency.sh): the screen probe's record of the run goes there.
if [ -n "${QL_RING_SCREEN:-}" ]; then
  QL_RING_PROBE=$(e2e_program "$build" screen_probe)
  [ -n "$QL_RING_PROBE" ] || { echo "no screen_probe in $build"; exit 1; }
  export QL_RING_PROBE
fi
export QL_E2E_DIR=$work QL_E2E_SERVER=$academy QL_E2E_RING=1 QL_E2E_RING_STARTS=$starts QL_E2E_COUNT=$count \
  QL_E2E_RING_KIND=$kind \
  QL_E2E_TOKEN=$token QL_E2E_INSTALL=$install_id
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$bin" "$work"
exec 9>&-
wait "$academy_pid" 2>/dev/null || true
academy_pid=

if [ "$kind" = ends ]; then
  node - "$work" <<'JS'
const fs = require("fs");
const [work] = process.argv.slice(2);
const read = (f) => (fs.existsSync(`${work}/${f}`) ? fs.readFileSync(`${work}/${f}`, "utf8") : "");
const lines = read("all.log").split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
const stage = (name) => lines.find((l) => l.stage === name) || {};
const failures = [];
const check = (ok, what, detail) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(`${what}: ${JSON.stringify(detail)}`);
};
const shown = (page, title) => page && (page.playing === true || page.drawn === true) && (page.title || "").includes(title);
const first = stage("ends-1-held");
check(first.waits === true && first.card === "call 7101" &&
  JSON.stringify(first.line) === JSON.stringify(["class c903-e2e", "class c900-e2e"]),
  "start 1: the call rings, two classes wait behind it, written down as unanswered", first);
check(read("ends-1.code").trim() === "137", "start 1 is ended by SIGKILL", read("ends-1.code"));
const rang = stage("ends-2-rang");
check(shown(rang.page, "Zara"), "start 2, after SIGKILL, the call still in the feed: the waiting class rings", rang);
check(rang.classesShown <= 1, "the academy hears \"shown\" of it once, when its card is up", rang);
check(rang.cancelledLogged === true,
  "start 2: the class cancelled while the program was down is judged on the academy's answer: cancelled", rang);
const second = stage("ends-2-held");
check(second.waits === true && second.card === "call 7102" && JSON.stringify(second.line) === JSON.stringify(["class c900-e2e", "class c901-e2e"]),
  "start 2: another call takes the class's card, and a second class waits behind it too", second);
check(["0", "143"].includes(read("ends-2.code").trim()), "start 2 is ended by SIGTERM", read("ends-2.code"));
const back = stage("ends-3-back");
check(shown(back.page, "Zara"), "start 3, after SIGTERM: the class that was on its card rings again", back);
const told = stage("ends-3-told");
check(told.declined === true && told.told === true && told.missedAcks === 1 && told.card === "" && JSON.stringify(told.line) === "[]",
  "the second class, its time to ring over, is told as missed once, and nothing else rings", told);
const again = stage("ends-3-signed-in-again");
check(again.waits === true && again.signedOut === true && shown(again.page, "Zara"),
  "a class waiting behind a call while the same account signs out and in rings after the sign-in", again);
const done = stage("ends-done");
check(done.shownC900 === 1 && done.shownC901 === 0 && done.missedC901 === 1 && done.shownC902 >= 1 && done.declinedC902 === 1,
  "the academy heard each class once: shown, missed, declined", done);
check(done.heardC903 === 0, "the academy hears nothing of the class it cancelled", done);
const notices = read("notify.log");
check((notices.match(/Class cancelled/g) || []).length === 1 && /class was cancelled: \u2068?Science[^"]*\./.test(notices),
  "the person is told once that the class was cancelled, by its name", notices.slice(-3000));
check((notices.match(/Missed class/g) || []).length === 1 && /class is on now: \u2068?English Reading[^"]*\. Open Quillora to join\./.test(notices),
  "the person is told of the missed class once, by its name", notices.slice(-3000));
const log = read("program.log");
for (const want of ["class ring c900-e2e waits", "ring(s) nobody answered before the program ended: judged again",
  "ring(s) nobody answered before the program ended, judged on the academy's feed after the start",
  "class ring c903-e2e not back: the class was cancelled",
  "missed class c901-e2e (its ring waited past its time to ring)", "class ring c902-e2e waits"])
  check(log.includes(want), `the log says "${want}"`, log.split("\n").filter((l) => / ring: /.test(l)));
check(!lines.some((l) => l.stage === "gave-up"), "no wait of the driver gave up", lines.filter((l) => l.stage === "gave-up"));
check(read("ring.code").trim() === "0", "the last start ends with code 0", read("ring.code") + read("ring.err").slice(-2000));
if (failures.length) {
  console.log("\nwhat failed:\n" + failures.join("\n"));
  console.log("\nstdout:\n" + read("all.log"));
  console.log("stderr (tail):\n" + read("ring.err").slice(-3000));
  process.exit(1);
}
JS
  exit 0
fi

if [ "$kind" = turns ]; then
  node - "$work" <<'JS'
const fs = require("fs");
const [work] = process.argv.slice(2);
const read = (f) => (fs.existsSync(`${work}/${f}`) ? fs.readFileSync(`${work}/${f}`, "utf8") : "");
const lines = read("ring.log").split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
const stage = (name) => lines.find((l) => l.stage === name) || {};
const failures = [];
const check = (ok, what, detail) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(`${what}: ${JSON.stringify(detail)}`);
};
// Drawn on its card (the plain class run checks the sound; a loaded machine may start it late).
const shown = (page, title) => page && (page.playing === true || page.drawn === true) && (page.title || "").includes(title);
check(shown(stage("turns-call").page, "Front office"), "the academy call rings on its card", stage("turns-call"));
const held = stage("turns-held");
check(held.card === "call 7001", "both classes and the alert leave the call on its card", held);
check(JSON.stringify(held.line) === JSON.stringify(["alert e2e-alert-1", "class c900-e2e", "class c901-e2e"]),
  "the alert waits before the two classes of the same second, which wait in the order they came", held);
check(held.newCard === false, "no card was built for a waiting ring", held);
check(held.classesShown === 0 && held.alertsShown === 0, "the academy heard of no class or alert while they waited", held);
const beside = stage("turns-announcement");
check(beside.announced === true && beside.cleared === true && beside.card === "call 7001" && beside.newCard === false &&
  JSON.stringify(beside.line) === JSON.stringify(held.line),
  "an announcement comes over the call and is cleared: the call keeps its card, the same window, and the line waits", beside);
check(shown(beside.page, "Front office") && beside.page.drawn === true && /\d/.test(beside.page.countdown || ""),
  "after the announcement the call's page still answers on its card: its title, its buttons, its countdown", beside.page);
const corner = beside.screen || {};
check(corner.frames > 1 && corner.emptyFrames === 0,
  `the call's card is never an empty box on screen while the announcement is up and after it goes (${corner.emptyFrames} of ` +
  `${corner.frames} frames of #${(corner.emptyColour || 0).toString(16).padStart(6, "0")})`, beside);
const alert = stage("turns-alert");
check(alert.pressed && shown(alert.page, "Phone number shared"), "the call declined, the alert rings before the classes", alert);
check(JSON.stringify(alert.line) === JSON.stringify(["class c900-e2e", "class c901-e2e"]), "both classes still wait", alert);
const first = stage("turns-first");
check(first.pressed && shown(first.page, "Zara"), "the alert dismissed, the first child's class rings", first);
check(JSON.stringify(first.line) === JSON.stringify(["class c901-e2e"]), "the second class still waits", first);
const second = stage("turns-second");
check(second.pressed && shown(second.page, "Hamza"), "the first class declined, the second child's class rings", second);
const missed = stage("turns-missed");
check(missed.timedOut === true && JSON.stringify(missed.line) === "[]", "the second class left to time out, nothing waits any more", missed);
const expiring = stage("turns-expiring");
check(expiring.seen === true, "the last call rings", expiring);
const done = stage("turns-done");
check(done.ended === true && done.card === "", "the call that passed its expiry left the card", done);
check(done.classesShown === 2 && done.alertsShown === 1, "each class and the alert acknowledged \"shown\" once, when its card was up", done);
check(done.classesDeclined === 1 && done.classesMissed === 1, "the declined class acknowledged \"declined\", the unanswered one \"missed\"", done);
check(done.announcementAcks === 2, "the academy heard of the announcement and of its end", done);
check(done.callsRinging === 2, "both calls acknowledged \"ringing\"", done);
// What the person was told: the notices as the notification daemon received them.
const notices = read("notify.log");
check(/Missed class/.test(notices) &&
  /Hamza \(example\)(&apos;|')s class has started: \u2068?English Reading[^"]*\. Open Quillora to join\./.test(notices),
  "the unanswered class is told as missed, by the child's name and its own, as started", notices.slice(-3000));
check((notices.match(/Missed call/g) || []).length === 1 && /Principal(&apos;|')s office[^"]* called you\./.test(notices),
  "the call that expired unanswered is told as missed, once", notices.slice(-3000));
// What the log says: every ring and its end.
const log = read("program.log");
for (const want of [
  "academy call 7001 ringing", "class ring c900-e2e waits", "class ring c901-e2e waits", "urgent alert e2e-alert-1 waits",
  "emergency announcement e2e-emergency-1 shown", "emergency announcement closed: the academy cleared it",
  "academy call 7001 answered: decline", "urgent alert e2e-alert-1 shown after the card before it",
  "urgent alert e2e-alert-1 answered: dismiss", "class ring c900-e2e after the card before it",
  "class ring c900-e2e answered: decline", "class ring c901-e2e after the card before it", "class ring c901-e2e answered: timeout",
  "academy call 7002 ringing", "academy call 7002 ended by the academy, unanswered: missed call",
]) check(log.includes(`ring: ${want}`), `the log says "${want}"`, log.split("\n").filter((l) => / ring: /.test(l)));
check(!lines.some((l) => l.stage === "gave-up"), "no wait of the driver gave up", lines.filter((l) => l.stage === "gave-up"));
check(read("ring.code").trim() === "0", "the program ends with code 0", read("ring.code") + read("ring.err").slice(-2000));
if (failures.length) {
  console.log("\nwhat failed:\n" + failures.join("\n"));
  console.log("\nstdout:\n" + read("ring.log"));
  console.log("stderr (tail):\n" + read("ring.err").slice(-3000));
  process.exit(1);
}
JS
  exit 0
fi

node - "$work" "$count" "${QL_RING_TIMES:-}" "$kind" <<'JS'
const fs = require("fs");
const [work, count, timesFile, kind] = process.argv.slice(2);
const read = (f) => (fs.existsSync(`${work}/${f}`) ? fs.readFileSync(`${work}/${f}`, "utf8") : "");
const lines = read("ring.log").split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
// How every run ends: no wait of the driver gave up, and the program ended well.
const endedWell = () => {
  check(!lines.some((l) => l.stage === "gave-up"), "no wait of the driver gave up", lines.filter((l) => l.stage === "gave-up"));
  check(read("ring.code").trim() === "0", "the program ends with code 0", read("ring.code") + read("ring.err").slice(-2000));
};
const failures = [];
const check = (ok, what, detail) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(`${what}: ${JSON.stringify(detail)}`);
};
const rings = lines.filter((l) => l.stage === "ring");
check(rings.length === Number(count) && rings.every((r) => !r.error), `the ring window opened for each of ${count} ${kind} rings`, rings);
for (const r of rings) {
  console.log(`     class ${r.index + 1}: ${JSON.stringify(r)}`);
  // Quiet hours are off in this run: every ring sounds, and one reported silent is a fault.
  check(r.silent !== true && r.playing === true && r.currentTime > 0 && r.src === "blob:",
    `class ${r.index + 1}: its sound plays (media element playing from an object address)`, r);
  // Not before the class starts; how soon after is a figure of bench/ring_latency.sh, not a
  // check: a loaded machine stretches it. Both stamps are the driver's monotonic clock.
  const opened = r.seenMono - r.startMono;
  check(r.seenMono > 0 && opened >= -1,  // whole milliseconds, each read rounded down
    `class ${r.index + 1}: its ring window came on screen ${opened} ms after the class start`, r);
  // Never an empty box on screen before the card: the window comes on screen only once its page
  // has said it drew the card. Both stamps are the program's own, on one clock.
  check(r.drawnMono > 0 && r.seenMono >= r.drawnMono,
    `class ${r.index + 1}: its ring window came on screen ${r.seenMono - r.drawnMono} ms after its page said it drew the card`, r);
  // What the screen showed in the card's corner, read from its pixels: what stood there before,
  // then the card, never an empty box (the window on screen before its card was drawn in it).
  const screen = r.screen || {};
  check(screen.frames > 1 && screen.cardAt > 0, `class ${r.index + 1}: the screen showed its card (${screen.frames} frames read)`, r);
  check(screen.emptyFrames === 0,
    `class ${r.index + 1}: no empty box on screen before or around the card (${screen.emptyFrames} frames of ` +
    `#${(screen.emptyColour || 0).toString(16).padStart(6, "0")})`, r);
  // Heard only once it can be seen: the sound began after the last frame without the card.
  check(typeof r.soundFrom === "number" && screen.noCardAt > 0 && r.soundFrom >= screen.noCardAt,
    `class ${r.index + 1}: its sound began ${r.soundFrom - screen.noCardAt} ms after the last screen frame without its card`, r);
  // Shown in its corner from the first frame (1600 x 1000 screen, 440-wide card, 16 px margin),
  // read as the window's own origin on the root window: a card that came on screen elsewhere and
  // moved afterwards leaves a blank rectangle behind.
  const height = { alert: 250, call: 318 }[kind] || 286;
  check(JSON.stringify(r.seenPos) === JSON.stringify([1600 - 456, 1000 - height - 16]),
    `class ${r.index + 1}: its ring window came on screen in the corner, at ${JSON.stringify(r.seenPos)}`, r);
  // A class's card may be drawn ahead, unseen; the screen shows it only from its minute on.
  check(screen.cardAt >= r.startAt,
    `class ${r.index + 1}: the screen showed its card ${screen.cardAt - r.startAt} ms after the class start`, r);
}
if (timesFile) {
  // Then where the page's time went, from the same start: navigation start, ring.html
  // received, document ready; last, when its sound played: "silent" for a ring with no sound to
  // play, "missing" for one whose sound never played (a failure, never a time).
  const stage = (r, k) => (r.steps && typeof r.steps[k] === "number" ? r.origin + r.steps[k] - r.startAt : -1);
  const sound = (r) => (r.silent === true ? "silent" : typeof r.playingAt === "number" ? r.playingAt - r.startAt : "missing");
  fs.writeFileSync(timesFile, rings.filter((r) => typeof r.shownMs === "number")
    .map((r) => [r.windowSeenAt - r.startAt, r.delayMs, r.shownMs, r.origin - r.startAt, stage(r, "response"),
                 stage(r, "loaded"), sound(r), r.startMono].join(" ")).join("\n") + "\n");
}
if (kind !== "class") {
  endedWell();
  if (failures.length) {
    console.log("\nwhat failed:\n" + failures.join("\n"));
    process.exit(1);
  }
  process.exit(0);
}
const joined = lines.find((l) => l.stage === "joined") || {};
const last = Number(count) - 1;
let target = {};
try { target = new URL(joined.url); } catch {}
check(target.pathname === `/classroom/${900 + last}` && target.searchParams.get("ql_av") === "video",
  "\"Join\" loads the class address with the media parameter in the main window", joined);
check(joined.ringClosed === true, "the ring window closes after the answer", joined);
check(joined.mainVisible === true, "the main window is brought forward", joined);
const acks = read("academy.log").split("\n").filter(Boolean).map((l) => JSON.parse(l))
  .filter((r) => r.method === "POST" && r.path === "/desktop/v1/ack");
const shown = acks.map((r) => { try { return JSON.parse(r.body); } catch { return {}; } })
  .flatMap((b) => b.items || []).filter((i) => i.kind === "ring" && i.event === "shown");
check(shown.length >= 1 && shown.some((i) => i.key === `c90${last}-e2e`), "the academy server received the ring acknowledgement", acks);
// A warm-started ring window is built with its related view alone (it brings the web context).
const criticals = read("ring.err").split("\n").filter((l) => /CRITICAL/.test(l) && /WebKit/.test(l));
check(criticals.length === 0, "no WebKit critical warning while the ring windows start", criticals);
endedWell();
if (failures.length) {
  console.log("\nwhat failed:\n" + failures.join("\n"));
  console.log("\nstdout:\n" + read("ring.log"));
  console.log("stderr (tail):\n" + read("ring.err").slice(-3000));
  process.exit(1);
}
JS

# The plain run covers the rings that meet another card too (not the benchmark's runs).
if [ -z "${QL_RING_KIND:-}" ] && [ -z "${QL_RING_TIMES:-}" ]; then
  QL_RING_KIND=turns bash "$0" "$build"
  QL_RING_KIND=ends bash "$0" "$build"
fi
