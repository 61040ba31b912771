#!/usr/bin/env bash
# Generates the interface's WAV chimes into ui/sounds (not committed: they are derived bytes).
set -euo pipefail
cd "$(dirname "$0")/../.."
node tools/gen-sounds.mjs ui/sounds
