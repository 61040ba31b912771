#!/usr/bin/env bash
# Installs what is missing, builds and runs every test layer, printing how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_OUTPUT_ON_FAILURE=1
jobs=$(nproc)

# One build serves every layer: the program, its end-to-end build and both test programs are
# compiled once with AddressSanitizer and UndefinedBehaviorSanitizer (the asan preset), so unit,
# integration and end-to-end tests all run instrumented. Leaks kept by GTK, WebKitGTK and GLib are
# theirs (tests/sanitizers/lsan.supp); any other leak, memory error or undefined behaviour fails.
build=build/asan
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# ccache when the machine has it (a rebuild then costs little); nothing changes when it doesn't.
# The sloppiness lets it cache sources compiled with the precompiled headers.
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
summary=()
failed=()
failures=()

# CPU time (user + system, in clock ticks) of the finished child processes of this script. Beside
# the wall time it tells what a stage costs on an idle machine, whatever else the machine runs.
cpu_ticks() {
  local s
  read -r -a s < /proc/$$/stat
  echo $(( s[15] + s[16] ))
}
ticks_per_second=$(getconf CLK_TCK)
cpu_total=0

# A failing stage doesn't hide the others: every layer runs, and the run fails at the end. Each
# stage's output is also kept, so the end of the run can repeat what failed: a log read from its
# end (as CI shows it) then names the failing tests, wherever in the stage they were printed.
stage_logs=$(mktemp -d)
trap 'rm -rf "$stage_logs"' EXIT
stage() {
  local name=$1; shift
  local t0=$SECONDS c0 rc=0 log
  c0=$(cpu_ticks)
  log="$stage_logs/${#summary[@]}.log"
  echo "==> $name"
  set +e
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  local verdict=ok cpu
  if [ $rc -ne 0 ]; then
    verdict="FAILED ($rc)"
    failed+=("$name")
    failures+=("--- $name" "$(grep -aE 'not ok|^FAIL|FAILED|[Ee]rror:|Sanitizer|runtime error' "$log" | head -n 60)")
  fi
  cpu=$(( ($(cpu_ticks) - c0) / ticks_per_second ))
  cpu_total=$(( cpu_total + cpu ))
  summary+=("$(printf '%-28s %5ss wall %6ss cpu  %s' "$name" $((SECONDS - t0)) "$cpu" "$verdict")")
}

# Four test files at a time, whatever the cores: a browser file spends most of its minutes
# waiting (for a page, an animation, a pause that gives a wrong behaviour time to show), so on
# two cores four files used half the CPU that two files left idle, and the stage took the sum of
# the files' times over two. The browser files take minutes each and the others seconds; a long
# file started last runs alone at the end (in alphabetical order views.browser did, for a
# quarter of the stage). So the longest start first, in the order measured (longest first),
# then the other browser files, then the short ones. Within a browser file the cases of a group
# run four at a time on their own tabs (QL_UI_CASES_AT_ONCE, tests/ui/browser.mjs).
run_node_tests() {
  local first=(views ring shell capture foundation offline-help inject) files f
  files=$(
    for f in "${first[@]}"; do [ -f "tests/ui/$f.browser.test.mjs" ] && echo "tests/ui/$f.browser.test.mjs"; done
    find tests/ui -name '*.browser.test.mjs' | sort | grep -vxF "$(printf 'tests/ui/%s.browser.test.mjs\n' "${first[@]}")"
    find tests/ui -name '*.test.mjs' ! -name '*.browser.test.mjs' | sort
  )
  if [ -n "$files" ]; then
    # shellcheck disable=SC2086
    node --test --test-concurrency=4 $files
  else
    echo "no interface tests yet"
  fi
}

# Side-by-side runs: par_start <name> <command...> starts the command once fewer than par_max
# run; par_finish waits for the rest. Each one's output is kept and printed whole, with its time,
# when it ends; par_finish fails when any of them failed.
par_max=2 par_dir= par_rc=0
declare -A par_name=() par_t0=()
par_next() {
  local pid st=0
  wait -n -p pid || st=$?
  local n=${par_name[$pid]}
  echo "-- $n: $((SECONDS - par_t0[$pid])) s$([ $st -eq 0 ] || echo ", FAILED ($st)")"
  cat "$par_dir/${n//\//_}.log"
  [ $st -eq 0 ] || par_rc=1
  unset "par_name[$pid]" "par_t0[$pid]"
}
par_start() {
  local n=$1
  shift
  [ -n "$par_dir" ] || par_dir=$(mktemp -d)
  [ "$par_max" -ge 1 ] || par_max=1
  while [ ${#par_name[@]} -ge "$par_max" ]; do par_next; done
  "$@" >"$par_dir/${n//\//_}.log" 2>&1 &
  par_name[$!]=$n par_t0[$!]=$SECONDS
}
par_finish() {
  while [ ${#par_name[@]} -gt 0 ]; do par_next; done
  local rc=$par_rc
  rm -rf "$par_dir"
  par_dir= par_rc=0
  return $rc
}

# The end-to-end scripts mostly wait: for a program to start under Xvfb, a class to ring at its
# minute, a soak to run its length. Each has its own data homes, fake academy (on a port of its
# own), display and session bus, so they run side by side, QL_E2E_JOBS at a time (default 2:
# with three, three programs starting together on two loaded cores once made the soak's first
# refresh miss its 10 s limit), the longest first. The programs are built once before: two
# builds in one folder at once would step on each other.
run_e2e() {
  # The journeys of a new user and the fault runs (QL_SOAK_SECONDS=600 for the full-length soak).
  local scripts=(faults journeys run update ring deaths views) s any=0
  cmake --build "$build" --target quillora quillora_e2e quillora_next fake_academy_server quillora_save_loop \
    >/dev/null 2>&1 || true
  par_max=${QL_E2E_JOBS:-2}
  for s in "${scripts[@]}"; do
    [ -x "tests/e2e/$s.sh" ] || continue
    any=1
    par_start "tests/e2e/$s.sh" env QL_E2E_BUILT=1 "tests/e2e/$s.sh" "$build"
  done
  [ $any -eq 1 ] || echo "no end-to-end tests yet"
  par_finish
}

# One fuzz target for its time; prints the end of its log (all of it that matters on a failure).
fuzz_one() {
  local bin=$1 secs=$2 name corpus work
  name=$(basename "$bin")
  corpus=tests/fuzz/corpus/${name#fuzz_}
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  local dirs=("$work")
  [ -d "$corpus" ] && dirs+=("$corpus")
  if ! "$bin" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix=build/fuzz/ "${dirs[@]}" > "build/fuzz/$name.log" 2>&1; then
    tail -n 40 "build/fuzz/$name.log"
    return 1
  fi
  tail -n 3 "build/fuzz/$name.log"
}

# Each target fuzzes on one core for a fixed time: one per core at once.
run_fuzz() {
  # The targets run one per core; on few cores they run in rounds, and each runs shorter so the
  # stage stays about a minute (30 s each on six or more cores, 20 s in three rounds on two).
  local targets=(build/fuzz/tests/fuzz/fuzz_*) any=0
  local rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
  local fit=$(( 60 / (rounds > 0 ? rounds : 1) ))
  local secs=${QUILLORA_FUZZ_SECONDS:-$(( fit > 30 ? 30 : fit < 10 ? 10 : fit ))}
  par_max=$jobs
  for bin in "${targets[@]}"; do
    [ -x "$bin" ] || continue
    any=1
    par_start "$(basename "$bin") (${secs}s)" fuzz_one "$bin" "$secs"
  done
  [ $any -eq 1 ] || echo "no fuzz targets yet"
  par_finish
}

# Without the packages and generated assets nothing else can run.
stage "install" bash tools/setup.sh
[ ${#failed[@]} -eq 0 ] || exit 1
stage "prepare interface assets" bash tools/prepare-ui.sh
[ ${#failed[@]} -eq 0 ] || exit 1

# Jobs beside the stages. The interface tests need no C++ build and mostly wait (for pages,
# animations, a pause that gives a wrong behaviour time to show), and the builds that no test
# stage needs until later can use the cores the waiting stages leave idle. Each is a stage of its
# own in the table below: its wall time is what the run still waited for it when it was asked
# for, its CPU time all of its own.
# A job notes its exit status when done but ends only when its stage asks for it, so that its CPU
# time is counted in its own row, not in the row of whichever stage was running when it ended.
side_dir=$stage_logs/side
mkdir "$side_dir"
side_start() {  # side_start <name> <niceness> <command...>
  local n=$1 niceness=$2
  shift 2
  (
    # The subshell lowers its own priority, so that a shell function runs as well as a program.
    renice -n "$niceness" -p "$BASHPID" >/dev/null
    rc=0
    "$@" || rc=$?
    echo $rc >"$side_dir/$n.rc"
    until [ -e "$side_dir/$n.go" ]; do sleep 1; done
    exit "$(cat "$side_dir/$n.rc")"
  ) >"$side_dir/$n.log" 2>&1 &
  echo $! >"$side_dir/$n.pid"
}
side_finish() {  # side_finish <name>: waits, prints its output, fails as it failed
  # A stage runs in a pipeline's subshell, which cannot wait for this shell's job: it watches the
  # job end instead (this shell reaps it meanwhile, counting its CPU time in this stage).
  local pid
  pid=$(cat "$side_dir/$1.pid")
  touch "$side_dir/$1.go"
  while kill -0 "$pid" 2>/dev/null; do sleep 1; done
  cat "$side_dir/$1.log"
  return "$(cat "$side_dir/$1.rc")"
}

# The interface tests need nothing of the C++ build: they run beside it, at the same priority,
# and fill the cores while their pages wait. Their browsers' processes leave this script's process
# tree, so most of their CPU time is in no row of the table (README.md).
side_start interface 0 run_node_tests
stage "configure+build asan+ubsan" bash -c "cmake --preset asan >/dev/null && cmake --build --preset asan -j $jobs"
# Every preset the READMEs name configures (the builds come later, beside the waiting stages).
stage "configure every named preset" bash tools/check-presets.sh --configure-only "$jobs"
# `make run`'s build (the release program alone) with the benchmark programs, and the fuzz
# targets' clang build, at the lowest priority so that the tests get the CPU whenever they want
# it. One after the other: together they would hold four compilers' memory beside the browsers.
side_start release 19 bash tools/check-presets.sh --build-only "$jobs"
side_start fuzz 19 bash -c "until [ -e '$side_dir/release.rc' ]; do sleep 2; done
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target fuzz_all -j $jobs"
stage "unit tests" ctest --test-dir "$build" -L unit -j "$jobs" --no-tests=ignore
# Integration tests include GTK windows and the Secret Service: give them a display and a session bus.
stage "integration tests" xvfb-run -a dbus-run-session -- ctest --test-dir "$build" -L integration -j 2 --no-tests=ignore
# The end-to-end runs ring classes at their minute and soak for a set time: they start once the
# browsers are done.
stage "interface tests, waited for" side_finish interface
stage "end-to-end tests" run_e2e
stage "build as make run does" side_finish release
stage "configure+build fuzz" side_finish fuzz
stage "fuzz (bounded)" run_fuzz

echo
echo "Stage timings ($jobs cores):"
printf '  %s\n' "${summary[@]}"
echo "  CPU time of all stages: ${cpu_total}s"
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "What failed, as each stage printed it:"
  printf '%s\n' "${failures[@]}"
  echo
  echo "Failed stages: ${failed[*]}"
  exit 1
fi
