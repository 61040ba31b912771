#!/usr/bin/env bash
# Installs what is missing, builds the program (only its own targets, release configuration,
# warnings as errors) and starts it. Arguments go to the program: `make run` takes none, but
# `tools/run.sh --hidden` or `tools/run.sh --version` work as they would on the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/prepare-ui.sh
cmake --preset release >/dev/null
# The `program` build preset is the release configuration's `quillora` target: no tests or
# benchmarks. tools/test-all.sh builds the same preset, so CI sees what this builds.
cmake --build --preset program
exec build/release/src/quillora "$@"
