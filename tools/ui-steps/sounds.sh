#!/usr/bin/env bash
# Generates the interface's chimes into ui/sounds (not committed: they are derived bytes). The
# generator writes WAV; the program carries each chime as FLAC, which decodes to the very same
# bytes in a fifth of the space (the chimes were an eighth of the program's size). A file whose
# bytes are already right is left alone, so the compiled-in table rebuilds only when a chime changes.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v flac >/dev/null; then
  echo "sounds: the flac encoder is missing (tools/setup.sh installs it)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
node tools/gen-sounds.mjs "$tmp" >/dev/null
mkdir -p ui/sounds
# WAV files an older build step left here would still be compiled in, whole.
rm -f ui/sounds/*.wav
written=()
for wav in "$tmp"/*.wav; do
  name=$(basename "$wav" .wav)
  # -e -p: the exhaustive searches cost well under a second here and save a tenth more.
  flac --silent --best -e -p --no-padding --no-seektable -o "$tmp/$name.flac" "$wav"
  if ! cmp -s "$tmp/$name.flac" "ui/sounds/$name.flac"; then
    mv "$tmp/$name.flac" "ui/sounds/$name.flac"
    written+=("$name")
  fi
done
echo "sounds: ${written[*]:-up to date}"
