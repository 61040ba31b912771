#!/usr/bin/env bash
# Installs what is missing, builds and runs every test layer, printing how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_OUTPUT_ON_FAILURE=1
jobs=$(nproc)
summary=()

failed=()

# A failing stage doesn't hide the others: every layer runs, and the run fails at the end.
stage() {
  local name=$1; shift
  local t0=$SECONDS rc=0
  echo "==> $name"
  "$@" || rc=$?
  local verdict=ok
  if [ $rc -ne 0 ]; then verdict="FAILED ($rc)"; failed+=("$name"); fi
  summary+=("$(printf '%-28s %5ss  %s' "$name" $((SECONDS - t0)) "$verdict")")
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
  if [ -x tests/e2e/run.sh ]; then tests/e2e/run.sh build/debug || rc=1; else echo "no end-to-end tests yet"; fi
  if [ -x tests/e2e/ring.sh ]; then tests/e2e/ring.sh build/debug || rc=1; fi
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
stage "configure+build debug" bash -c "cmake --preset debug >/dev/null && cmake --build --preset debug -j $jobs"
stage "unit tests" ctest --test-dir build/debug -L unit -j "$jobs" --no-tests=ignore
# Integration tests include GTK windows and the Secret Service: give them a display and a session bus.
stage "integration tests" xvfb-run -a dbus-run-session -- ctest --test-dir build/debug -L integration -j 2 --no-tests=ignore
stage "interface tests" run_node_tests
stage "end-to-end tests" run_e2e
stage "configure+build asan+ubsan" bash -c "cmake --preset asan >/dev/null && cmake --build --preset asan -j $jobs"
stage "asan+ubsan tests" ctest --test-dir build/asan -j "$jobs" --no-tests=ignore
stage "configure+build fuzz" bash -c "cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target fuzz_all -j $jobs"
stage "fuzz (bounded)" run_fuzz

echo
echo "Stage timings:"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed stages: ${failed[*]}"
  exit 1
fi
