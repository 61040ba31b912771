#!/usr/bin/env bash
# Installs what is missing, builds and runs every test layer, printing how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_OUTPUT_ON_FAILURE=1
jobs=$(nproc)
summary=()

stage() {
  local name=$1; shift
  local t0=$SECONDS
  echo "==> $name"
  "$@"
  summary+=("$(printf '%-28s %5ss' "$name" $((SECONDS - t0)))")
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
  if [ -x tests/e2e/run.sh ]; then tests/e2e/run.sh build/debug; else echo "no end-to-end tests yet"; fi
}

run_fuzz() {
  local secs=${QUILLORA_FUZZ_SECONDS:-30}
  local any=0
  for bin in build/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    any=1
    local name corpus
    name=$(basename "$bin")
    corpus=tests/fuzz/corpus/${name#fuzz_}
    mkdir -p build/fuzz/corpus/"$name"
    echo "-- $name (${secs}s)"
    if [ -d "$corpus" ]; then
      "$bin" -max_total_time="$secs" -print_final_stats=1 build/fuzz/corpus/"$name" "$corpus" 2>&1 | tail -n 5
    else
      "$bin" -max_total_time="$secs" -print_final_stats=1 build/fuzz/corpus/"$name" 2>&1 | tail -n 5
    fi
    test "${PIPESTATUS[0]}" -eq 0
  done
  [ $any -eq 1 ] || echo "no fuzz targets yet"
}

stage "install" bash tools/setup.sh
stage "prepare interface assets" bash tools/prepare-ui.sh
stage "configure+build debug" bash -c "cmake --preset debug >/dev/null && cmake --build --preset debug -j $jobs"
stage "unit tests" ctest --test-dir build/debug -L unit -j "$jobs" --no-tests=ignore
stage "integration tests" ctest --test-dir build/debug -L integration -j 2 --no-tests=ignore
stage "interface tests" run_node_tests
stage "end-to-end tests" run_e2e
stage "configure+build asan+ubsan" bash -c "cmake --preset asan >/dev/null && cmake --build --preset asan -j $jobs"
stage "asan+ubsan tests" ctest --test-dir build/asan -j "$jobs" --no-tests=ignore
stage "configure+build fuzz" bash -c "cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j $jobs"
stage "fuzz (bounded)" run_fuzz

echo
echo "Stage timings:"
printf '  %s\n' "${summary[@]}"
