#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/prepare-ui.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -x build/release/src/quillora ]; then
  exec build/release/src/quillora "$@"
fi
echo "The program itself is not built yet: the libraries and tests are."
