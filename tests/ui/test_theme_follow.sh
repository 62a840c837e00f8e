#!/usr/bin/env bash
# The theme follows the system: with a desktop portal on a private session bus that reports a
# dark preference, the application starts dark; when the portal announces light, every colour
# moves over to the light theme.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../harness/display.sh"
[ $# -eq 2 ] || { echo "usage: $0 <test build of tembrix> <build dir>" >&2; exit 2; }
bin=$(realpath "$1")
build=$(realpath "$2")
portal=$(dirname "$bin")/tembrix_fake_portal
[ -x "$portal" ] || { echo "no $portal: build the 'tembrix_fake_portal' target" >&2; exit 1; }
display_sandbox "$0" "$bin" "$build"
if [ "${TEMBRIX_PRIVATE_BUS:-}" != 1 ]; then
  export TEMBRIX_PRIVATE_BUS=1
  exec dbus-run-session -- bash "$0" "$bin" "$build"
fi

shots=$build/ui-screenshots
mkdir -p "$shots"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
display_home "$work/home"

# Polls (every 0.1 s, at most $1 seconds) until the command succeeds.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
portal_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.portal.Desktop 2>/dev/null |
    grep -q 'boolean true'
}
# The window sits at the top left of the screen; (990, 10) is the right end of its app bar.
screen_colour() {
  import -window root "$work/screen.png" && display_pixel "$work/screen.png" 990 10
}
seen=()
is_light() {
  local c
  c=$(screen_colour) || return 1
  seen+=("$c")
  [ "$c" = F8FAFF ]
}

"$portal" 1 &
pids+=($!)
wait_for 10 portal_up || { echo "FAIL: fake portal did not come up" >&2; exit 1; }

log=$shots/follow.log
rm -f "$log"
env -u TEMBRIX_COLOR_SCHEME LIBGL_ALWAYS_SOFTWARE=1 TEMBRIX_UI_PROBE="$log" TEMBRIX_UI_PROBE_STAY=1 \
  "$bin" >"$log.out" 2>"$log.err" &
app=$!
pids+=($app)
wait_for 60 grep -q '^done code=0' "$log" 2>/dev/null ||
  { echo "FAIL: home page not reached" >&2; cat "$log" "$log.err" >&2; exit 1; }

failures=0
got=$(display_pixel "$shots/follow-home.png" 990 10)
[ "$got" = 0F1419 ] || { echo "FAIL: portal says dark, home page background is #$got" >&2; failures=1; }

dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
  /org/freedesktop/portal/desktop org.freedesktop.portal.Settings.Switch uint32:2 >/dev/null
if wait_for 10 is_light; then
  cp "$work/screen.png" "$shots/follow-light.png"
else
  echo "FAIL: still not light after the portal switched: ${seen[*]}" >&2
  failures=1
fi
echo "colours seen after the switch: ${seen[*]}"
kill -0 $app 2>/dev/null || { echo "FAIL: the application died" >&2; failures=1; }
[ $failures -eq 0 ] && echo "all checks passed"
exit $failures
