#!/usr/bin/env bash
# The device check and the offline viewer in the engine users get: the e2e build of the program
# under a virtual display, with WebKit's mock camera and microphone, and the offline store's key
# in a throw-away unlocked keyring.
#   tests/e2e/views.sh <build folder>
# Checks: both capture chips of the device check read "working" and the device lists are filled;
# a PDF put into the offline store opens in the offline viewer's frame. Screenshots go to
# artifacts/screenshots/e2e-device-check.png and e2e-offline-pdf.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if [ "${1:-}" = "--inner" ]; then
  bin=$2 work=$3
  . tests/e2e/home.sh
  export QL_E2E_DIR=$work QL_E2E_VIEWS=1
  printf 'e2e-throw-away' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$work/keyring.err" ||
    echo "gnome-keyring-daemon did not start (the offline store will fail)"
  "$bin" >"$work/views.log" 2>"$work/views.err" &
  pid=$!
  mkdir -p "$root/artifacts/screenshots"
  # Waits for a stage's report line, lets it paint, takes the picture, tells the driver.
  for stage in device-check offline-pdf; do
    e2e_wait -p "$pid" "the $stage report" grep -q "\"stage\":\"views-$stage\"" "$work/views.log" || true
    touch "$work/$stage-reported"
    sleep 1
    import -window root "$root/artifacts/screenshots/e2e-$stage.png" || echo "screenshot failed (ignored)"
    touch "$work/$stage-shot-done"
  done
  set +e
  timeout "$(e2e_patience)" tail --pid="$pid" -f /dev/null
  wait "$pid"
  echo "$?" >"$work/views.code"
  exit 0
fi

build=${1:?usage: tests/e2e/views.sh <build folder>}
. tests/e2e/home.sh
bin=$(e2e_program "$build" quillora_e2e)
if [ -z "$bin" ]; then
  echo "end-to-end build (quillora_e2e) not available in $build: views skipped"
  exit 0
fi
work=$(mktemp -d)
trap '[ -n "${QL_KEEP:-}" ] || rm -rf "$work"' EXIT
e2e_home "$work"

xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$bin" "$work"

node - "$work" <<'JS'
const fs = require("fs");
const work = process.argv[2];
const read = (f) => (fs.existsSync(`${work}/${f}`) ? fs.readFileSync(`${work}/${f}`, "utf8") : "");
const lines = read("views.log").split("\n").filter((l) => l.startsWith("E2E ")).map((l) => JSON.parse(l.slice(4)));
const failures = [];
const check = (ok, what, detail) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(`${what}: ${JSON.stringify(detail)}`);
};
const dc = lines.find((l) => l.stage === "views-device-check") || {};
check((dc.camera || {}).state === "ok" && (dc.mic || {}).state === "ok", "device check: camera and microphone chips are ok", dc);
check(dc.videoShown === true && dc.videoWidth > 0, "device check: the mock camera's picture is shown", dc);
const lists = dc.lists || {};
check((lists.camera || []).length > 0 && (lists.mic || []).length > 0 && !(lists.camera || []).includes("Checking…"),
  "device check: camera and microphone lists are filled", lists);
if (dc.speakerNote) console.log("     (this engine lists no speakers: the check says the system's default plays the sound)");
const pdf = lines.find((l) => l.stage === "views-offline-pdf") || {};
check(pdf.kind === "pdf" && pdf.mime === "application/pdf", "offline: the stored file is listed as a PDF", pdf);
check(pdf.src === "blob:" && pdf.loaded === true, "offline: the viewer's frame loaded the decrypted PDF", pdf);
check(!lines.some((l) => l.stage === "gave-up"), "no wait of the driver gave up", lines.filter((l) => l.stage === "gave-up"));
check(read("views.code").trim() === "0", "the program ends with code 0", read("views.code") + read("views.err").slice(-2000));
if (failures.length) {
  console.log("\nstdout:\n" + read("views.log"));
  console.log("stderr (tail):\n" + read("views.err").slice(-3000));
  process.exit(1);
}
JS
