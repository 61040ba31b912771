#!/usr/bin/env bash
# Builds a signed update package and its manifest:
#   tools/make-update-package.sh [--legacy] <program> <version> <secret key> <out folder> <address base>
# Writes, in <out folder>:
#   quillora-<version>-linux-x86_64.tar.gz   the program as "quillora" at the top level (the
#                                            layout the installer expects), mode 0755
#   quillora-<version>-linux-x86_64.tar.gz.minisig
#                                            minisign signature; the trusted comment carries
#                                            version:<version>, which the installer checks
#   latest.json                              {"version","notes","pub_date","platforms":
#                                            {"linux-x86_64":{"url","signature"}}}, url =
#                                            <address base>/<package name>, signature = the
#                                            base64 of the .minisig text
# --legacy signs the file itself instead of its BLAKE2b-512 digest (minisign -l).
# NOTES (environment) become the manifest's notes. A secret key with a password asks for it.
set -euo pipefail

legacy=()
if [ "${1:-}" = "--legacy" ]; then
  legacy=(-l)
  shift
fi
if [ $# -ne 5 ]; then
  sed -n '2,16p' "$0" >&2
  exit 2
fi
program=$1 version=$2 key=$3 out=$4 base=$5
command -v minisign >/dev/null || { echo "minisign is not installed (apt-get install minisign)" >&2; exit 1; }
case "$version" in
  *[!0-9A-Za-z.+-]* | "") echo "not a version: $version" >&2; exit 2 ;;
esac
[ -f "$program" ] || { echo "no program at $program" >&2; exit 2; }

mkdir -p "$out"
name="quillora-$version-linux-x86_64.tar.gz"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
install -m 0755 "$program" "$stage/quillora"
tar --owner=0 --group=0 --numeric-owner -C "$stage" -czf "$out/$name" quillora

minisign -S "${legacy[@]}" -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "version:$version file:$name" >/dev/null

signature=$(base64 -w 0 <"$out/$name.minisig")
node -e '
const [version, url, signature, notes] = process.argv.slice(1);
const manifest = { version, notes: notes || undefined, pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
  platforms: { "linux-x86_64": { url, signature } } };
process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");
' "$version" "$base/$name" "$signature" "${NOTES:-}" >"$out/latest.json"
echo "$out/$name"
