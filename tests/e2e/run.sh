#!/usr/bin/env bash
# End-to-end test of the real program under a virtual display and a private session bus:
#   tests/e2e/run.sh <build folder>     (tools/test-all.sh passes its sanitizer build, build/asan)
# Starts the e2e build of the program (the shipped program plus a driver that reports from
# inside its pages, tests/e2e/e2e_main.cpp) with a temporary HOME and XDG folders, and checks:
# the main window shows ql-app://localhost/index.html served with the policy header, the
# first-run introduction's finish stores its choices in settings.json and the autostart entry,
# a page script's command is answered, a command from a page that is not the local interface is
# refused, a browser sign-in against the fake academy server (tests/integration/fake_server)
# comes back through a second launch carrying the app link and pairs the computer (the token
# goes to a throw-away unlocked keyring), and a second launch hands over its arguments and
# exits 0. Screenshots go to artifacts/screenshots/. The update round trip (update.sh) and the
# device check and offline viewer (views.sh) are scripts of their own, run beside this one.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if [ "${1:-}" = "--inner" ]; then
  shift
  bin=$1 work=$2 remote=$3 academy=$4
  . tests/e2e/home.sh
  log=$work/first.log
  export QL_E2E_DIR=$work QL_E2E_REMOTE_URL=$remote QL_E2E_SERVER=$academy
  # The credential store: a login keyring made and unlocked now, inside this private bus.
  printf 'e2e-throw-away' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$work/keyring.err" ||
    echo "gnome-keyring-daemon did not start (pairing will fail)"
  "$bin" >"$log" 2>"$work/first.err" &
  first=$!
  if ! e2e_wait -p "$first" "the local page's report" grep -q '"stage":"local"' "$log"; then
    echo "the local page never reported"; cat "$log" "$work/first.err"; kill "$first" 2>/dev/null || true; exit 1
  fi
  sleep 0.3  # the page reports after its frame went out; the X server's copy follows
  mkdir -p "$root/artifacts/screenshots"
  import -window root "$root/artifacts/screenshots/e2e-main.png" || echo "screenshot failed (ignored)"
  touch "$work/shot-done"
  if ! e2e_wait -p "$first" "the remote page's report" test -s "$work/reports.txt"; then
    echo "the remote page never reported"; cat "$log" "$work/first.err"; kill "$first" 2>/dev/null || true; exit 1
  fi
  import -window root "$root/artifacts/screenshots/e2e-remote.png" || true
  touch "$work/remote-done"
  # The browser sign-in: the app link the connect page ended in goes to a second launch.
  if e2e_wait -p "$first" "the app link of the browser sign-in" grep -q '"stage":"app-link"' "$log"; then
    link=$(grep '"stage":"app-link"' "$log" | head -n 1 | sed -E 's/.*"url":"([^"]*)".*/\1/')
    set +e
    timeout "$(e2e_patience)" "$bin" "$link" >"$work/pair.log" 2>"$work/pair.err"
    echo "$?" >"$work/pair.code"
    set -e
    e2e_wait -p "$first" "the end of the pairing" grep -q '"stage":"paired"' "$log" || true
    sleep 1
    import -window root "$root/artifacts/screenshots/e2e-paired.png" || true
  else
    echo "the connect page never handed back an app link"
  fi
  set +e
  timeout "$(e2e_patience)" "$bin" --hidden "quillora:home" >"$work/second.log" 2>"$work/second.err"
  echo "$?" >"$work/second.code"
  timeout "$(e2e_patience)" tail --pid="$first" -f /dev/null
  wait "$first"
  echo "$?" >"$work/first.code"
  set -e
  exit 0
fi

build=${1:?usage: tests/e2e/run.sh <build folder>}
. tests/e2e/home.sh
bin=$(e2e_program "$build" quillora_e2e)
if [ -z "$bin" ]; then
  echo "end-to-end build (quillora_e2e) not available in $build: skipped"
  exit 0
fi

# The shipped program answers --version and --help without a display and without starting.
e2e_program "$build" quillora >/dev/null
prog=$(dirname "$bin")/quillora
cli_failed=0
if [ -x "$prog" ]; then
  for flag in --version --help; do
    set +e
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout "$(e2e_patience)" "$prog" "$flag" 2>&1)
    code=$?
    set -e
    if [ $code -eq 0 ] && printf '%s\n' "$out" | grep -q "Quillora 0\.1\.7"; then
      echo "ok   quillora $flag prints and exits"
    else
      echo "FAIL quillora $flag prints and exits (code $code): $out"
      cli_failed=1
    fi
  done
fi

work=$(mktemp -d)
server= academy_pid=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "$academy_pid" ] && kill "$academy_pid" 2>/dev/null || true
  [ -n "${QL_E2E_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
# QL_E2E_KEEP=1 keeps the run's folder (logs, data, keyring) for a look afterwards.
[ -z "${QL_E2E_KEEP:-}" ] || echo "kept: $work"
. tests/e2e/home.sh
e2e_home "$work"

node tests/e2e/server.mjs tests/e2e/remote.html "$work/reports.txt" "$work/port" &
server=$!
e2e_wait -p "$server" "the remote page's server to give its port" test -s "$work/port" || exit 1
remote="http://127.0.0.1:$(cat "$work/port")/remote.html"

# The fake academy server ends when its standard input closes (the sleep's end or this script's).
academy_bin=$(e2e_program "$build" fake_academy_server)
academy=
if [ -n "$academy_bin" ]; then
  mkfifo "$work/academy.in"
  "$academy_bin" <"$work/academy.in" >"$work/academy.port" 2>"$work/academy.err" &
  academy_pid=$!
  exec 9>"$work/academy.in"
  e2e_wait -p "$academy_pid" "the fake academy server's port" test -s "$work/academy.port" || exit 1
  academy="http://127.0.0.1:$(head -n 1 "$work/academy.port")"
fi

xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$bin" "$work" "$remote" "$academy"
if [ -n "$academy" ]; then
  exec 9>&-
  wait "$academy_pid" 2>/dev/null || true
fi

node - "$work" <<'JS'
const fs = require("fs");
const work = process.argv[2];
const read = (f) => (fs.existsSync(`${work}/${f}`) ? fs.readFileSync(`${work}/${f}`, "utf8") : "");
const lines = read("first.log").split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
const failures = [];
const check = (ok, what, detail) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(`${what}: ${JSON.stringify(detail)}`);
};

const local = (lines.find((l) => l.stage === "local") || {}).result || {};
// The interface may already have routed (first run: the introduction) when the address is read.
check(/^ql-app:\/\/localhost\/index\.html(#\/.*)?$/.test(local.href || ""), "main window shows ql-app://localhost/index.html", local.href);
check(local.hasIpc === true, "the local page has the bridge", local.hasIpc);
check(/^text\/html/.test(local.type || ""), "index.html is served as text/html", local.type);
const policy = Object.fromEntries(
  (local.csp || "").split(";").map((d) => d.trim()).filter(Boolean).map((d) => [d.split(" ")[0], d.slice(d.indexOf(" ") + 1)]));
const directives = ["connect-src", "default-src", "font-src", "frame-src", "img-src", "media-src", "object-src", "script-src", "style-src"];
check(directives.every((d) => d in policy) && Object.keys(policy).length === 9, "the policy header has its nine directives", local.csp);
check(/'sha256-[A-Za-z0-9+/]{43}='/.test(policy["script-src"] || ""), "script-src lists the bridge script's hash", policy["script-src"]);
const st = local.appState || {};
check("ok" in st && st.ok.version === "0.1.7" && st.ok.platform === "linux",
  "a page script's command is answered with the state snapshot", st);
const demo = (local.demo || {}).ok || {};
const demoFeed = demo.feed || {};
check(demo.demo === "student" && (demoFeed.user || {}).role === "student" && (demoFeed.sessions || []).length === 3 &&
  Math.abs(Date.parse(demoFeed.server_time) - Date.now()) < 600000,
  "set_demo(\"student\") answers a snapshot with the example feed moved to now", local.demo);
check(JSON.stringify(((local.afterDemo || {}).ok || {}).feed) === JSON.stringify(demoFeed) &&
  ((local.afterDemo || {}).ok || {}).demo === "student", "app_state afterwards shows the example feed", local.afterDemo);
check(((local.leftDemo || {}).ok || {}).demo === null && ((local.leftDemo || {}).ok || {}).feed === null,
  "set_demo without a role leaves demo mode", local.leftDemo);
check(/^invalid argument `path` of command `open_app_path`: /.test((local.badArg || {}).error || ""),
  "a broken argument is answered with the argument error", local.badArg);
check(/not allowed/.test((local.ringPayload || {}).error || ""), "ring_payload from main is refused by the access table", local.ringPayload);

const onboarding = lines.find((l) => l.stage === "onboarding") || {};
check(typeof onboarding.hash === "string" && !onboarding.hash.startsWith("#/onboarding"), "finishing the introduction leaves it", onboarding);
let settings = {};
try { settings = JSON.parse(read("data/com.quillora.desktop/settings.json")); } catch {}
// keepInTray is offered (and switched off here) only where a tray host exists; without one it
// is not stored as on either.
check(settings.onboardingDone === true && settings.keepInTray === false, "the introduction's choices are in settings.json", { settings, onboarding });
check(fs.existsSync(`${work}/config/autostart/com.quillora.desktop.desktop`), "start at login wrote the autostart entry", "");

const report = read("reports.txt").split("\n").filter(Boolean).map((l) => JSON.parse(l))[0] || {};
const answer = JSON.stringify(report.call || {});
check(report.hasIpc === false, "a remote page gets no bridge", report);
check(/forbidden|not allowed|only available to the local interface|no message handler/.test(answer),
  "a command from a remote page is refused", report);
if (/no message handler/.test(answer)) console.log("     (the message handler is not reachable from remote pages at all)");

const connect = lines.find((l) => l.stage === "connect" && l.url) || {};
let connectQuery = new URLSearchParams();
try { connectQuery = new URL(connect.url).searchParams; } catch {}
check(/^https:\/\/[^/]+\/desktop\/connect\?/.test(connect.url || "") && connectQuery.get("platform") === "linux" &&
  /^[A-Za-z0-9_-]{43}$/.test(connectQuery.get("challenge") || "") && /^lin-/.test(connectQuery.get("install_id") || ""),
  "the sign-in command opens the connect page with challenge, platform and install id", connect);
const appLink = (lines.find((l) => l.stage === "app-link") || {}).url || "";
check(/^quillora:\/\/paired\?code=[A-Za-z0-9_-]+$/.test(appLink), "the connect page ends in a pairing link", appLink);
check(read("pair.code").trim() === "0", "the launch carrying the link hands it over and exits 0", read("pair.code") + read("pair.err"));
const paired = lines.find((l) => l.stage === "paired") || {};
// Home shows the welcome once and then drops the query from the address; a computer with no
// device check yet is sent on from home to the automatic one.
check(["ql-app://localhost/index.html#/home?welcome=1", "ql-app://localhost/index.html#/home",
       "ql-app://localhost/index.html#/device-check?auto=1"].includes(paired.url),
  "the pairing ends on the welcome route", paired);
let install = {};
try { install = JSON.parse(read("data/com.quillora.desktop/install.json")); } catch {}
check(install.paired === true && install.installId === connectQuery.get("install_id"),
  "install.json says paired, under the install id the connect page was given", install);
// The web engine's storage holds the academy's sign-in cookie: as private as the rest of the data
// (what the engine adds during a run sits behind the 0700 folder and is tightened at the next start).
const modeOf = (p) => (fs.lstatSync(p).mode & 0o777).toString(8);
const webData = `${work}/data/com.quillora.desktop/webkit`, webCache = `${work}/cache/com.quillora.desktop/webkit`;
const loose = [];
for (const dir of [webData, webCache]) {
  if (!fs.existsSync(dir)) loose.push(`${dir} missing`);
  else if (modeOf(dir) !== "700") loose.push(`${dir} ${modeOf(dir)}`);
}
const cookies = fs.existsSync(webData) ? fs.readdirSync(webData).filter((n) => n.startsWith("cookies.sqlite")) : [];
for (const n of cookies) if (modeOf(`${webData}/${n}`) !== "600") loose.push(`${n} ${modeOf(`${webData}/${n}`)}`);
check(cookies.includes("cookies.sqlite") && loose.length === 0,
  "the web data and cache folders are 0700, the cookie database and its journals 0600", { loose, cookies });
const pairLaunch = lines.find((l) => l.stage === "second-instance" && (l.args || []).includes(appLink)) || {};
check(pairLaunch.mainVisible === true, "the running instance got the link and shows its main window", pairLaunch);

check(/ INFO +app: start 0\.1\.7 linux \S+$/m.test(read("state/com.quillora.desktop/logs/quillora.log")),
  "start-up writes its first log line in the log folder", read("state/com.quillora.desktop/logs/quillora.log").slice(0, 500));

const second = lines.find((l) => l.stage === "second-instance" && (l.args || []).includes("--hidden")) || {};
check(read("second.code").trim() === "0", "the second launch exits 0", read("second.code") + read("second.err"));
check(Array.isArray(second.args) && second.args.includes("quillora:home") && second.args.includes("--hidden"),
  "the second launch's arguments reach the running instance", second);
check(second.mainVisible === true, "the running instance shows its main window", second);
check(!lines.some((l) => l.stage === "gave-up"), "no wait of the driver gave up", lines.filter((l) => l.stage === "gave-up"));
check(read("first.code").trim() === "0", "the first instance ends with code 0", read("first.code") + read("first.err").slice(-2000));
if (failures.length) {
  console.log("\nfirst instance stdout:\n" + read("first.log"));
  console.log("first instance stderr (tail):\n" + read("first.err").slice(-3000));
  process.exit(1);
}
JS

[ "$cli_failed" -eq 0 ]
