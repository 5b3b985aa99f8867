#!/usr/bin/env bash
# vt-scan on a disk too full for its parse cache (a file-size limit stands in for it): the
# report is still printed, and standard error (once) and the exit status say that the cache
# was not written.
#
#   full-disk.sh VT_CORPUS VT_SCAN WORK
set -euo pipefail
corpus=$1 scan=$2 work=$3

rm -rf "$work"
mkdir -p "$work"
"$corpus" --out "$work/home" --size-mb 1 --seed 7 >/dev/null

status=0
report=$(
  trap '' XFSZ  # a write past the limit then fails with EFBIG instead of ending the process
  ulimit -f 16  # KiB: room for an empty cache, not for its rows
  exec "$scan" --codex "$work/home/.codex/sessions" --claude "$work/home/.claude/projects" \
    --cache "$work/cache.sqlite" 2>"$work/errors"
) || status=$?

fail() { echo "full-disk: $*" >&2; cat "$work/errors" >&2; exit 1; }
[ "$status" -eq 4 ] || fail "exit status $status, not 4"
told=$(grep -c "^vt-scan: parse cache not written: " "$work/errors" || true)
[ "$told" -eq 1 ] || fail "the cache's failure told $told times, not once"
[[ "$report" == "{"* ]] || fail "no report printed"
rm -rf "$work"
