#!/usr/bin/env bash
# Installs what is missing, builds everything, installs the application for this user and
# starts the installed copy, away from the terminal, as the desktop would start it.
#
# The copy goes into ~/.local (bin, share/applications, share/icons), or into the prefix
# named by VT_PREFIX. With --install-only it is installed but not started (the end-to-end
# test starts it itself). scripts/uninstall.sh removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."

start=true
case "${1:-}" in
  "") ;;
  --install-only) start=false ;;
  *) echo "usage: $0 [--install-only]" >&2; exit 2 ;;
esac
prefix=${VT_PREFIX:-$HOME/.local}
build=${VT_BUILD_DIR:-build}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
cmake --install "$build" --prefix "$prefix"
program="$prefix/bin/vellumtide"
echo "Installed $program"
$start || exit 0

# One copy runs per session: a second launch would only show the running one's window.
if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
     string:org.vellumtide.Vellumtide 2>/dev/null | grep -q "boolean true"; then
  echo "Vellumtide is already running: quit it from its tray menu, then run $0 again to start this copy."
  exit 0
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop session here: start $program from your desktop." >&2
  exit 1
fi
setsid -f "$program" > /dev/null 2>&1 < /dev/null
echo "Started $program."
