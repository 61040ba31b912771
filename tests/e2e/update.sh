#!/usr/bin/env bash
# End-to-end update round trip of the real program under a virtual display:
#   tests/e2e/update.sh <build folder>      (run.sh calls it)
# A download server on the loopback offers 0.1.8, packaged and signed by tools/make-update-package.sh
# with a minisign key made now. The "0.1.8 program" is a small stand-in shell script that writes
# the start line the real program writes ("start 0.1.8 linux x86_64") into the same log file and
# records its process id: the restart replaces the process, so the id stays the same.
#  1. good package: the program finds 0.1.8, downloads and verifies it, installs it under the
#     temporary $XDG_DATA_HOME/quillora/versions, and restarts into it;
#  2. tampered package (one byte changed after signing): the check ends in status "error", nothing
#     is installed, and the old program keeps running and answering.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if [ "${1:-}" = "--inner" ]; then
  shift
  bin=$1 home=$2 outcome=$3
  "$bin" >"$home/out.log" 2>"$home/err.log" &
  pid=$!
  echo "$pid" >"$home/pid"
  for _ in $(seq 360); do
    if [ "$outcome" = good ] && [ -s "$home/restarted" ]; then break; fi
    if [ "$outcome" = bad ] && grep -q '"stage":"update-after"' "$home/out.log"; then break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
  done
  if [ "$outcome" = bad ]; then
    if kill -0 "$pid" 2>/dev/null; then echo alive >"$home/alive"; fi
    mkdir -p "$root/artifacts/screenshots"
    import -window root "$root/artifacts/screenshots/e2e-update-refused.png" 2>/dev/null || true
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit 0
fi

build=${1:?usage: tests/e2e/update.sh <build folder>}
bin=$(find "$build" -type f -name quillora_e2e -perm -u+x | head -n 1)
if [ -z "$bin" ]; then echo "end-to-end build (quillora_e2e) not available: update round trip skipped"; exit 0; fi
bin=$(realpath "$bin")
command -v minisign >/dev/null || { echo "FAIL minisign is not installed (tools/setup.sh)"; exit 1; }

work=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

minisign -G -W -p "$work/test.pub" -s "$work/test.key" >/dev/null
cat >"$work/stand-in" <<'SH'
#!/bin/sh
# The 0.1.8 program of this test: the start line, then its process id for the test.
log="$XDG_STATE_HOME/com.quillora.desktop/logs/quillora.log"
printf '%s INFO  app: start 0.1.8 linux x86_64\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >>"$log"
echo "$$" >"$HOME/restarted"
SH
chmod 755 "$work/stand-in"

mkdir -p "$work/www"
node -e '
const http = require("http"), fs = require("fs"), path = require("path");
const [dir, portFile] = process.argv.slice(1);
const s = http.createServer((req, res) => {
  const file = path.join(dir, path.normalize(decodeURIComponent(req.url.split("?")[0])));
  if (!file.startsWith(dir + "/") || !fs.existsSync(file)) { res.writeHead(404).end(); return; }
  res.writeHead(200).end(fs.readFileSync(file));
});
s.listen(0, "127.0.0.1", () => fs.writeFileSync(portFile, String(s.address().port)));
' "$work/www" "$work/port" &
server=$!
for _ in $(seq 40); do [ -s "$work/port" ] && break; sleep 0.25; done
base="http://127.0.0.1:$(cat "$work/port")"

NOTES="Faster start" tools/make-update-package.sh "$work/stand-in" 0.1.8 "$work/test.key" "$work/www/good" "$base/good" >/dev/null
NOTES="Faster start" tools/make-update-package.sh "$work/stand-in" 0.1.8 "$work/test.key" "$work/www/bad" "$base/bad" >/dev/null
# One byte of the signed package changed afterwards.
pkg="$work/www/bad/quillora-0.1.8-linux-x86_64.tar.gz"
size=$(stat -c %s "$pkg")
printf '\x5a' | dd of="$pkg" bs=1 seek=$((size / 2)) conv=notrunc status=none

pubkey=$(base64 -w 0 "$work/test.pub")
failures=0
stage() {  # stage <home> <name>: the driver's report line of that stage
  grep "\"stage\":\"$2\"" "$1/out.log" | tail -n 1
}
check() {  # check <ok> <what> <detail>
  if [ "$1" = 0 ]; then echo "ok   $2"; else echo "FAIL $2"; echo "     $3"; failures=$((failures + 1)); fi
}

set +e  # every check below reports; the script's status is the count of failures
for outcome in good bad; do
  home="$work/$outcome-home"
  mkdir -p "$home/data" "$home/config" "$home/state" "$home/cache" "$home/runtime"
  chmod 700 "$home/runtime"
  (
    export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state \
      XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/runtime
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
    export QL_E2E_UPDATE=1 QL_E2E_UPDATE_ENDPOINT="$base/$outcome/latest.json" QL_E2E_UPDATE_PUBKEY="$pubkey"
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$bin" "$home" "$outcome" \
      >"$home/session.log" 2>&1
  )
  log="$home/state/com.quillora.desktop/logs/quillora.log"
  logtext=$(cat "$log" 2>/dev/null || true)
  if [ "$outcome" = good ]; then
    stage "$home" update-check | grep -q '"status":"ready","version":"0.1.8"'
    check $? "the program finds 0.1.8, downloads and verifies it" "$(grep E2E "$home/out.log" | tail -n 3)"
    [ "$(readlink "$home/data/quillora/versions/current" 2>/dev/null)" = "0.1.8" ] &&
      cmp -s "$home/data/quillora/versions/0.1.8/quillora" "$work/stand-in"
    check $? "0.1.8 is installed in the data home and 'current' points at it" "$(ls -la "$home/data/quillora/versions" 2>&1)"
    [ -s "$home/restarted" ] && [ "$(cat "$home/restarted")" = "$(cat "$home/pid")" ]
    check $? "the program restarts into 0.1.8 in its own process" "pid $(cat "$home/pid") restarted $(cat "$home/restarted" 2>/dev/null)"
    last_start=$(grep -E ' app: start ' "$log" | tail -n 1)
    [[ "$last_start" == *" INFO  app: start 0.1.8 linux x86_64" ]] &&
      grep -q 'update: installing 0.1.8' "$log" && grep -q ' app: start 0.1.7 ' "$log"
    check $? "the new version's first log line says 0.1.8" "$logtext"
  else
    stage "$home" update-check | grep -q '"status":"error"'
    check $? "a tampered package is refused with status \"error\"" "$(grep E2E "$home/out.log" | tail -n 3)"
    grep -q 'WARN  update: download failed: signature verification failed' "$log"
    check $? "the refusal is logged" "$logtext"
    [ -f "$home/alive" ] && stage "$home" update-after | grep -q '"status":"error"'
    check $? "the old version keeps running and answering" "$(tail -n 5 "$home/err.log" 2>/dev/null)"
    [ ! -e "$home/data/quillora/versions/current" ] && [ ! -e "$home/data/quillora/versions/0.1.8" ]
    check $? "nothing is installed" "$(ls -la "$home/data/quillora/versions" 2>&1)"
  fi
done
[ "$failures" = 0 ]
