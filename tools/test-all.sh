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

# CPU time (user + system, in clock ticks) of the finished child processes of this script. Beside
# the wall time it tells what a stage costs on an idle machine, whatever else the machine runs.
cpu_ticks() {
  local s
  read -r -a s < /proc/$$/stat
  echo $(( s[15] + s[16] ))
}
ticks_per_second=$(getconf CLK_TCK)
cpu_total=0

# A failing stage doesn't hide the others: every layer runs, and the run fails at the end.
stage() {
  local name=$1; shift
  local t0=$SECONDS c0 rc=0
  c0=$(cpu_ticks)
  echo "==> $name"
  "$@" || rc=$?
  local verdict=ok cpu
  if [ $rc -ne 0 ]; then verdict="FAILED ($rc)"; failed+=("$name"); fi
  cpu=$(( ($(cpu_ticks) - c0) / ticks_per_second ))
  cpu_total=$(( cpu_total + cpu ))
  summary+=("$(printf '%-28s %5ss wall %6ss cpu  %s' "$name" $((SECONDS - t0)) "$cpu" "$verdict")")
}

run_node_tests() {
  local files
  files=$(find tests/ui -name '*.test.mjs' | sort)
  if [ -n "$files" ]; then
    # shellcheck disable=SC2086
    node --test --test-concurrency=2 $files
  else
    echo "no interface tests yet"
  fi
}

run_e2e() {
  local rc=0
  if [ -x tests/e2e/run.sh ]; then tests/e2e/run.sh "$build" || rc=1; else echo "no end-to-end tests yet"; fi
  if [ -x tests/e2e/ring.sh ]; then tests/e2e/ring.sh "$build" || rc=1; fi
  # The journeys of a new user and the fault runs (QL_SOAK_SECONDS=600 for the full-length soak).
  if [ -x tests/e2e/journeys.sh ]; then tests/e2e/journeys.sh "$build" || rc=1; fi
  if [ -x tests/e2e/faults.sh ]; then tests/e2e/faults.sh "$build" || rc=1; fi
  return $rc
}

run_fuzz() {
  local secs=${QUILLORA_FUZZ_SECONDS:-30}
  local any=0 bad=0
  for bin in build/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    any=1
    local name corpus work
    name=$(basename "$bin")
    corpus=tests/fuzz/corpus/${name#fuzz_}
    work=build/fuzz/corpus/$name
    mkdir -p "$work"
    echo "-- $name (${secs}s)"
    local dirs=("$work")
    [ -d "$corpus" ] && dirs+=("$corpus")
    if ! "$bin" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix=build/fuzz/ "${dirs[@]}" > "build/fuzz/$name.log" 2>&1; then
      tail -n 40 "build/fuzz/$name.log"
      bad=1
    else
      tail -n 3 "build/fuzz/$name.log"
    fi
  done
  [ $any -eq 1 ] || echo "no fuzz targets yet"
  return $bad
}

# Without the packages and generated assets nothing else can run.
stage "install" bash tools/setup.sh
[ ${#failed[@]} -eq 0 ] || exit 1
stage "prepare interface assets" bash tools/prepare-ui.sh
[ ${#failed[@]} -eq 0 ] || exit 1
stage "configure+build asan+ubsan" bash -c "cmake --preset asan >/dev/null && cmake --build --preset asan -j $jobs"
# `make run`'s build (release, the program alone) and every preset the READMEs name.
stage "build as make run does" bash tools/check-presets.sh "$jobs"
stage "unit tests" ctest --test-dir "$build" -L unit -j "$jobs" --no-tests=ignore
# Integration tests include GTK windows and the Secret Service: give them a display and a session bus.
stage "integration tests" xvfb-run -a dbus-run-session -- ctest --test-dir "$build" -L integration -j 2 --no-tests=ignore
stage "interface tests" run_node_tests
stage "end-to-end tests" run_e2e
stage "configure+build fuzz" bash -c "cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target fuzz_all -j $jobs"
stage "fuzz (bounded)" run_fuzz

echo
echo "Stage timings ($jobs cores):"
printf '  %s\n' "${summary[@]}"
echo "  CPU time of all stages: ${cpu_total}s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed stages: ${failed[*]}"
  exit 1
fi
