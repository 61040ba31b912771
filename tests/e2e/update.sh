#!/usr/bin/env bash
# End-to-end update round trip of the real program under a virtual display:
#   tests/e2e/update.sh <build folder>
# A download server on the loopback offers 0.1.8: the real program built a second time under that
# version number (quillora_next), packaged and signed by tools/make-update-package.sh with a
# minisign key made now. The data home lies behind a symbolic link, as on a separate data disk.
#  1. good package: the 0.1.7 program (quillora_e2e) turns start at login on, finds 0.1.8,
#     downloads and verifies it, installs it under $XDG_DATA_HOME/quillora/versions (with a copy
#     of itself as 0.1.7 and the launcher) and restarts into it through the launcher in the same
#     process. 0.1.8 writes the entries that start the program with the launcher
#     (versions/quillora-launcher). After it quits, the program is started again through the
#     start-at-login entry's Exec line, through the quillora: link handler's Exec line and through
#     the 0.1.7 program itself: each time the first log line says 0.1.8. Then 0.1.8 is broken
#     in turn (a file that cannot run; /bin/false in its place; a program that never shows its
#     window; a crash once its window is up) and started through both entries again: each time
#     0.1.7 starts and its log says why, and a new 0.1.8 that crashed twice is given up. Before
#     that the launcher is deleted, then replaced by /bin/false: the program started by hand puts
#     its own back and runs 0.1.8;
#  2. tampered package (one byte changed after signing): the check ends in status "error",
#     nothing is installed, and the old program keeps running and answering.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
. tests/e2e/home.sh

log_of() { echo "$1/state/com.quillora.desktop/logs/quillora.log"; }
start_lines() { grep -c ' app: start ' "$(log_of "$1")" 2>/dev/null || true; }
# wait_for_start <home> <count>: until the log holds <count> start lines.
started() { [ "$(start_lines "$1")" -ge "$2" ]; }
wait_for_start() { e2e_wait "start line $2 in the log" started "$1" "$2"; }
stop_program() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 80); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.25; done
  kill -9 "$1" 2>/dev/null || true
}
# The command line of a desktop entry's Exec key, one word per line, %u replaced by $2.
exec_words() {
  local line
  line=$(sed -n 's/^Exec=//p' "$1" | head -n 1 | sed 's/\\\\/\\/g')
  line=${line//%u/$2}
  eval "set -- $line"
  printf '%s\n' "$@"
}
# True once the launcher <pid> (started by this script) no longer waits for the version it started
# to say that its window is up: it holds its end of that pipe, the only pipe it has that this
# script does not, until the version has said so or has ended.
launcher_heard() {
  local fd link ours=" "
  for fd in "/proc/$$/fd/"*; do
    link=$(readlink "$fd" 2>/dev/null) && ours+="$link "
  done
  for fd in "/proc/$1/fd/"*; do
    link=$(readlink "$fd" 2>/dev/null) || continue
    case $link in pipe:*) [[ $ours == *" $link "* ]] || return 1 ;; esac
  done
  return 0
}
# The process that runs a version under the launcher <pid>.
version_pid() {
  local child exe
  for child in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
    exe=$(readlink "/proc/$child/exe" 2>/dev/null) || continue
    [ "${exe##*/}" = quillora ] && echo "$child" && return 0
  done
}
# The file the program started as <pid> runs: when <pid> is the launcher, its child that runs a
# version (after a restart it also holds the page processes it inherited, ending).
program_exe() {
  local exe child kids
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 0
  if [ "${exe##*/}" = quillora-launcher ]; then
    kids=$(cat "/proc/$1/task/$1/children" 2>/dev/null) || true
    for child in $kids; do
      exe=$(readlink "/proc/$child/exe" 2>/dev/null) || continue
      [ "${exe##*/}" = quillora ] && break
    done
  fi
  echo "$exe"
}
# start_through <home> <label> <program and arguments...>: starts it, waits for its start line,
# records the program's first log line, the file it runs and its log lines, then ends it. With
# STARTS=n it waits for the n-th start line instead (a version that starts, then fails) and
# records that one.
start_through() {
  local home=$1 label=$2 before lines pid starts=${STARTS:-1}
  shift 2
  before=$(start_lines "$home")
  lines=$(wc -l <"$(log_of "$home")" 2>/dev/null || echo 0)
  "$@" >"$home/$label.out" 2>&1 &
  pid=$!
  if [ -n "${CRASH_WHEN_SHOWN:-}" ]; then
    # The version the launcher started, killed as a crash would end it once its window is up: its
    # start line written and the launcher told that it showed its window.
    if wait_for_start "$home" $((before + 1)) && e2e_wait "the launcher to hear that the version's window is up ($label)" \
      launcher_heard "$pid"; then
      kill -ABRT "$(version_pid "$pid")" 2>/dev/null || true
    fi
  fi
  if wait_for_start "$home" $((before + starts)); then
    grep ' app: start ' "$(log_of "$home")" | sed -n "$((before + starts))p" >"$home/$label.first"
    program_exe "$pid" >"$home/$label.exe"
    # A line expected right after the start line (WAIT_FOR) is waited for.
    logged() { sed -n "$((lines + 1)),\$p" "$(log_of "$home")" | grep -qF "$WAIT_FOR"; }
    [ -z "${WAIT_FOR:-}" ] || e2e_wait "\"$WAIT_FOR\" in the log ($label)" logged || true
  fi
  stop_program "$pid"
  wait "$pid" 2>/dev/null || true
  sed -n "$((lines + 1)),\$p" "$(log_of "$home")" >"$home/$label.log" 2>/dev/null || true
}
# Starts through both entries (the update test's variables unset: the version fallen back to
# would otherwise fetch 0.1.8 again), recorded as <prefix>-autostart and <prefix>-link.
start_through_entries() {
  local home=$1 prefix=$2 cmd
  local plain=(env -u QL_E2E_UPDATE -u QL_E2E_UPDATE_ENDPOINT -u QL_E2E_UPDATE_PUBKEY)
  mapfile -t cmd < <(exec_words "$XDG_CONFIG_HOME/autostart/com.quillora.desktop.desktop" "")
  [ ${#cmd[@]} -gt 0 ] && WAIT_FOR="started in its place" start_through "$home" "$prefix-autostart" "${plain[@]}" "${cmd[@]}"
  mapfile -t cmd < <(exec_words "$XDG_DATA_HOME/applications/com.quillora.desktop.desktop" "quillora://home")
  [ ${#cmd[@]} -gt 0 ] && WAIT_FOR="started in its place" start_through "$home" "$prefix-link" "${plain[@]}" "${cmd[@]}"
}

if [ "${1:-}" = "--inner" ]; then
  shift
  bin=$1 home=$2 outcome=$3
  "$bin" >"$home/out.log" 2>"$home/err.log" &
  pid=$!
  echo "$pid" >"$home/pid"
  if [ "$outcome" = good ]; then
    # The install restarts the program in its own process: the second start line is 0.1.8's.
    if wait_for_start "$home" 2; then
      readlink "/proc/$pid/exe" >"$home/restarted.launcher" 2>/dev/null || true
      program_exe "$pid" >"$home/restarted.exe"
      # The entries are written while the new version starts; the link handler's in a task.
      entries_moved() {
        grep -q "versions/quillora-launcher" "$XDG_DATA_HOME/applications/com.quillora.desktop.desktop" 2>/dev/null &&
          grep -q "versions/quillora-launcher" "$XDG_CONFIG_HOME/autostart/com.quillora.desktop.desktop" 2>/dev/null
      }
      e2e_wait "both entries to start the program through the installed launcher" entries_moved || true
    fi
    stop_program "$pid"
    wait "$pid" 2>/dev/null || true
    mapfile -t cmd < <(exec_words "$XDG_CONFIG_HOME/autostart/com.quillora.desktop.desktop" "")
    [ ${#cmd[@]} -gt 0 ] && start_through "$home" autostart "${cmd[@]}"
    mapfile -t cmd < <(exec_words "$XDG_DATA_HOME/applications/com.quillora.desktop.desktop" "quillora://home")
    [ ${#cmd[@]} -gt 0 ] && start_through "$home" link "${cmd[@]}"
    # The program installed outside the data home, started as its old menu entry would.
    start_through "$home" installed env -u QL_E2E_UPDATE -u QL_E2E_UPDATE_ENDPOINT -u QL_E2E_UPDATE_PUBKEY "$bin"
    versions="$XDG_DATA_HOME/quillora/versions"
    new_program="$versions/0.1.8/quillora"
    # The links as the install left them (the last run below gives 0.1.8 up).
    readlink "$versions/current" >"$home/installed.current" || true
    readlink "$versions/previous" >"$home/installed.previous" || true
    cp "$new_program" "$home/good-0.1.8"
    # The launcher deleted, then another program in its place: the program started by hand puts
    # its own back and moves on to 0.1.8; the entries then work again.
    rm -f "$versions/quillora-launcher"
    start_through "$home" launcher-deleted env -u QL_E2E_UPDATE -u QL_E2E_UPDATE_ENDPOINT -u QL_E2E_UPDATE_PUBKEY "$bin"
    cmp -s "$versions/quillora-launcher" "$(dirname "$bin")/quillora-launcher" && echo same >"$home/launcher-deleted.back"
    cp --remove-destination /bin/false "$versions/quillora-launcher"
    start_through "$home" launcher-false env -u QL_E2E_UPDATE -u QL_E2E_UPDATE_ENDPOINT -u QL_E2E_UPDATE_PUBKEY "$bin"
    cmp -s "$versions/quillora-launcher" "$(dirname "$bin")/quillora-launcher" && echo same >"$home/launcher-false.back"
    mapfile -t cmd < <(exec_words "$XDG_CONFIG_HOME/autostart/com.quillora.desktop.desktop" "")
    [ ${#cmd[@]} -gt 0 ] && start_through "$home" launcher-put-back "${cmd[@]}"
    # The new version broken: a file that cannot run, then a program that ends at once, then one
    # that never shows its window (the launcher waits 10 s for it here).
    printf 'not a program\n' >"$new_program"
    start_through_entries "$home" cannot-run
    cp /bin/false "$new_program"
    start_through_entries "$home" ends-at-once
    printf '#!/bin/sh\nexec sleep 600\n' >"$new_program"
    export QUILLORA_LAUNCHER_WINDOW_WAIT=10
    start_through_entries "$home" hangs
    unset QUILLORA_LAUNCHER_WINDOW_WAIT
    pgrep -f 'sleep 600' >"$home/hangs.left" || true
    # A new 0.1.8 killed by SIGABRT once its window is up: 0.1.7 starts each time, and after the
    # second time 0.1.8 is given up.
    cp "$home/good-0.1.8" "$new_program"
    rm -f "$versions/.start-0.1.8"
    CRASH_WHEN_SHOWN=1 STARTS=2 start_through_entries "$home" crashes
    readlink "$versions/current" >"$home/crashes.current"
    exit 0
  fi
  e2e_wait -p "$pid" "the update state after the refused package" grep -q '"stage":"update-after"' "$home/out.log" || true
  if kill -0 "$pid" 2>/dev/null; then echo alive >"$home/alive"; fi
  mkdir -p "$root/artifacts/screenshots"
  import -window root "$root/artifacts/screenshots/e2e-update-refused.png" 2>/dev/null || true
  stop_program "$pid"
  wait "$pid" 2>/dev/null || true
  exit 0
fi

build=${1:?usage: tests/e2e/update.sh <build folder>}
bin=$(find "$build" -type f -name quillora_e2e -perm -u+x | head -n 1)
next=$(find "$build" -type f -name quillora_next -perm -u+x | head -n 1)
if [ -z "$bin" ] || [ -z "$next" ]; then echo "end-to-end build (quillora_e2e, quillora_next) not available: update round trip skipped"; exit 0; fi
bin=$(realpath "$bin")
command -v minisign >/dev/null || { echo "FAIL minisign is not installed (tools/setup.sh)"; exit 1; }

work=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

minisign -G -W -p "$work/test.pub" -s "$work/test.key" >/dev/null
# Debug information is not part of what a release ships; without it the package is much smaller.
objcopy --strip-debug "$next" "$work/quillora-next"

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
e2e_wait -p "$server" "the download server's port" test -s "$work/port" || exit 1
base="http://127.0.0.1:$(cat "$work/port")"

NOTES="Faster start" tools/make-update-package.sh "$work/quillora-next" 0.1.8 "$work/test.key" "$work/www/good" "$base/good" >/dev/null
# The same signed package with one byte changed afterwards.
mkdir -p "$work/www/bad"
pkg=quillora-0.1.8-linux-x86_64.tar.gz
cp "$work/www/good/$pkg" "$work/www/good/$pkg.minisig" "$work/www/bad/"
sed "s#$base/good/#$base/bad/#" "$work/www/good/latest.json" >"$work/www/bad/latest.json"
size=$(stat -c %s "$work/www/bad/$pkg")
printf '\x5a' | dd of="$work/www/bad/$pkg" bs=1 seek=$((size / 2)) conv=notrunc status=none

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
  mkdir -p "$home/disk" "$home/config" "$home/state" "$home/cache" "$home/runtime"
  ln -s disk "$home/data"
  chmod 700 "$home/runtime"
  (
    export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state \
      XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/runtime
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
    export QL_E2E_UPDATE=1 QL_E2E_UPDATE_ENDPOINT="$base/$outcome/latest.json" QL_E2E_UPDATE_PUBKEY="$pubkey"
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inner "$bin" "$home" "$outcome" \
      >"$home/session.log" 2>&1
  )
  log=$(log_of "$home")
  logtext=$(cat "$log" 2>/dev/null || true)
  versions="$home/data/quillora/versions"
  launcher="$versions/quillora-launcher"
  if [ "$outcome" = good ]; then
    stage "$home" update-check | grep -q '"status":"ready","version":"0.1.8"'
    check $? "the program finds 0.1.8, downloads and verifies it" "$(grep E2E "$home/out.log" | tail -n 3)"
    [ "$(cat "$home/installed.current" 2>/dev/null)" = "0.1.8" ] && [ -x "$home/disk/quillora/versions/0.1.8/quillora" ]
    check $? "0.1.8 is installed in the data home behind a link and 'current' points at it" "$(ls -la "$versions" 2>&1)"
    grep -E ' app: start ' "$log" | sed -n 2p | grep -q ' INFO  app: start 0.1.8 linux x86_64$' &&
      grep -q 'update: installing 0.1.8' "$log" && grep ' app: start ' "$log" | head -n 1 | grep -q ' app: start 0.1.7 ' &&
      [ "$(cat "$home/restarted.launcher" 2>/dev/null)" = "$home/disk/quillora/versions/quillora-launcher" ] &&
      [ "$(cat "$home/restarted.exe" 2>/dev/null)" = "$home/disk/quillora/versions/0.1.8/quillora" ]
    check $? "the program restarts into 0.1.8 through the launcher in its own process" \
      "$logtext$(cat "$home/restarted.launcher" "$home/restarted.exe" 2>&1)"
    [ "$(cat "$home/installed.previous" 2>/dev/null)" = "0.1.7" ] && cmp -s "$bin" "$versions/0.1.7/quillora" &&
      cmp -s "$(dirname "$bin")/quillora-launcher" "$versions/0.1.7/quillora-launcher"
    check $? "the install records the program it came from, with its launcher, as 0.1.7" "$(ls -la "$versions" 2>&1)"
    [ "$(exec_words "$home/config/autostart/com.quillora.desktop.desktop" "" | head -n 1)" = "$launcher" ] &&
      [ "$(exec_words "$home/data/applications/com.quillora.desktop.desktop" "x" | head -n 1)" = "$launcher" ] &&
      [ "$(exec_words "$home/data/applications/quillora.desktop" "" | head -n 1)" = "$launcher" ]
    check $? "the start-at-login, link-handler and application-menu entries name $launcher" \
      "$(grep -h ^Exec "$home/config/autostart/"*.desktop "$home/data/applications/"*.desktop 2>&1)"
    grep -qx 'NoDisplay=true' "$home/data/applications/com.quillora.desktop.desktop" &&
      grep -qx 'Icon=com.quillora.desktop' "$home/data/applications/com.quillora.desktop.desktop" &&
      [ "$(identify -format '%wx%h' "$home/data/icons/hicolor/64x64/apps/com.quillora.desktop.png" 2>/dev/null)" = 64x64 ]
    check $? "the link handler stays out of menus and has the program's icon" \
      "$(cat "$home/data/applications/com.quillora.desktop.desktop" 2>&1; ls -R "$home/data/icons" 2>&1)"
    for way in autostart link installed; do
      grep -q ' INFO  app: start 0.1.8 linux x86_64$' "$home/$way.first" 2>/dev/null &&
        [ "$(cat "$home/$way.exe" 2>/dev/null)" = "$home/disk/quillora/versions/0.1.8/quillora" ]
      check $? "started again ($way), the first log line says 0.1.8" \
        "$(cat "$home/$way.first" "$home/$way.exe" 2>&1; tail -n 5 "$home/$way.out" 2>/dev/null)"
    done
    for way in launcher-deleted launcher-false; do
      grep -q ' INFO  app: start 0.1.8 linux x86_64$' "$home/$way.first" 2>/dev/null &&
        [ "$(cat "$home/$way.exe" 2>/dev/null)" = "$home/disk/quillora/versions/0.1.8/quillora" ] &&
        [ -f "$home/$way.back" ]
      check $? "$way: the program started by hand puts its own launcher back and runs 0.1.8" \
        "$(cat "$home/$way.first" "$home/$way.exe" 2>&1; tail -n 5 "$home/$way.out" 2>/dev/null; ls -la "$versions")"
    done
    grep -q ' INFO  app: start 0.1.8 linux x86_64$' "$home/launcher-put-back.first" 2>/dev/null
    check $? "the start-at-login entry starts 0.1.8 through the launcher put back" \
      "$(cat "$home/launcher-put-back.first" 2>&1; tail -n 5 "$home/launcher-put-back.out" 2>/dev/null)"
    for broken in "cannot-run:cannot be run: Exec format error" "ends-at-once:ended with status 1 before showing its window" \
      "hangs:did not show its window within 10 s" "crashes:ended by signal 6 within its first minute"; do
      for way in autostart link; do
        label=${broken%%:*}-$way
        given_up=
        [ "$label" = crashes-link ] && given_up=" and is given up"
        grep -q ' INFO  app: start 0.1.7 linux x86_64$' "$home/$label.first" 2>/dev/null &&
          [ "$(cat "$home/$label.exe" 2>/dev/null)" = "$home/disk/quillora/versions/0.1.7/quillora" ] &&
          grep -qF "WARN  update: 0.1.8 did not start (${broken#*:})$given_up; 0.1.7 started in its place" "$home/$label.log"
        check $? "0.1.8 broken (${broken%%:*}), started through $way: 0.1.7 starts and logs why" \
          "$(cat "$home/$label.first" "$home/$label.exe" "$home/$label.log" 2>&1; tail -n 5 "$home/$label.out" 2>/dev/null)"
      done
    done
    [ ! -s "$home/hangs.left" ]
    check $? "the version that showed no window was ended" "$(cat "$home/hangs.left" 2>&1)"
    [ "$(cat "$home/crashes.current" 2>/dev/null)" = 0.1.7 ]
    check $? "a new 0.1.8 that crashed twice is given up: current is 0.1.7 again" "$(ls -la "$versions" 2>&1)"
  else
    stage "$home" update-check | grep -q '"status":"error"'
    check $? "a tampered package is refused with status \"error\"" "$(grep E2E "$home/out.log" | tail -n 3)"
    grep -q 'WARN  update: download failed: signature verification failed' "$log"
    check $? "the refusal is logged" "$logtext"
    [ -f "$home/alive" ] && stage "$home" update-after | grep -q '"status":"error"'
    check $? "the old version keeps running and answering" "$(tail -n 5 "$home/err.log" 2>/dev/null)"
    [ ! -e "$versions/current" ] && [ ! -e "$versions/0.1.8" ]
    check $? "nothing is installed" "$(ls -la "$versions" 2>&1)"
  fi
done
[ "$failures" = 0 ]
