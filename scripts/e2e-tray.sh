#!/usr/bin/env bash
# End to end on a virtual desktop: installs the application into a temporary prefix with
# the README's run command (scripts/run.sh --install-only), starts that copy under Xvfb
# with trayer as the tray and a mock notification server on a private session bus, over a
# temporary home with one Codex log at 72.4 %, then checks the tray icon's tool tip,
# appends a reading at 81 % and waits for the 80 % notification.
# Clicks the tray icon and checks that the popover opened with the figures, and again from
# the icon's menu ("Show Summary"); then opens the dashboard from the popover and checks
# that its Sessions page lists the log's session; then clicks the log's project in the
# popover and checks that the dashboard shows that project's detail listing the session.
# Quits it, removes it with scripts/uninstall.sh and checks that nothing of it is left.
# Leaves screenshots of the desktop in <build>/e2e/desktop.png, with the popover open in
# <build>/e2e/popover.png and popover-from-menu.png, with the dashboard in
# <build>/e2e/dashboard.png and with the project detail in <build>/e2e/project.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${VT_BUILD_DIR:-build}")
artifacts="$build/e2e"

if [ "${1:-}" != "--inside" ]; then
  mkdir -p "$artifacts"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  VT_PREFIX="$work/prefix" VT_BUILD_DIR="$build" scripts/run.sh --install-only > "$artifacts/install.log"
  desktop-file-validate "$work/prefix/share/applications/vellumtide.desktop"
  # A private session bus: the test's notifications and instance stay out of the user's.
  VT_E2E_WORK="$work" VT_E2E_ARTIFACTS="$artifacts" dbus-run-session -- "$0" --inside
  exit
fi

work=$VT_E2E_WORK
artifacts=$VT_E2E_ARTIFACTS
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "e2e: $*" >&2
  echo "--- application output" >&2
  cat "$work/app.log" >&2 || true
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames |
    grep -q "\"$1\""
}

tool_tip() {
  dbus-send --session --print-reply=literal --dest=org.vellumtide.Vellumtide /org/vellumtide/Vellumtide \
    org.freedesktop.DBus.Properties.Get string:org.vellumtide.Vellumtide string:ToolTip 2>/dev/null |
    sed -e 's/^ *variant *//'
}

tool_tip_is() { [ "$(tool_tip)" = "$1" ]; }

# The session names the dashboard's Sessions page lists, one per line.
dashboard_sessions() {
  dbus-send --session --print-reply=literal --dest=org.vellumtide.Vellumtide /org/vellumtide/Vellumtide \
    org.freedesktop.DBus.Properties.Get string:org.vellumtide.Vellumtide string:DashboardSessions 2>/dev/null |
    sed -e 's/^ *variant *//; s/^ *array \[//; s/\] *$//; s/^ *//'
}

dashboard_lists() { dashboard_sessions | grep -qF "$1"; }

# The project whose detail the dashboard shows, and the session names the detail lists.
dashboard_property() {
  dbus-send --session --print-reply=literal --dest=org.vellumtide.Vellumtide /org/vellumtide/Vellumtide \
    org.freedesktop.DBus.Properties.Get string:org.vellumtide.Vellumtide string:"$1" 2>/dev/null |
    sed -e 's/^ *variant *//; s/^ *array \[//; s/\] *$//; s/^ *//'
}
project_shown() { [ "$(dashboard_property DashboardProject)" = "$1" ]; }
project_lists() { dashboard_property DashboardProjectSessions | grep -qF "$1"; }

notified() { grep -qF "$1" "$work/notifications.log" 2>/dev/null; }

# A Codex rollout log: the session, then readings of the weekly window.
now=$(date -u +%s)
resets=$((now + 5 * 86400))
stamp() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%S.000Z; }
reading() {  # seconds since 1970, weekly percent, total tokens
  printf '{"timestamp":"%s","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":%d,"cached_input_tokens":0,"output_tokens":100,"reasoning_output_tokens":0,"total_tokens":%d},"last_token_usage":{"input_tokens":1000,"cached_input_tokens":0,"output_tokens":100,"reasoning_output_tokens":0,"total_tokens":1100}},"rate_limits":{"primary":{"used_percent":12.0,"window_minutes":300,"resets_at":%d},"secondary":{"used_percent":%s,"window_minutes":10080,"resets_at":%d}}}}\n' \
    "$(stamp "$1")" "$(($3 - 100))" "$3" "$((now + 3600))" "$2" "$resets"
}
home="$work/home"
day=$(date -u -d "@$now" +%Y/%m/%d)
log="$home/.codex/sessions/$day/rollout-$(date -u -d "@$now" +%Y-%m-%dT%H-%M-%S)-0199a6f2-7c41-7d12-9a3e-4c2b8e5f1a07.jsonl"
mkdir -p "$(dirname "$log")"
printf '{"timestamp":"%s","type":"session_meta","payload":{"id":"0199a6f2-7c41-7d12-9a3e-4c2b8e5f1a07","timestamp":"%s","cwd":"/home/dev/vellumtide","originator":"codex_cli_rs","cli_version":"0.50.0"}}\n' \
  "$(stamp $((now - 120)))" "$(stamp $((now - 120)))" > "$log"
session_name="Fix the flaky tray test"
printf '{"timestamp":"%s","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"%s"}]}}\n' \
  "$(stamp $((now - 100)))" "$session_name" >> "$log"
reading $((now - 60)) 72.4 1100 >> "$log"

# The desktop: a virtual screen, a tray, a notification server.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
trayer --edge top --align right --widthtype request --height 32 --SetDockType true --transparent false \
  --tint 0x303030 > "$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 10 xdotool search --class trayer > /dev/null || fail "trayer did not start"
/usr/bin/python3 -m dbusmock --template notification_daemon -l "$work/notifications.log" > "$work/dbusmock.log" 2>&1 &
pids+=($!)
wait_for 10 on_bus org.freedesktop.Notifications || fail "the mock notification server did not start"

HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  "$work/prefix/bin/vellumtide" > "$work/app.log" 2>&1 &
app=$!
pids+=("$app")

wait_for 30 tool_tip_is "72%" || fail "the tray tool tip shows '$(tool_tip)', not 72%"
echo "e2e: tray tool tip shows 72%"

# Past the start-up full pass, only the file watcher can bring the next reading in.
sleep 3
reading "$now" 81 2200 >> "$log"
appended=$(date +%s%N)
wait_for 15 notified "Codex weekly limit at 80%" || fail "no notification 'Codex weekly limit at 80%'"
echo "e2e: notification 'Codex weekly limit at 80%' after $((($(date +%s%N) - appended) / 1000000)) ms"
wait_for 10 tool_tip_is "81%" || fail "the tray tool tip shows '$(tool_tip)', not 81%"

import -window root "$artifacts/desktop.png"
echo "e2e: screenshot in $artifacts/desktop.png"

# A click on the tray icon opens the popover next to it, 360 wide and showing the
# published figures (the scanning placeholder alone is far lower).
popover_window() { xdotool search --onlyvisible --name '^Vellumtide$' 2>/dev/null | head -1; }
# Whether a window is shown: asked afresh each time wait_for tries.
shown() { [ -n "$("$@")" ]; }
gone() { [ -z "$("$@")" ]; }
[ -z "$(popover_window)" ] || fail "a Vellumtide window is open before the click"
tray=$(xdotool search --onlyvisible --class trayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_for 10 shown popover_window || fail "no popover after a click on the tray icon"
eval "$(xdotool getwindowgeometry --shell "$(popover_window)")"
echo "e2e: popover open at $X,$Y, $WIDTH x $HEIGHT"
[ "$WIDTH" -eq 360 ] || fail "the popover is $WIDTH wide, not 360"
[ "$HEIGHT" -gt 150 ] || fail "the popover is only $HEIGHT high: it shows no figures"
import -window root "$artifacts/popover.png"
echo "e2e: screenshot in $artifacts/popover.png"

# Where a click on the icon opens its menu instead, the menu's first item, "Show Summary",
# opens the same popover.
xdotool key --clearmodifiers Escape
wait_for 10 gone popover_window || fail "Escape did not close the popover"
tray=$(xdotool search --onlyvisible --class trayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
sleep 0.5
xdotool key --clearmodifiers Down Return
wait_for 10 shown popover_window || fail "no popover after 'Show Summary' in the tray icon's menu"
eval "$(xdotool getwindowgeometry --shell "$(popover_window)")"
[ "$HEIGHT" -gt 150 ] || fail "the popover from the menu is only $HEIGHT high: it shows no figures"
echo "e2e: the tray icon's menu opened the popover at $X,$Y"
import -window root "$artifacts/popover-from-menu.png"

# The popover's Dashboard button sits in its footer, at the right before the rescan and
# quit buttons; the popover closes and the dashboard opens on its Overview page.
xdotool mousemove $((X + WIDTH - 120)) $((Y + HEIGHT - 23)) click 1
dashboard_window() { xdotool search --onlyvisible --name '^Vellumtide — ' 2>/dev/null | head -1; }
wait_for 15 shown dashboard_window || fail "no dashboard after a click on the popover's Dashboard button"
dashboard=$(dashboard_window)
echo "e2e: dashboard open: $(xdotool getwindowname "$dashboard")"
# Ctrl+2 shows the Sessions page.
xdotool windowfocus --sync "$dashboard"
xdotool key --clearmodifiers ctrl+2
wait_for 10 dashboard_lists "$session_name" ||
  fail "the dashboard's Sessions page lists '$(dashboard_sessions)', not '$session_name'"
echo "e2e: the dashboard lists the session '$session_name'"
sleep 0.5
import -window root "$artifacts/dashboard.png"
echo "e2e: screenshot in $artifacts/dashboard.png"

# The release notes come over a new dashboard once; Continue (the default button) closes
# them, so that the next picture shows the project detail alone.
whats_new_window() { xdotool search --onlyvisible --name "^What's New$" 2>/dev/null | head -1; }
if wait_for 5 shown whats_new_window; then
  xdotool windowfocus --sync "$(whats_new_window)"
  xdotool key --clearmodifiers Return
  wait_for 10 gone whats_new_window || fail "What's New did not close"
fi

# The popover again: its one project row sits right above the divider over the footer. A
# click hands the project to the dashboard, which opens the project's detail over it.
project=vellumtide
tray=$(xdotool search --onlyvisible --class trayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_for 10 shown popover_window || fail "no popover after another click on the tray icon"
eval "$(xdotool getwindowgeometry --shell "$(popover_window)")"
xdotool mousemove $((X + 60)) $((Y + HEIGHT - 63)) click 1
wait_for 15 project_shown "$project" ||
  fail "the dashboard shows the project '$(dashboard_property DashboardProject)', not '$project'"
wait_for 10 project_lists "$session_name" ||
  fail "the project detail lists '$(dashboard_property DashboardProjectSessions)', not '$session_name'"
echo "e2e: the popover's project row opened the dashboard on '$project', listing '$session_name'"
sleep 0.5
import -window root "$artifacts/project.png"
echo "e2e: screenshot in $artifacts/project.png"

# Quitting is clean: SIGTERM ends the event loop and the process exits with 0.
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the application exited with $status after SIGTERM"

# The README's removal leaves no file of the program in the prefix.
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" VT_PREFIX="$work/prefix" \
  scripts/uninstall.sh > "$work/uninstall.log"
left=$(find "$work/prefix" -type f)
[ -z "$left" ] || fail "scripts/uninstall.sh left: $left"
echo "e2e: uninstalled"
echo "e2e: passed"
