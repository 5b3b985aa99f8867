#!/usr/bin/env bash
# What the running application holds for a log whose last line is long and not finished
# yet (an agent stopped mid-write, or a large tool result still being written): writes a
# home with one Claude Code transcript, a short session whose last line is a tool result of
# MB megabytes without its line feed, and measures the application on it with
# app-memory.sh (a first start and a restart from the cache it wrote). With --finished the
# last line ends with its line feed, for comparison.
#
#   bench/partial-line-memory.sh [--finished] [MB] [APPLICATION]
#
# MB defaults to 256, APPLICATION to build/VellumtideApp/vellumtide.
set -euo pipefail

ending="" state=unfinished
if [ "${1:-}" = "--finished" ]; then
  ending=$'\n' state=finished
  shift
fi
megabytes=${1:-256}
app=$(realpath "${2:-$(dirname "$0")/../build/VellumtideApp/vellumtide}")

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
project="$corpus/.claude/projects/-w-proj"
mkdir -p "$project" "$corpus/.codex/sessions"
log="$project/11111111-2222-3333-4444-555555555555.jsonl"
now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
head='"cwd":"/w/proj","sessionId":"11111111-2222-3333-4444-555555555555","timestamp":"'$now'"'
{
  printf '{"type":"user",%s,"message":{"role":"user","content":"read the big file"}}\n' "$head"
  printf '{"type":"assistant",%s,"requestId":"r1","message":{"model":"claude-opus-4-6","content":[{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/w/proj/big"}}],"usage":{"input_tokens":10,"cache_read_input_tokens":500,"cache_creation_input_tokens":20,"output_tokens":5}}}\n' "$head"
  printf '{"type":"user",%s,"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"' "$head"
  head -c $((megabytes * 1024 * 1024)) /dev/zero | tr '\0' x
  printf '"}]}}%s' "$ending"
} > "$log"

echo "last line of $megabytes MB, $state"
"$(dirname "$0")/app-memory.sh" "$corpus" "$app"
