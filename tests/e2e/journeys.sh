#!/usr/bin/env bash
# The whole program as a person uses it, on the real program under a virtual display and a
# private session bus with an unlocked throw-away keyring and a temporary HOME, against the fake
# academy server as the app host over HTTPS (a certificate from a test authority made now):
#   tests/e2e/journeys.sh <build folder>
# First day (one run): the introduction; browser sign-in whose quillora: link comes back through
# a second launch; home with the feed; quiet hours switched off in the settings; a class ten
# seconds away rings on time with sound and "Join" opens it in the main window; an academy call
# declined; an emergency acknowledged; a class file saved offline through the academy page's
# "Save offline" button, then read back and opened through the offline commands (the offline
# view is still a placeholder). Then that file is opened in another app by four short runs ended
# by SIGTERM, SIGHUP, SIGINT and SIGKILL: no decrypted copy outlives the first three, and the
# next start removes the last one's. Next start (a second run, same HOME): settings and pairing kept;
# sign-out from the settings; the same account signing in again is not rung, shown or told
# "missed" again for anything of its day; out again, which leaves no token in the Secret Service
# and no account data on disk; demo mode for each role and back. A new profile with the academy out of reach (a third run):
# "Sign in" and a class ring's "Join" end on the program's own page in English and Urdu, Home
# goes back, and Retry loads the page once the academy answers. Then the device-token check over
# everything the program left.
# The driver is tests/e2e/journey.cpp inside the end-to-end build; screenshots go to
# artifacts/screenshots/journey-*.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if [ "${1:-}" = "--inner" ]; then
  shift
  bin=$1 work=$2
  . tests/e2e/home.sh
  e2e_keyring "$work/t"
  set +e
  # The first day under a real window manager: it decides how the ring windows and the
  # full-screen announcement really show, and it is what closes a window on Alt+F4.
  openbox --sm-disable >"$work/t/openbox.log" 2>&1 &
  wm_pid=$!
  e2e_wait -p "$wm_pid" "the window manager (openbox)" e2e_window_manager
  xprop -root _NET_SUPPORTING_WM_CHECK >"$work/t/wm-check" 2>&1
  e2e_watched "$work/first.log" env QL_E2E_JOURNEY=first "$bin" >"$work/first.log" 2>"$work/first.err"
  echo "$?" >"$work/t/first.code"
  # Where the academy's log stood when the first day ended: the lines after it are the next start's.
  # A request of this script's own, sent once the program has ended, is logged after every
  # request the program made that day: its line is that place.
  sed 1d "$work/academy/port" >"$work/t/academy-ca.pem"
  curl -s -o /dev/null --max-time "$(e2e_patience)" --cacert "$work/t/academy-ca.pem" \
    "https://$QL_E2E_APP_HOST/e2e/first-day-ended" || echo "the first day's end was not marked in the academy's log"
  day_marked() { grep -q '"path":"/e2e/first-day-ended"' "$work/academy/requests.log"; }
  e2e_wait "the first day's end in the academy's log" day_marked || true
  grep -n '"path":"/e2e/first-day-ended"' "$work/academy/requests.log" | head -n 1 | cut -d: -f1 |
    awk '{ print $1 - 1 }' >"$work/t/requests-first"
  kill "$wm_pid" 2>/dev/null
  wait "$wm_pid" 2>/dev/null
  install_id=$(node -e 'try { console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).installId || "") } catch { console.log("") }' \
    "$work/data/com.quillora.desktop/install.json")
  echo "$install_id" >"$work/t/install-id"
  secret-tool lookup service "Quillora Desktop" account "device-token:$install_id" >"$work/t/token-after-first" 2>/dev/null
  # Ended by a signal while a decrypted copy of the stored file is open in another app: a
  # log-out (TERM), a closed terminal (HUP), Ctrl+C (INT), and a hard kill, which no program
  # sees (its copy goes at the next start).
  for sig in TERM HUP INT KILL; do
    QL_E2E_JOURNEY=open-copy "$bin" >"$work/signal-$sig.log" 2>"$work/signal-$sig.err" &
    pid=$!
    e2e_wait -p "$pid" "the copy opened in another app (SIG$sig run)" grep -q '"stage":"copy-opened"' "$work/signal-$sig.log"
    kill -s "$sig" "$pid" 2>/dev/null
    wait "$pid"
    echo "$?" >"$work/t/signal-$sig.code"
    find "$XDG_RUNTIME_DIR" -path '*/Quillora-open/*' -type f >"$work/t/signal-$sig.left" 2>/dev/null
  done
  # Started as at login: --hidden, on a desktop without a tray host.
  e2e_watched "$work/restart.log" env QL_E2E_JOURNEY=restart "$bin" --hidden >"$work/restart.log" 2>"$work/restart.err"
  echo "$?" >"$work/t/restart.code"
  find "$XDG_RUNTIME_DIR" -path '*/Quillora-open/*' -type f >"$work/t/restart.left" 2>/dev/null
  secret-tool search --all service "Quillora Desktop" >"$work/t/keyring-after" 2>&1
  # A new profile while the academy cannot be reached: nothing listens on the gate's port until
  # the driver opens it, then the academy answers there (tests/e2e/gate.mjs).
  mkdir -p "$work/p3/config" "$work/p3/data" "$work/p3/state" "$work/p3/cache"
  node tests/e2e/gate.mjs "${QL_E2E_APP_HOST##*:}" "$work/t/gate" "$work/t/gate-port" &
  gate_pid=$!
  e2e_wait -p "$gate_pid" "the gate's port" test -s "$work/t/gate-port"
  e2e_watched "$work/unreachable.log" env XDG_CONFIG_HOME="$work/p3/config" XDG_DATA_HOME="$work/p3/data" \
    XDG_STATE_HOME="$work/p3/state" XDG_CACHE_HOME="$work/p3/cache" QL_E2E_APP_HOST="127.0.0.1:$(cat "$work/t/gate-port")" \
    QL_E2E_GATE="$work/t/gate" QL_E2E_JOURNEY=unreachable "$bin" >"$work/unreachable.log" 2>"$work/unreachable.err"
  echo "$?" >"$work/t/unreachable.code"
  kill "$gate_pid" 2>/dev/null
  exit 0
fi

build=${1:?usage: tests/e2e/journeys.sh <build folder>}
. tests/e2e/home.sh
. tests/e2e/secrets.sh
e2e_start "$build"
# t: the test's own notes; academy: the server's side (both outside the secrets check).
mkdir -p "$work/t" "$work/academy" "$root/artifacts/screenshots"
rm -f "$root"/artifacts/screenshots/journey-*.png

# ---- the academy: its pages, a class file and the feed of the day
pages=$work/academy/pages
mkdir -p "$pages/student" "$pages/classroom" "$pages/parent-calls/screen" "$pages/rtc/class_files/77"
page() {  # page <file> <title> <body html>
  printf '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>%s</title></head><body style="font:16px sans-serif;margin:40px">%s</body></html>' "$2" "$3" >"$1"
}
page "$pages/student/home" "Student" "<h1>Student area (fake academy)</h1>"
page "$pages/login" "Sign in" "<h1>Sign in (fake academy)</h1>"
page "$pages/student/files" "Class files" \
  '<h1>Class files (fake academy)</h1><ul><li><strong>Week 3 notes</strong> <a href="/rtc/class_files/77/week-3-notes.pdf">Download</a></li></ul>'
page "$pages/classroom/901" "Algebra classroom" "<h1>Algebra (journey): the live classroom</h1>"
page "$pages/parent-calls/screen/4242" "Call" "<h1>Academy call</h1>"
# A small real PDF (its bytes are compared after the round trip through the encrypted store).
printf '%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj 3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%%%EOF\n' \
  >"$pages/rtc/class_files/77/week-3-notes.pdf"
head -c 20000 /dev/urandom | base64 >>"$pages/rtc/class_files/77/week-3-notes.pdf"
node - "$work/academy/feed.json" <<'JS'
const fs = require("fs");
const feed = JSON.parse(fs.readFileSync("ui/fixtures/student.json", "utf8"));
delete feed._example;
const iso = (ms) => new Date(ms).toISOString();
const later = Math.ceil((Date.now() + 30 * 60000) / 60000) * 60000;
feed.server_time = iso(Date.now());
feed.next_poll_seconds = 60;
feed.academy = Object.assign({}, feed.academy, { name: "Journey Academy (example)" });
feed.sessions = [{ key: "j-later-1", class_id: 801, session_id: 8801, title: "Physics (journey)", starts_at: iso(later),
  ends_at: iso(later + 45 * 60000), status: "scheduled", teacher: "Ms Journey (example)", child: null, action: "join",
  ring: true, open_path: "/classroom/801", join_path: "/classroom/801" }];
feed.alerts = [];
feed.call = null;
feed.features = Object.assign({}, feed.features, { in_app_calls: true, emergency: true });
fs.writeFileSync(process.argv[2], JSON.stringify(feed, null, 2));
JS

e2e_academy "$work/academy" "$academy_bin" --tls --certs "$work/academy" --feed "$work/academy/feed.json" \
  --log "$work/academy/requests.log" --tokens "$work/academy/tokens" --pages "$pages"
port=$academy_port

export QL_E2E_DIR=$work QL_E2E_APP_HOST="127.0.0.1:$port" QL_E2E_CERTS=$work/academy QL_E2E_FEED=$work/academy/feed.json \
  QL_E2E_PAGES=$pages QL_E2E_SHOTS=$root/artifacts/screenshots
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$bin" "$work"
e2e_academy_stop

rc=0
node - "$work" <<'JS' || rc=1
const fs = require("fs");
const crypto = require("crypto");
const work = process.argv[2];
const read = (f) => (fs.existsSync(`${work}/${f}`) ? fs.readFileSync(`${work}/${f}`, "utf8") : "");
const json = (f) => { try { return JSON.parse(read(f)); } catch { return null; } };
const lines = (f) => read(f).split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
const first = lines("first.log");
const restart = lines("restart.log");
const unreachable = lines("unreachable.log");
// A text of the interface's tables (ui/js/i18n.js): the English table comes first, then Urdu.
const uiText = (lang, key) => {
  const all = [...fs.readFileSync("ui/js/i18n.js", "utf8").matchAll(new RegExp(`\\n  ${key}: (".*"),`, "g"))];
  const m = all[lang === "ur" ? 1 : 0];
  return m ? JSON.parse(m[1]) : undefined;
};
const stage = (ls, name) => ls.find((l) => l.stage === name) || {};
const failures = [];
const check = (ok, what, detail) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(`${what}: ${String(JSON.stringify(detail)).slice(0, 1500)}`);
};
const requests = read("academy/requests.log").split("\n").filter(Boolean).map((l) => JSON.parse(l));
const acks = requests.filter((r) => r.method === "POST" && r.path === "/desktop/v1/ack")
  .flatMap((r) => { try { return JSON.parse(r.body).items || []; } catch { return []; } });

console.log("-- first day");
const ob = stage(first, "onboarding").result || {};
check(typeof ob.hash === "string" && !ob.hash.startsWith("#/onboarding"), "the introduction is walked through and left", ob);
const link = stage(first, "pair-launch");
check(/^quillora:\/\/paired\?code=[A-Za-z0-9_-]+$/.test(link.link || "") && link.code === 0,
  "the connect page's quillora: link goes to a second launch, which hands it over and exits 0", link);
const given = stage(first, "web-sign-in-given-up");
check(/\/login$/.test(given.url || "") && given.back === true, "\"Sign in\" opens the academy's sign-in page, and the person comes back", given);
const firstDay = Number(read("t/requests-first").trim()) || requests.length;
const connects = requests.slice(0, firstDay).filter((r) => r.path === "/desktop/connect");
check(connects.length === 1, "the computer is paired once: a class opened later does not start another pairing", connects.length);
const connect = connects[0] || {};
const q = new URLSearchParams(connect.query || "");
check(/^[A-Za-z0-9_-]{43}$/.test(q.get("challenge") || "") && q.get("platform") === "linux" && /^lin-/.test(q.get("install_id") || ""),
  "the academy's connect page was loaded over HTTPS with challenge, platform and install id", connect);
const paired = stage(first, "paired");
check(paired.paired === true && paired.homeShowsFeed === true, "paired: home shows the academy's feed", paired);
check(((paired.snapshot || {}).device || {}).academy === "Example Academy" || ((paired.snapshot || {}).feed || {}).academy,
  "the snapshot names the academy", (paired.snapshot || {}).device);
check(stage(first, "quiet-off").ok === true, "quiet hours switched off in the settings view", stage(first, "quiet-off"));

const ring = stage(first, "class-ring");
const late = ring.windowSeenAt - ring.expectedAt;
check(ring.playing === true && ring.src === "blob:" && ring.currentTime > 0, "the class rings with its sound playing", ring);
check(ring.windowSeenAt > 0 && late >= -1500 && late < 3000, `the ring window opened ${late} ms after the class start`, ring);
check(/Algebra \(journey\)|Ring Teacher/.test(ring.title || ""), "the ring names the class", ring.title);
{
  // The card names the class time as home does: in the academy's zone, with the zone's short
  // name because this computer's clock shows another time (unless it runs in that zone).
  const at = new Date(ring.expectedAt);
  const inZone = (tz) => at.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit", timeZone: tz }).replace(/\s/g, " ");
  const academy = inZone("Asia/Karachi");
  const want = academy === inZone(undefined) ? academy : `${academy} PKT`;
  const card = `${ring.title || ""} ${ring.sub || ""}`.replace(/\s/g, " ");
  check(card.includes(want), `the ring card gives the class time as home does (${want})`, card);
  // Home names the same zone as the card, and none where the card names none.
  const home = String(ring.home || "").replace(/[\s\u2068\u2069]+/g, " ");
  check(home.includes(want) && (want !== academy || !home.includes(" PKT")),
    `home gives the class time with the card's zone name (${want})`, home.slice(0, 600));
}
const joined = stage(first, "joined");
let target = {};
try { target = new URL(joined.url); } catch {}
check(target.pathname === "/classroom/901" && target.searchParams.get("ql_av") === "video" && target.protocol === "https:",
  "\"Join\" opens the class page (with the media parameter) in the main window", joined);
check(joined.ringClosed === true && joined.mainVisible === true, "the ring closes and the main window shows", joined);
check(requests.some((r) => r.method === "GET" && r.path === "/classroom/901"), "the class page was fetched from the academy", "");
check(acks.some((i) => i.kind === "ring" && i.key === "j-ring-901" && i.event === "shown"), "the academy got the ring's acknowledgement", acks);

const call = stage(first, "call-ring");
check(call.playing === true && (call.buttons || []).includes("decline") && /Academy office/.test(call.title || ""),
  "the academy call rings with its sound and offers to decline", call);
check(stage(first, "call-declined").ringClosed === true, "declining closes the call window", stage(first, "call-declined"));
check(requests.some((r) => r.method === "POST" && r.path === "/desktop/v1/calls/4242/decline"), "the academy got the decline", "");

const em = stage(first, "emergency");
check(em.windowSeenAt > 0 && (em.buttons || []).includes("ack") && /Campus closed/.test(em.title || ""),
  "the emergency shows in its own window", em);
check(em.playing === true && em.src === "blob:" && em.currentTime > 0, "the emergency rings with its sound playing", em);
{
  // Built in the page is not yet on the screen: a view that never painted leaves its full-screen
  // window one flat colour in the screenshot.
  let colours = 0;
  try {
    colours = Number(require("child_process").execFileSync("convert",
      ["artifacts/screenshots/journey-08-emergency.png", "-format", "%k", "info:"]).toString());
  } catch {}
  check(colours > 64, `the emergency is painted on the screen (${colours} colours in its screenshot)`, colours);
}
check(stage(first, "emergency-ack").closed === true, "acknowledging closes it", stage(first, "emergency-ack"));
check(acks.some((i) => i.kind === "alert" && i.id === "8c1d6f2e-0b7a-4c1e-9a55-3f2d1e0c9b7a" && i.event === "acknowledged"),
  "the academy got the acknowledgement", acks);

{
  // Under the window manager the announcement covers the whole screen (1600 x 1000 here).
  const g = em.geometry || {};
  const w = g.window || {};
  const screen = g.screen || {};
  check(/window id/.test(read("t/wm-check")), "the first day runs under a window manager (openbox)", read("t/wm-check"));
  check(screen.width === 1600 && screen.height === 1000 && w.x === 0 && w.y === 0 && w.width === screen.width &&
    w.height === screen.height, `the emergency window covers the screen: ${JSON.stringify(w)}`, g);
}

const both = stage(first, "both-rang");
check(/Second office/.test(both.callCard || ""), "a class and a call in the same second: the call's card shows", both);
check(both.callClosedByWm === true && /Geometry/.test(both.classBack || ""),
  "closing the call's card with the window manager brings the class ring back", both);
check(requests.some((r) => r.method === "POST" && r.path === "/desktop/v1/calls/4243/decline"),
  "a call's card closed with the window manager declines the call", requests.filter((r) => /calls/.test(r.path)));
check(stage(first, "class-closed-by-wm").closed === true, "the class card closes with the window manager", stage(first, "class-closed-by-wm"));
const bothAcks = acks.filter((i) => i.key === "j-both-902").map((i) => i.event).sort();
check(JSON.stringify(bothAcks) === JSON.stringify(["declined", "shown"]),
  "the academy hears the class was shown once and declined when its card was closed, never missed", bothAcks);

const off = stage(first, "offline");
const original = fs.readFileSync(`${work}/academy/pages/rtc/class_files/77/week-3-notes.pdf`);
const sha = crypto.createHash("sha256").update(original).digest("hex");
const res = off.result || {};
check(off.indexWritten === true && res.count === 1, "\"Save offline\" on the academy page stored one file", off);
check(res.size === original.length && res.sha256 === sha, "offline_read gives back the file's exact bytes", res);
check(res.opened === true && off.openedSameBytes === true && /\/Quillora-open\//.test(off.openedUri || ""),
  "offline_open_external hands the desktop a decrypted copy with the same bytes", off);
check(requests.some((r) => r.path === "/rtc/class_files/77/week-3-notes.pdf"), "the file came from the academy", "");
const stored = fs.existsSync(`${work}/data/com.quillora.desktop/offline`) ? fs.readdirSync(`${work}/data/com.quillora.desktop/offline`) : [];
check(stage(first, "first-day-done").stage && read("t/first.code").trim() === "0",
  "the first run ends with code 0", read("t/first.code") + read("first.err").slice(-1500));
check(read("t/token-after-first").trim().startsWith("qld_"), "while paired, the token is in the Secret Service", "");

console.log("-- ended by a signal with the file open in another app");
{
  const log = read("state/com.quillora.desktop/logs/quillora.log");
  for (const [sig, number] of [["TERM", 15], ["HUP", 1], ["INT", 2]]) {
    const opened = stage(lines(`signal-${sig}.log`), "copy-opened");
    check(opened.exists === true && /\/Quillora-open\//.test(opened.copy || ""),
      `SIG${sig}: a decrypted copy of the stored file was open in another app`, opened);
    check(read(`t/signal-${sig}.code`).trim() === String(128 + number), `SIG${sig} ends the program as the signal does`,
      read(`t/signal-${sig}.code`) + read(`signal-${sig}.err`).slice(-1500));
    check(read(`t/signal-${sig}.left`).trim() === "", `SIG${sig}: no decrypted copy outlives the program`, read(`t/signal-${sig}.left`));
    check(log.includes(`ending on signal SIG${sig}`), `SIG${sig} leaves its line in the log`, log.slice(-1500));
  }
  const killed = stage(lines("signal-KILL.log"), "copy-opened");
  check(killed.exists === true && read("t/signal-KILL.left").includes(killed.copy || "?"),
    "a hard kill, which the program cannot see, leaves its copy", { killed, left: read("t/signal-KILL.left") });
  const next = stage(lines("restart.log"), "hidden-start");
  check(next.copiesAtStart === false && read("t/restart.left").trim() === "", "the next start removes the copy a hard kill left",
    { next, left: read("t/restart.left") });
}

console.log("-- next start");
const hidden = stage(restart, "hidden-start");
check(hidden.mainVisible === true && hidden.tray === false,
  "started with --hidden on a desktop without a tray host, the window shows and the interface knows there is no tray", hidden);
const rs = stage(restart, "restart");
const snap = rs.snapshot || {};
check(rs.home === true && snap.paired === true && !!snap.feed, "a restart keeps the pairing: home shows the feed without signing in", rs);
// This desktop has no tray host: nothing is stored as waiting in one.
check(ob.trayOffered === false && snap.settings && snap.settings.onboardingDone === true && snap.settings.keepInTray === false &&
  snap.settings.quiet && snap.settings.quiet.enabled === false, "a restart keeps the settings", snap.settings);
const token = read("t/token-after-first").trim();
check(requests.filter((r) => r.method === "GET" && r.path === "/desktop/v1").some((r, i, all) => r.auth === token && i > 0),
  "the restarted program polls with the token from the Secret Service", "");
const so = stage(restart, "signed-out");
check(so.ok === true && so.snapshot && so.snapshot.paired === false && so.snapshot.feed === null, "sign-out from the settings", so);
{
  const b = so.banner || {};
  const lang = b.lang === "ur" ? "ur" : "en";
  check(b.text === `${uiText(lang, "st_self_signedout_t")}${uiText(lang, "sentence_sep")}${uiText(lang, "st_self_signedout_b")}`.trim(),
    "the sign-in view says the person signed out, not that the academy did", b);
}
// The one entry that stays is the key of the kept moments' hashes: random, and nobody's.
check(read("t/keyring-after").split(/^\[/m).filter((entry) => /secret = /.test(entry))
  .every((entry) => /^attribute\.account = kept-moments-key\s*$/m.test(entry)) && !read("t/keyring-after").includes(token),
  "no entry of the account is left in the Secret Service", read("t/keyring-after"));
const data = `${work}/data/com.quillora.desktop`;
const install = json("data/com.quillora.desktop/install.json") || {};
check(install.paired === false && !install.academyName && !install.deviceName && !install.deviceId && !install.pairedAt,
  "install.json keeps no account", install);
const cache = json("data/com.quillora.desktop/feed-cache.json") || {};
check(!cache.feed, "feed-cache.json holds no feed", cache);
const history = json("data/com.quillora.desktop/history.json");
check(history === null || (Array.isArray(history) ? history.length === 0 : (history.items || []).length === 0), "history.json is empty", history);
check(!fs.existsSync(`${data}/offline`), "the offline store is gone", fs.existsSync(`${data}/offline`) ? fs.readdirSync(`${data}/offline`) : "");
const all = fs.readdirSync(data);
const names = ["Journey Academy", "Example Academy", "Physics (journey)", "Algebra (journey)", "Week 3 notes"];
for (const f of all) {
  const p = `${data}/${f}`;
  if (!fs.statSync(p).isFile()) continue;
  const text = fs.readFileSync(p, "utf8");
  check(!names.some((n) => text.includes(n)), `${f} holds no account data`, text.slice(0, 400));
}
{
  // The same account signs in again: nothing of its day comes back. The academy heard each of
  // the day's moments once, whatever the second sign-in did.
  const again = stage(restart, "signed-in-again");
  check(again.connect === true && /^quillora:\/\/paired\?code=/.test(again.link || "") && again.code === 0 && again.paired === true,
    "the same account signs in again through the connect page", again);
  check(requests.slice(firstDay).filter((r) => r.path === "/desktop/connect").length === 1,
    "signing in again goes through the academy's connect page once", "");
  check(["j-ring-901", "j-both-902"].every((k) => (again.sessions || []).includes(k)),
    "the day's classes are in the feed signed in again", again.sessions);
  check(again.ring === false && again.emergency === false,
    "signed in again, no class rings and the acknowledged emergency does not show again", again);
  const events = (kind, key) => acks.filter((i) => i.kind === kind && (i.key === key || i.id === key)).map((i) => i.event).sort();
  check(JSON.stringify(events("ring", "j-ring-901")) === JSON.stringify(["shown"]),
    "the class joined on the first day was shown once and never missed", events("ring", "j-ring-901"));
  check(JSON.stringify(events("alert", "8c1d6f2e-0b7a-4c1e-9a55-3f2d1e0c9b7a")) === JSON.stringify(["acknowledged", "shown"]),
    "the emergency was shown once and acknowledged once", events("alert", "8c1d6f2e-0b7a-4c1e-9a55-3f2d1e0c9b7a"));
  const out = stage(restart, "signed-out-again");
  check(out.ok === true && out.snapshot && out.snapshot.paired === false, "and signs out again", out);
}
for (const role of ["student", "parent", "teacher", "admin", "hr"]) {
  const d = restart.find((l) => l.stage === "demo" && l.role === role) || {};
  const seen = d.seen || {};
  check(d.entered === true && seen.demo === role && (seen.role === role || role === "hr" || role === "admin") && seen.sessions >= 0 && seen.text > 50,
    `demo mode as ${role} shows its example dashboard`, d);
  check(d.left === true, `leaving the ${role} demo goes back to the sign-in view, unpaired`, d);
}
check(!(json("data/com.quillora.desktop/feed-cache.json") || {}).feed, "demo mode wrote nothing to the feed cache", "");
{
  const dc = stage(restart, "demo-device-check").result || {};
  const reached = dc.chip === "ok" || dc.chip === "warn";
  check(!!dc.chip && dc.chip !== "wait" && dc.bar === `net ${reached ? "on" : "off"}` &&
    dc.barText === uiText("en", reached ? "online" : "offline"),
    "in the example's device check the top bar agrees with the internet line", dc);
  check((dc.kept || []).includes("1101:student"), "the example's check counts while the example lasts", dc);
  const file = stage(restart, "demo-settings-file");
  check(file.unchanged === true && !/1101:student/.test(file.after || ""), "demo mode leaves settings.json as it was", file);
  const after = restart.filter((l) => l.stage === "demo").map((l) => (l.settingsAfter || {}).deviceCheck || []);
  check(after.length === 5 && after.every((list) => !list.some((r) => /:(student|parent|teacher|admin|hr)$/.test(r.promptedFor || ""))),
    "after leaving the example no example check is left in the settings", after);
}
const ex = stage(restart, "demo-example").result || {};
check(ex.store === "example", "in the example a file added is refused, not stored", ex);
check(ex.listed === true, "in the example a question sent shows in its list", ex);
check(ex.banner === uiText("en", "off_example_native"), "the example's offline view says that nothing is kept", ex.banner);
check(!fs.existsSync(`${data}/offline`) && !/offline-key/.test(read("t/keyring-after")),
  "after the example no offline file or key exists", read("t/keyring-after"));

console.log("-- a new profile, the academy out of reach");
const skipped = stage(unreachable, "skipped-intro");
const entry = read("p3/config/autostart/com.quillora.desktop.desktop");
check(skipped.signin === true && (skipped.choices || {}).offered === true && (skipped.choices || {}).on === true &&
  (skipped.snapshot || {}).autostart === true && /^Exec=.* --hidden$/m.test(entry) && !/^Hidden=true/m.test(entry),
  "\"I already have an account\" offers start at login, on, before it ends; left on, it starts at login", { skipped, entry });
check((skipped.choices || {}).tray === false && ((skipped.snapshot || {}).settings || {}).keepInTray === false,
  "without a tray host the choices offer no tray and nothing is stored as waiting in one", skipped);
{
  const dc = stage(unreachable, "unreached-device-check").result || {};
  check(dc.chip === "bad" && dc.bar === "net off" && dc.barText === uiText(dc.lang === "ur" ? "ur" : "en", "offline"),
    "with the academy out of reach the device check's internet line and the top bar both say offline", dc);
}
for (const lang of ["en", "ur"]) {
  const lf = unreachable.find((l) => l.stage === "load-failed" && l.lang === lang) || {};
  const page = lf.page || {};
  check(lf.shown === true && page.h1 === uiText(lang, "lf_title") && page.lang === lang && /\/login/.test(page.text || "") &&
    JSON.stringify(page.buttons) === JSON.stringify(["lf-retry", "lf-home"]),
    `"Sign in" with the academy out of reach shows the program's own page (${lang}) with Retry and Home`, lf);
  check(page.bar === "net off" && page.barText === uiText(lang, "offline"),
    `beside "could not reach your academy" the top bar does not say online (${lang})`, page);
  check(lf.home === true, `its Home button goes back to the sign-in view (${lang})`, lf);
}
const ringFailed = stage(unreachable, "load-failed-ring");
check(ringFailed.rang === true && ringFailed.explained === true && ringFailed.ringClosed === true &&
  ringFailed.left === false && (ringFailed.page || {}).hash === ringFailed.before,
  "a test ring's \"Join\" says what it would open and leaves the person where they were", ringFailed);
const testCall = stage(unreachable, "test-call-ur");
// The card's foot holds the example's note, or in quiet hours that it rings without sound.
const card = testCall.card || {};
const latin = (t) => /[A-Za-z]/.test(String(t ?? "").replace(/Quillora/g, ""));
check(testCall.called === true && testCall.closed === true && card.lang === "ur" && card.title === uiText("ur", "ex_call_title") &&
  card.sub === uiText("ur", "rc_audio_call") && [uiText("ur", "ex_call_note"), uiText("ur", "ring_silent")].includes(card.foot) && ![card.title, card.sub, card.foot].some(latin),
  "with Urdu chosen, the test call's card says nothing in English", testCall);
const retry = stage(unreachable, "retry");
check(retry.failedFirst === true && retry.academyBack === true && /\/login$/.test(retry.answered || "") && /\/login$/.test(retry.url || ""),
  "once the academy answers again, Retry loads the page that failed in the main window", retry);
check(read("t/unreachable.code").trim() === "0", "the third run ends with code 0", read("t/unreachable.code") + read("unreachable.err").slice(-1500));
check(read("t/restart.code").trim() === "0", "the second run ends with code 0", read("t/restart.code") + read("restart.err").slice(-1500));
const gaveUp = ["first", "restart", "unreachable", "signal-TERM", "signal-HUP", "signal-INT", "signal-KILL"]
  .flatMap((run) => lines(`${run}.log`).filter((l) => l.stage === "gave-up").map((l) => ({ run, ...l })));
check(gaveUp.length === 0, "no wait of the driver gave up", gaveUp);
if (failures.length) {
  console.log("\nfirst run stdout:\n" + read("first.log").slice(-6000));
  console.log("first run stderr (tail):\n" + read("first.err").slice(-3000));
  console.log("second run stdout:\n" + read("restart.log").slice(-4000));
  console.log("second run stderr (tail):\n" + read("restart.err").slice(-3000));
  console.log("third run stdout:\n" + read("unreachable.log").slice(-4000));
  console.log("third run stderr (tail):\n" + read("unreachable.err").slice(-3000));
  process.exit(1);
}
JS

echo "-- device token"
secrets_check "$work" "$work/academy" "$work/t" || rc=1
exit $rc
