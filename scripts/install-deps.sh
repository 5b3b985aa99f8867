#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vellumtide needs.
# Safe to re-run: packages already present are skipped, so a ready machine takes seconds.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-14 libclang-rt-14-dev
  libsqlite3-dev libsimdjson-dev nlohmann-json3-dev libutf8proc-dev libzstd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev libqt6svg6
  dbus dbus-x11 python3-dbusmock xvfb trayer xdotool imagemagick
  desktop-file-utils sqlite3 fonts-material-design-icons-iconfont
  qt6ct
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
