#!/usr/bin/env bash
# Build-time assets of the local interface that are generated or copied rather than committed.
set -euo pipefail
cd "$(dirname "$0")/.."
for step in tools/ui-steps/*.sh; do
  [ -e "$step" ] || continue
  bash "$step"
done
