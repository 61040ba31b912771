#!/usr/bin/env bash
# What a new user builds must build in CI too:
#   - every preset the README and bench/README.md name exists and configures;
#   - the release configuration builds what `make run` builds (the `program` build preset: the
#     program alone, warnings as errors, NDEBUG set) and the benchmark programs bench/README.md
#     describes.
# The sanitizer and fuzz presets are built by their own stages of tools/test-all.sh; the debug
# preset compiles the same sources with the same flags as the sanitizer build minus the
# sanitizers, so configuring it is checked here and its compilation is covered there.
#   tools/check-presets.sh [--configure-only | --build-only] [jobs]
# (the test run configures in the foreground and builds beside the stages that mostly wait).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=all
case "${1:-}" in --configure-only | --build-only) mode=${1#--}; shift ;; esac
jobs=${1:-$(nproc)}

build() {
  echo "-- build the program as make run does (preset program)"
  cmake --build --preset program -j "$jobs"
  echo "-- build the benchmarks (release)"
  cmake --build build/release --target benchmarks -j "$jobs"
}
if [ "$mode" = build-only ]; then
  build
  exit 0
fi

mapfile -t configure < <(cmake --list-presets=configure | sed -nE 's/^ *"([^"]+)".*/\1/p')
mapfile -t known < <(cmake --list-presets=all | sed -nE 's/^ *"([^"]+)".*/\1/p')
# "preset `x`", "`x` preset", "--preset x" and "build/x/" (a build folder is named after its preset).
mapfile -t named < <(grep -ohE 'preset `[a-z0-9_-]+`|`[a-z0-9_-]+` preset|--preset[ =][a-z0-9_-]+|build/[a-z0-9_-]+' \
  README.md bench/README.md | sed -E 's/^preset `//; s/` preset$//; s/^--preset[ =]//; s/^build\///; s/`//g' | sort -u)

bad=0
for p in "${named[@]}"; do
  if ! printf '%s\n' "${known[@]}" | grep -qx -- "$p"; then
    echo "the documentation names preset \"$p\", which CMakePresets.json does not have"
    bad=1
  fi
done
[ $bad -eq 0 ] || exit 1

for p in "${named[@]}"; do
  printf '%s\n' "${configure[@]}" | grep -qx -- "$p" || continue
  echo "-- configure $p"
  cmake --preset "$p" >/dev/null
done
[ "$mode" = configure-only ] || build
