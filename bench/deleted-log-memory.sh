#!/usr/bin/env bash
# What the running application gives back when a large log is deleted: writes a home with
# one Codex rollout of MB megabytes (vt-corpus --codex-log-mb: about 600,000 requests in
# 1500 MB), dated now as a log an agent still writes, and measures the application on it
# with app-memory.sh --delete-largest: after its first start, a minute after the log is
# deleted, and after a restart without it.
#
#   bench/deleted-log-memory.sh [MB] [BUILD_DIR]
#
# MB defaults to 1500, BUILD_DIR (which holds the application and vt-corpus) to build.
set -euo pipefail

megabytes=${1:-1500}
build=$(realpath "${2:-$(dirname "$0")/../build}")

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$build/bench/vt-corpus" --out "$corpus" --codex-log-mb "$megabytes" --end "$(date -u +%Y-%m-%d)"
find "$corpus" -type f -exec touch {} +
"$(dirname "$0")/app-memory.sh" --delete-largest "$corpus" "$build/VellumtideApp/vellumtide"
