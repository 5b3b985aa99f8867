#!/usr/bin/env bash
# What the running application holds: starts the built (not installed) application on a
# virtual desktop with a tray, over a temporary home whose log folders are those of a
# vt-corpus home, twice: a first start (no parse cache: the cold scan) and a restart from
# the cache the first start wrote. Each time it waits until every log has its cache row and
# the process has been idle for 5 s, then prints the resident memory (VmRSS, and RssAnon,
# the part that is the heap and the threads' stacks rather than mapped files).
#
# With --delete-largest, the first start then sees the corpus's largest log deleted (from
# the corpus itself): once its cache row is gone and a minute has passed since the
# deletion, and the process has been idle for 5 s, its memory is printed again; the
# restart then starts without that log.
#
#   bench/app-memory.sh [--delete-largest] CORPUS_DIR [APPLICATION]
#
# APPLICATION defaults to build/VellumtideApp/vellumtide. Prints one line per start and
# then one JSON line with the figures in bytes. Runs on a private session bus.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  delete=""
  if [ "${1:-}" = "--delete-largest" ]; then
    delete=1
    shift
  fi
  [ $# -ge 1 ] || { echo "usage: $0 [--delete-largest] CORPUS_DIR [APPLICATION]" >&2; exit 2; }
  corpus=$(realpath "$1")
  app=$(realpath "${2:-$(dirname "$0")/../build/VellumtideApp/vellumtide}")
  [ -d "$corpus/.codex/sessions" ] || [ -d "$corpus/.claude/projects" ] ||
    { echo "$0: no log folders in $corpus" >&2; exit 2; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  VT_MEM_CORPUS="$corpus" VT_MEM_APP="$app" VT_MEM_WORK="$work" VT_MEM_DELETE="$delete" \
    dbus-run-session -- "$0" --inside
  exit
fi

corpus=$VT_MEM_CORPUS
app=$VT_MEM_APP
work=$VT_MEM_WORK
delete=$VT_MEM_DELETE
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

home="$work/home"
mkdir -p "$home"
for folder in .codex .claude; do
  [ -d "$corpus/$folder" ] && ln -s "$corpus/$folder" "$home/$folder"
done
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
cache="$XDG_DATA_HOME/Vellumtide/filecache.sqlite"

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
export DISPLAY=":$(cat "$work/display")"
trayer --edge top --align right --widthtype request --height 32 --SetDockType true --transparent false \
  > "$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1

field() { awk -v key="$2:" '$1 == key { print $2 * 1024 }' "/proc/$1/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rows() { sqlite3 -readonly "$cache" 'SELECT count(*) FROM files' 2>/dev/null || echo 0; }
# The logs of the home; the arguments are added to find's.
find_logs() { find -L "$home/.codex/sessions" "$home/.claude/projects" -type f \( -name '*.jsonl' -o -name '*.zst' \) "$@" 2>/dev/null; }
count_logs() { find_logs | wc -l; }

# Waits up to 600 s for the test `$2` to hold while the application `$1` runs.
wait_for() {
  local pid=$1 test=$2 start=$SECONDS
  until eval "$test"; do
    [ $((SECONDS - start)) -lt 600 ] || { echo "$0: $name: still not $test ($(rows) cache rows)" >&2; exit 1; }
    kill -0 "$pid" 2>/dev/null || { echo "$0: $name: the application ended" >&2; cat "$work/app-$name.log" >&2; exit 1; }
    sleep 0.5
  done
}

# Waits for 5 s without CPU time, prints and keeps the resident memory of `$1` in the
# variables named by $2, after the line's text `$3`.
report() {
  local pid=$1 name=$2 note=$3 before after
  after=$(cpu_ticks "$pid")
  while :; do
    before=$after
    sleep 5
    after=$(cpu_ticks "$pid")
    [ "$after" -eq "$before" ] && break
  done
  rss=$(field "$pid" VmRSS)
  anon=$(field "$pid" RssAnon)
  printf '%-12s %7.1f MB resident (%.1f MB anonymous), %s\n' \
    "$name" "$(echo "$rss / 1000000" | bc -l)" "$(echo "$anon / 1000000" | bc -l)" "$note"
  eval "${name//-/_}_rss=$rss ${name//-/_}_anon=$anon"
}

# Starts the application, waits for every cache row, reports its memory and quits it;
# with `delete`, after the first start, deletes the largest log and reports again.
measure() {
  name=$1
  local start=$SECONDS logs
  logs=$(count_logs)
  "$app" > "$work/app-$name.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_for "$pid" '[ "$(rows)" -ge "$logs" ]'
  report "$pid" "$name" "cache rows after $((SECONDS - start)) s"
  if [ -n "$delete" ] && [ "$name" = first-start ]; then
    local largest
    largest=$(find_logs -printf '%s\t%p\n' | sort -n | tail -n 1 | cut -f 2-)
    rm -- "$(realpath "$largest")"
    start=$SECONDS
    name=after-delete
    wait_for "$pid" '[ "$(rows)" -lt "$logs" ]'
    local seen=$((SECONDS - start))
    [ $((SECONDS - start)) -ge 60 ] || sleep $((60 - (SECONDS - start)))
    report "$pid" "$name" "the deletion seen after $seen s"
  fi
  kill -TERM "$pid"
  wait "$pid" || true
}

logs=$(count_logs)
echo "corpus $corpus: $logs logs"
measure first-start
measure restart
echo "first start over restart: $(echo "scale=3; $first_start_rss / $restart_rss" | bc)"
if [ -n "$delete" ]; then
  echo "after the deletion over restart: $(echo "scale=3; $after_delete_rss / $restart_rss" | bc)"
  printf '{"logs":%d,"first_start_rss":%d,"first_start_anon":%d,"after_delete_rss":%d,"after_delete_anon":%d,"restart_rss":%d,"restart_anon":%d}\n' \
    "$logs" "$first_start_rss" "$first_start_anon" "$after_delete_rss" "$after_delete_anon" \
    "$restart_rss" "$restart_anon"
else
  printf '{"logs":%d,"first_start_rss":%d,"first_start_anon":%d,"restart_rss":%d,"restart_anon":%d}\n' \
    "$logs" "$first_start_rss" "$first_start_anon" "$restart_rss" "$restart_anon"
fi
