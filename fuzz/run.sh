#!/usr/bin/env bash
# Runs the libFuzzer targets of a build configured with -DVT_FUZZ=ON (see fuzz/README.md).
#
#   fuzz/run.sh BUILD_DIR [--runs N | --seconds N] [TARGET[=RUNS]...]
#
# Each target runs N inputs (--runs) or for N seconds (--seconds; 60 when neither is
# given), one after the other; TARGET=RUNS gives one target its own number of inputs.
# Seeds are made afresh from the real logs in ${VT_REAL_CORPUS:-../shared/corpus/real}
# and the reproducers in tests/data; what a target finds worth keeping grows
# BUILD_DIR/fuzz/corpus/TARGET across runs. A finding stops the script with the end of
# the target's report; its input is saved as BUILD_DIR/fuzz/findings/TARGET-crash-…
# (or -leak-, -timeout-, -oom-).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { sed -n '2,14p' "$0"; exit 2; }
build=$(cd "$1" && pwd)
shift
limit=(-max_total_time=60)
case "${1:-}" in
  --runs) limit=(-runs="$2"); shift 2 ;;
  --seconds) limit=(-max_total_time="$2"); shift 2 ;;
esac
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(codex-reader claude-reader cache-record status-file time-stamps shell-categories user-defaults)

# The targets write scratch files for every input: in memory when the machine offers it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
corpus=${VT_REAL_CORPUS:-$here/../../shared/corpus/real}
mkdir -p "$build/fuzz"
seeds=$(mktemp -d "$build/fuzz/seeds.XXXXXX")  # one folder per run, so that runs can go side by side
trap 'rm -rf "$seeds"' EXIT
"$build/fuzz/vt-fuzz-seeds" --corpus "$corpus" --fixtures "$here/../tests/data" --out "$seeds"
mkdir -p "$build/fuzz/findings" "$build/fuzz/logs"

for named in "${targets[@]}"; do
  target=${named%%=*}
  bound=("${limit[@]}")
  [ "$named" = "$target" ] || bound=(-runs="${named#*=}")
  mkdir -p "$build/fuzz/corpus/$target"
  log=$build/fuzz/logs/$target.log
  echo "== $target"
  # Inputs up to 64 KiB: longer ones cost time and reach nothing the shorter ones miss.
  if ! "$build/fuzz/vt-fuzz-$target" "${bound[@]}" -max_len=65536 -timeout=30 -rss_limit_mb=4096 \
      -artifact_prefix="$build/fuzz/findings/$target-" -print_final_stats=1 \
      "$build/fuzz/corpus/$target" "$seeds/$target" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz target $target found a fault (whole report: $log)" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
done
