# Sourced by the end-to-end scripts: a throw-away home for one run of the program, and the waits.

# e2e_patience: how long a wait for an event may last, in seconds: QL_WAIT_SECONDS, 600 unless
# set. It ends only a wait for an event that never comes (a loaded machine took minutes for what
# takes an idle one a second); `timeout "$(e2e_patience)"` bounds a program's run the same way.
e2e_patience() { echo "${QL_WAIT_SECONDS:-600}"; }

# e2e_wait [-p <pid>] [-s <step>] <what> <command...>: runs the command every <step> seconds (a
# quarter second unless given) until it succeeds. Fails, saying what it waited for, when the
# patience runs out first or (with -p) when that process ended without it.
e2e_wait() {
  local pid= step=0.25 what end
  while :; do
    case $1 in
      -p) pid=$2; shift 2 ;;
      -s) step=$2; shift 2 ;;
      *) break ;;
    esac
  done
  what=$1
  shift
  end=$((SECONDS + $(e2e_patience)))
  until "$@"; do
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      "$@" && return 0
      echo "e2e: the program ended before $what" >&2
      return 1
    fi
    if [ "$SECONDS" -ge "$end" ]; then
      echo "e2e: gave up after $(e2e_patience) s (QL_WAIT_SECONDS) waiting for $what" >&2
      return 1
    fi
    sleep "$step"
  done
}

# e2e_watched <log> <command...>: runs a whole journey of the program (its output going to <log>)
# and ends it once <log> has not grown for twice the patience: each of the driver's waits ends,
# and says so, within the patience, so a run that still makes progress however slowly goes on,
# and only one silent for longer is stuck. The command's status, 124 when it was ended so.
e2e_watched() {
  local log=$1 pid size=-1 since=$SECONDS limit now rc=0
  shift
  limit=$(($(e2e_patience) * 2))
  "$@" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    now=$(stat -c %s "$log" 2>/dev/null || echo 0)
    [ "$now" = "$size" ] || { size=$now; since=$SECONDS; }
    if [ $((SECONDS - since)) -ge "$limit" ]; then
      echo "e2e: gave up after $limit s without anything new in $log" >&2
      kill "$pid" 2>/dev/null
      sleep 5
      kill -9 "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      return 124
    fi
    sleep 1
  done
  wait "$pid" || rc=$?
  return $rc
}

# e2e_window_manager: true once a window manager has taken the display.
e2e_window_manager() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }

# e2e_home <folder>   creates HOME and the XDG folders below it (the runtime folder 0700) and
#                     exports them, with the settings WebKitGTK needs under Xvfb.
e2e_home() {
  local work=$1
  mkdir -p "$work/home" "$work/data" "$work/config" "$work/state" "$work/cache" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state \
    XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
}

# e2e_program <build folder> <target>: builds the target if needed and prints the absolute path
# of its program (nothing when the build has none). With QL_E2E_BUILT=1 (tools/test-all.sh, which
# builds every end-to-end program once and then runs the scripts side by side) it only looks:
# two build tools at work in one build folder at once would step on each other.
e2e_program() {
  [ -n "${QL_E2E_BUILT:-}" ] || cmake --build "$1" --target "$2" >/dev/null 2>&1 || true
  local found
  found=$(find "$1" -type f -name "$2" -perm -u+x | head -n 1)
  [ -n "$found" ] && realpath "$found"
  return 0
}

# e2e_start <build folder> [more targets...]: the build's end-to-end program into $bin and its
# fake academy into $academy_bin (and each further target's program into a variable of its
# name), or the script ends here, skipped, when the build has none; then a fresh run folder
# $work with a home in it, which ends with the script (the academy stopped first; QL_E2E_KEEP=1
# keeps the folder for a look afterwards). A script with more to end at exit sets e2e_at_exit.
e2e_start() {
  local build=$1 target missing=
  shift
  bin=$(e2e_program "$build" quillora_e2e)
  academy_bin=$(e2e_program "$build" fake_academy_server)
  [ -n "$bin" ] && [ -n "$academy_bin" ] || missing=1
  for target in "$@"; do
    printf -v "$target" '%s' "$(e2e_program "$build" "$target")"
    [ -n "${!target}" ] || missing=1
  done
  if [ -n "$missing" ]; then
    echo "end-to-end build (quillora_e2e, fake_academy_server${*:+, $*}) not available in $build: skipped"
    exit 0
  fi
  work=$(mktemp -d)
  academy_pid=
  e2e_at_exit=
  trap e2e_end EXIT
  e2e_home "$work"
}
e2e_end() {
  [ -n "${academy_pid:-}" ] && kill "$academy_pid" 2>/dev/null || true
  [ -n "${e2e_at_exit:-}" ] && eval "$e2e_at_exit"
  if [ -n "${QL_E2E_KEEP:-}" ]; then echo "kept: $work"; else rm -rf "$work"; fi
}

# e2e_academy <folder> <fake_academy_server> [its options...]: starts the fake academy server
# with its standard input on a FIFO that file descriptor 9 holds open (e2e_academy_stop closes
# it, which ends the server), and waits for its port: sets academy_pid and academy_port. The
# server prints the port last, after its certificates and scripted answers are in place.
e2e_academy() {
  local dir=$1 bin=$2
  shift 2
  mkfifo "$dir/in"
  "$bin" "$@" <"$dir/in" >"$dir/port" 2>"$dir/err" &
  academy_pid=$!
  exec 9>"$dir/in"
  # Until the port is written or the server has ended: a loaded machine can take long to start it.
  e2e_wait -p "$academy_pid" "the fake academy server's port" test -s "$dir/port" ||
    echo "the fake academy server gave no port: $(tail -c 500 "$dir/err")"
  academy_port=$(head -n 1 "$dir/port")
}

e2e_academy_stop() {
  exec 9>&-
  [ -n "${academy_pid:-}" ] && wait "$academy_pid" 2>/dev/null || true
  academy_pid=
}

# e2e_paired <run folder> <install id> <academy name> <feed out>: a computer paired with the
# example student's day: install.json, feed-cache.json and settings.json (introduction done) in
# the data folder, and the same feed (server_time now, a poll a minute) written to <feed out>
# for the fake academy to serve. The token is the caller's to put in the keyring.
e2e_paired() {
  mkdir -p "$1/data/com.quillora.desktop"
  node - "$@" <<'JS'
const fs = require("fs");
const [work, installId, academyName, feedOut] = process.argv.slice(2);
const feed = JSON.parse(fs.readFileSync("ui/fixtures/student.json", "utf8"));
delete feed._example;
const iso = (ms) => new Date(ms).toISOString();
feed.server_time = iso(Date.now());
feed.next_poll_seconds = 60;
const dir = `${work}/data/com.quillora.desktop`;
fs.writeFileSync(feedOut, JSON.stringify(feed));
fs.writeFileSync(`${dir}/install.json`, JSON.stringify({ installId, paired: true, deviceName: "Linux PC (e2e)",
  academyName, pairedAt: iso(Date.now() - 86400000) }, null, 2));
fs.writeFileSync(`${dir}/feed-cache.json`, JSON.stringify({ feed, offsetMs: 0, lastSync: iso(Date.now()) }, null, 2));
fs.writeFileSync(`${dir}/settings.json`, JSON.stringify({ onboardingDone: true }, null, 2));
JS
}

# e2e_keyring <notes folder> [<token> <install id>]: inside the private session bus, a login
# keyring made and unlocked now; with a token, stored as that install's device token.
e2e_keyring() {
  printf 'e2e-throw-away' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$1/keyring.err" ||
    echo "gnome-keyring-daemon did not start"
  if [ -n "${2:-}" ]; then
    printf '%s' "$2" | secret-tool store --label="Quillora Desktop" service "Quillora Desktop" account "device-token:$3" ||
      echo "the token could not be stored"
  fi
}

# e2e_device_checked <work> <feed file>: the profile's settings record the device check as done
# two days ago for the feed's user, so the program opens on home rather than on the automatic
# device check, as it does for a returning user.
e2e_device_checked() {
  node - "$1/data/com.quillora.desktop/settings.json" "$2" <<'JS'
const fs = require("fs");
const [settingsFile, feedFile] = process.argv.slice(2);
const settings = fs.existsSync(settingsFile) ? JSON.parse(fs.readFileSync(settingsFile, "utf8")) : {};
const userId = JSON.parse(fs.readFileSync(feedFile, "utf8")).user.id;
settings.deviceCheck = [{ userId, checkedAt: new Date(Date.now() - 2 * 86400000).toISOString(), skipCount: 0,
  promptedFor: "", done: true, camera: "", mic: "", speaker: "", cameraOk: true, micOk: true, speakerOk: true,
  netOk: true, sysQuality: "good", sysCores: 8, sysRamMb: 16000, sysCpu: "", sysOs: "", sysDiskFreeMb: 48213,
  sysHwAccel: true, lowPerf: false }];
fs.writeFileSync(settingsFile, JSON.stringify(settings, null, 2));
JS
}

# The benchmarks' paired profile in <work>, against a TLS fake academy (<fake_academy_server>)
# that knows its token; exports what the end-to-end driver reads.
e2e_bench_academy() {  # e2e_bench_academy <work> <fake_academy_server>
  local work=$1 bin=$2
  local install_id="lin-benchAAAAAAAAAAAAAAAAAAAAAAA" token="qld_bench-token-0123456789abcdef"
  e2e_home "$work"
  mkdir -p "$work/academy"
  e2e_paired "$work" "$install_id" "Bench Academy (example)" "$work/academy/feed.json"
  # A returning user's start, as the bare window's example shows it: the device check was done
  # two days ago, so the program opens on home instead of the automatic check (whose camera,
  # microphone and sound meter would otherwise be measured against a page that shows home).
  e2e_device_checked "$work" "$work/academy/feed.json"
  e2e_academy "$work/academy" "$bin" --tls --certs "$work/academy" --token "$token" --feed "$work/academy/feed.json"
  export QL_E2E_DIR=$work QL_E2E_APP_HOST="127.0.0.1:$academy_port" QL_E2E_CERTS=$work/academy \
    BENCH_TOKEN=$token BENCH_INSTALL=$install_id
}

# The program asks the engine to paint on the CPU when no GPU render node can be opened; the
# bare WebKitGTK window beside it in the benchmarks is given the same choice, so both paint alike.
e2e_engine_painting() {
  local node
  for node in /dev/dri/renderD*; do [ -r "$node" ] && [ -w "$node" ] && return 0; done
  export WEBKIT_SKIA_ENABLE_CPU_RENDERING=${WEBKIT_SKIA_ENABLE_CPU_RENDERING:-1}
}
