#!/usr/bin/env bash
# The command uninstall.sh prints for removing the data, once pasted into a shell, names
# exactly the two folders of the user's data, whatever the home path holds: quotes, blanks,
# "$", backquotes, a command substitution.
#
#   uninstall-hint.sh UNINSTALL_SCRIPT
set -euo pipefail
script=$(realpath "$1")
scratch=$(mktemp -d)
trap 'command rm -rf "$scratch"' EXIT

home="$scratch/it's a \"home\" with \$HOME, \`touch bq\` and \$(touch sub) in it"
mkdir -p "$home"
printed=$(cd "$scratch" && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" VT_PREFIX="$scratch/prefix" \
  bash "$script")
line=$(grep '^  rm -rf ' <<<"$printed") || { echo "no removal line in:"; echo "$printed"; exit 1; } >&2

# The line as bash runs it, with rm replaced by a command that prints its arguments.
rm() { printf '%s\n' "$@"; }
cd "$scratch"
words=$(eval "$line")
expected=$(printf '%s\n' -rf "$home/.local/share/Vellumtide" "$home/.config/Vellumtide")
if [ "$words" != "$expected" ]; then
  printf 'the printed line\n%s\nnames\n%s\n' "$line" "$words" >&2
  exit 1
fi
if [ -e "$scratch/bq" ] || [ -e "$scratch/sub" ]; then
  echo "the printed line runs a command: $line" >&2
  exit 1
fi
