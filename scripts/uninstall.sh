#!/usr/bin/env bash
# Removes the copy that scripts/run.sh installed (from ~/.local, or from the prefix named
# by VT_PREFIX) and its login item. The usage history, parse cache and settings stay;
# the lines printed at the end remove them too.
set -euo pipefail

prefix=${VT_PREFIX:-$HOME/.local}
program="$prefix/bin/vellumtide"
config=${XDG_CONFIG_HOME:-$HOME/.config}
data=${XDG_DATA_HOME:-$HOME/.local/share}

rm -f "$program" "$prefix/bin/vellumtide-plutil" \
  "$prefix/share/applications/vellumtide.desktop" \
  "$prefix/share/icons/hicolor/scalable/apps/vellumtide.svg"
# The login item starts this copy by its full path; one that starts another copy stays.
autostart="$config/autostart/vellumtide.desktop"
if [ -f "$autostart" ] && grep -qF "$program" "$autostart"; then rm -f "$autostart"; fi
echo "Removed Vellumtide from $prefix."

if grep -qF "claude-statusline.sh" "$HOME/.claude/settings.json" 2>/dev/null; then
  echo "Claude Code's status line still runs Vellumtide's hook: remove or replace the \"statusLine\""
  echo "entry in ~/.claude/settings.json (your earlier command, if any, is in"
  echo "$data/Vellumtide/claude-statusline-original)."
fi
# The printed command is pasted into a shell: each path goes inside single quotes, with
# every quote in it written as '\'', so that no path can make it remove anything else.
quoted() { local quote="'\\''"; printf "'%s'" "${1//\'/$quote}"; }
echo "If Vellumtide is still running, quit it from its tray menu. Its data stays; to remove it too:"
echo "  rm -rf $(quoted "$data/Vellumtide") $(quoted "$config/Vellumtide")"
