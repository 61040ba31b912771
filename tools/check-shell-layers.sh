#!/usr/bin/env bash
# The shell's sub-folders are layers (src/shell/README.md): a file may include its own folder and
# the folders before it in LAYERS, never one after it. A strict order also rules out circles.
# Every source sits in one of the listed folders; a new folder must be given its place here.
# Usage: tools/check-shell-layers.sh [repository root]
set -euo pipefail

LAYERS=(config bridge reports offline navigation ring tray commands update app)

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
shell="$root/src/shell"
[[ -d "$shell" ]] || { echo "check-shell-layers: no $shell" >&2; exit 2; }

declare -A rank
for i in "${!LAYERS[@]}"; do rank[${LAYERS[$i]}]=$i; done

faults=0
fault() { echo "check-shell-layers: $*" >&2; faults=$((faults + 1)); }

while IFS= read -r -d '' file; do
  rel="${file#"$shell"/}"
  if [[ "$rel" != */* ]]; then
    fault "$rel: sources go into a sub-folder of src/shell, not its top"
    continue
  fi
  own="${rel%%/*}"
  if [[ -z "${rank[$own]+set}" ]]; then
    fault "$rel: folder '$own' has no place in the layer order (tools/check-shell-layers.sh, src/shell/README.md)"
    continue
  fi
  line_no=0
  while IFS= read -r line; do
    line_no=$((line_no + 1))
    [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    target="${BASH_REMATCH[1]}"
    if [[ "$target" != */* || "$target" == ../* || "$target" == */../* ]]; then
      fault "$rel:$line_no: include \"$target\" by its path from the repository root"
      continue
    fi
    [[ "$target" == src/shell/* ]] || continue
    sub="${target#src/shell/}"
    if [[ "$sub" != */* ]]; then
      fault "$rel:$line_no: \"$target\" is not in a sub-folder"
      continue
    fi
    other="${sub%%/*}"
    if [[ -z "${rank[$other]+set}" ]]; then
      fault "$rel:$line_no: \"$target\" is in a folder with no place in the layer order"
    elif ((rank[$other] > rank[$own])); then
      fault "$rel:$line_no: $own/ includes $other/ (\"$target\"), which comes after it in the order: ${LAYERS[*]}"
    fi
  done <"$file"
done < <(find "$shell" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((faults > 0)); then
  echo "check-shell-layers: $faults fault(s)" >&2
  exit 1
fi
echo "check-shell-layers: src/shell follows the order ${LAYERS[*]}"
