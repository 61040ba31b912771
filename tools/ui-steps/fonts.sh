#!/usr/bin/env bash
# Copies the three variable WOFF2 fonts of the interface from the npm packages into ui/fonts
# (not committed: they come from the pinned @fontsource-variable packages, see package.json).
# Inter and Fraunces: the Latin subset, upright, weight axis only. Noto Nastaliq Urdu: the Arabic
# subset (Urdu text); Latin characters inside Urdu text fall back along the font stack.
set -euo pipefail
cd "$(dirname "$0")/../.."

src=node_modules/@fontsource-variable
dest=ui/fonts
pairs=(
  "inter/files/inter-latin-wght-normal.woff2:Inter-var.woff2"
  "fraunces/files/fraunces-latin-wght-normal.woff2:Fraunces-var.woff2"
  "noto-nastaliq-urdu/files/noto-nastaliq-urdu-arabic-wght-normal.woff2:NotoNastaliqUrdu-var.woff2"
)

mkdir -p "$dest"
for pair in "${pairs[@]}"; do
  from=$src/${pair%%:*}
  to=$dest/${pair##*:}
  if [ ! -f "$from" ]; then
    echo "fonts: $from is missing; run tools/setup.sh to install the npm packages" >&2
    exit 1
  fi
  if [ "$(head -c 4 "$from")" != "wOF2" ]; then
    echo "fonts: $from is not a WOFF2 file" >&2
    exit 1
  fi
  # Copy only on change so the asset table is not rebuilt for nothing.
  if ! cmp -s "$from" "$to"; then
    cp "$from" "$to.tmp"
    mv "$to.tmp" "$to"
    echo "fonts: $to"
  fi
done
