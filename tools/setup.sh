#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: apt packages (with sudo when not root)
# and the npm packages of package.json. Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # The sanitizer build links with lld (CMakePresets.json).
  lld
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libhowardhinnant-date-dev tzdata
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev libsecret-1-dev
  libidn2-dev libarchive-dev libbrotli-dev libcpp-httplib-dev ca-certificates
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core
  openbox x11-utils
  # The end-to-end ring run shows its notices through a real notification daemon, as a desktop does.
  dunst
  imagemagick chromium chromium-headless-shell nodejs npm
  minisign
  # The interface's chimes are compiled in as FLAC (tools/ui-steps/sounds.sh encodes them).
  flac
  python3-icalendar
  qpdf poppler-utils
  # The bar put into academy pages has no web font there: its Urdu needs the system's Nastaliq
  # (Noto Nastaliq Urdu, which the bar names first); without it Urdu letters such as U+06C1 are boxes.
  fonts-noto-core
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node and npm may come from outside apt (the machine's own Node.js); don't fight it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package.json -nt node_modules/.setup-stamp ] || \
     { [ -f package-lock.json ] && [ package-lock.json -nt node_modules/.setup-stamp ]; }; then
    echo "setup: installing npm packages"
    if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
    touch node_modules/.setup-stamp
  fi
fi
