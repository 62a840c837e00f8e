# shellcheck shell=bash
# The real application on a display, driven as a user would drive it; sourced after hosts.sh
# (needs root, xvfb-run, dbus-daemon, xdotool and the fake portal). Two kinds of use:
#
# Tests of one window (display_sandbox): the calling script re-runs itself inside a network
# namespace of its own (loopback only, up) with a private X server.
#   display_sandbox "$0" "$@"     returns in the sandboxed copy, never in the original
#   display_home DIR              points HOME and the XDG folders into DIR (created)
#   display_probe BIN LOG [VAR=VALUE...]
#                                 runs BIN once with the UI probe logging to LOG; stdout and
#                                 stderr go to LOG.out / LOG.err; returns BIN's exit status
#   display_pixel PNG X Y         the pixel's colour as RRGGBB (upper case)
#
# Two copies on two hosts (hosts a and b of hosts.sh, joined by a veth pair), each with its own
# HOME, session bus (a path socket: abstract sockets belong to a network namespace), fake desktop
# portal and X server. The application runs with the UI probe: its log, item map and command
# file are how the test sees and steers it.
#   display_init                   checks the tools, makes hosts a and b and the link between
#   host_start HOST ALIAS ADDR [VAR=VALUE...]
#                                  starts HOST (a or b) with the alias and the address (CIDR) on
#                                  the veth: bus, portal (with VAR=VALUE in its environment),
#                                  X server, application
#   host_wait_home HOST            waits until HOST's home page is up and its item map written
#   host_run HOST CMD...           CMD inside HOST with its HOME, bus and display
#   host_send HOST COMMAND         hands one probe command to HOST without waiting
#   host_acked HOST                waits until HOST has acknowledged every command handed over
#   host_command HOST COMMAND      both at once
#   host_item HOST ROLE NAME       "x y w h enabled" (screen coordinates) of the first item
#                                  listed with that role and accessible name, or false
#   host_item_name HOST ROLE PREFIX
#                                  the full name of the first such item whose name starts so
#   host_wait HOST ROLE NAME [SECONDS]
#                                  waits until such an item is listed and enabled
#   host_click HOST ROLE NAME      waits for the item to be listed, enabled, at rest and wholly
#                                  inside the window, then clicks its centre
#   host_reveal HOST ROLE NAME     scrolls HOST's page with the mouse wheel until the item is
#                                  wholly inside the window
#   host_type HOST TEXT            types TEXT into whatever has the keyboard focus
#   host_scheme HOST light|dark    switches the portal's colour scheme and waits until the
#                                  window has taken it
#   host_stop HOST                 asks the window to close and waits for the process to end
#   host_dump HOST                 the item map and the logs, to stderr
#   die MESSAGE                    "FAIL: MESSAGE", every host's dump, exit 1
#
# Set before display_init: display_bin (the test build), display_portal (the fake portal),
# display_logs (where the probe logs and screenshots go: <logs>/flow-<host>.log and
# <logs>/flow-<host>-<name>.png).

display_names=()
declare -A host_dir host_display host_app host_commands host_size

# The lock and socket of a display of ours whose server had to be forced.
display_cleanup_locks() {
  local n pid
  for n in "${host_display[@]}"; do
    [ -e "/tmp/.X$n-lock" ] || continue
    pid=$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null) || continue
    kill -0 "$pid" 2>/dev/null || rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
  done
}

display_init() {
  display_names=()
  hosts_init
  local tool
  for tool in xvfb-run dbus-daemon dbus-send xdotool python3; do
    command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }
  done
  [ -x "$display_bin" ] || { echo "no $display_bin" >&2; exit 1; }
  [ -x "$display_portal" ] || { echo "no $display_portal: build the 'tembrix_fake_portal' target" >&2; exit 1; }
  hosts_on_exit --after display_cleanup_locks
  mkdir -p "$display_logs"
  hosts_add a
  hosts_add b
  hosts_pair a b
}

# A display number no X server uses, above the ones xvfb-run -a hands out first.
display_free() {
  local n=$1
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || [ "$n" = "${host_display[a]:-}" ]; do
    n=$((n + 1))
  done
  echo "$n"
}

host_run() {
  local h=$1
  shift
  local d=${host_dir[$h]}
  hosts_run "$h" env HOME="$d" XDG_CONFIG_HOME="$d/.config" XDG_DATA_HOME="$d/.local/share" \
    XDG_CACHE_HOME="$d/.cache" XDG_RUNTIME_DIR="$d/run" DBUS_SESSION_BUS_ADDRESS="unix:path=$d/bus" \
    DISPLAY=":${host_display[$h]}" XAUTHORITY="$d/xauth" "$@"
}

host_log() { echo "$display_logs/flow-$1.log"; }

host_portal_up() {
  host_run "$1" dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.portal.Desktop 2>/dev/null | grep -q 'boolean true'
}

host_start() {
  local h=$1 alias=$2 address=$3
  shift 3
  local d=$hosts_work/$h log
  host_dir[$h]=$d
  display_names+=("$h")
  host_display[$h]=$(display_free 140)
  log=$(host_log "$h")
  rm -f "$log" "$log.out" "$log.err" "$display_logs/flow-$h"-*.png
  mkdir -p "$d/.config/Tembrix" "$d/.local/share" "$d/.cache" "$d/run" "$d/Downloads"
  chmod 700 "$d/run" "$d/.config/Tembrix"
  printf '[General]\ntb_alias=%s\n' "$alias" >"$d/.config/Tembrix/Tembrix.conf"
  chmod 600 "$d/.config/Tembrix/Tembrix.conf"
  : >"$d/commands"
  host_commands[$h]=0
  # The window's size as the application opens it; without a window manager it sits at the
  # top left of the screen, so window and screen coordinates agree.
  host_size[$h]="1000 720"

  hosts_address "$h" eth0 "$address"

  host_run "$h" dbus-daemon --session --fork --address="unix:path=$d/bus" >/dev/null ||
    die "$h: the session bus did not start"
  host_run "$h" env "$@" TEMBRIX_FAKE_PORTAL_LOG="$d/portal.log" "$display_portal" 2 >"$d/portal.out" 2>&1 &
  hosts_track $!
  hosts_poll 10 host_portal_up "$h" || die "$h: the fake portal did not come up"

  # The colour scheme comes from the portal.
  host_run "$h" env -u TEMBRIX_COLOR_SCHEME LIBGL_ALWAYS_SOFTWARE=1 \
    TEMBRIX_UI_PROBE="$log" TEMBRIX_UI_PROBE_STAY=1 TEMBRIX_UI_PROBE_ITEMS="$d/items" \
    TEMBRIX_UI_PROBE_COMMANDS="$d/commands" \
    xvfb-run -n "${host_display[$h]}" -f "$d/xauth" -s "-screen 0 1280x1024x24 -nolisten tcp" \
    timeout 300 "$display_bin" >"$log.out" 2>"$log.err" &
  host_app[$h]=$!
  hosts_track $!
}

host_home_shown() { grep -q '^done code=0' "$(host_log "$1")" 2>/dev/null; }

host_wait_home() {
  hosts_poll 60 host_home_shown "$1" || die "$1: the home page did not come up within 60 s"
  hosts_poll 5 test -s "${host_dir[$1]}/items" || die "$1: no item map"
}

host_send() {
  local h=$1 command=$2
  host_commands[$h]=$((${host_commands[$h]} + 1))
  case $command in "resize "*) host_size[$h]=${command#resize } ;; esac
  echo "$command" >>"${host_dir[$h]}/commands"
}

host_has_ack() { grep -q "^ack $2 " "$(host_log "$1")"; }

host_acked() {
  local h=$1 n=${host_commands[$1]}
  hosts_poll 20 host_has_ack "$h" "$n" ||
    die "$h: command $n ($(sed -n "${n}p" "${host_dir[$h]}/commands")) not acknowledged within 20 s"
  if grep -q '^error ' "$(host_log "$h")"; then
    die "$h: the probe reported an error: $(grep '^error ' "$(host_log "$h")" | head -3)"
  fi
}

host_command() {
  host_send "$1" "$2"
  host_acked "$1"
}

host_item() {
  awk -F '\t' -v r="$2" -v n="$3" '$1 == r && $2 == n { print $3, $4, $5, $6, $7; found = 1; exit } END { exit !found }' \
    "${host_dir[$1]}/items" 2>/dev/null
}

# The full name of the first item with that role whose name starts with PREFIX.
host_item_name() {
  awk -F '\t' -v r="$2" -v p="$3" '$1 == r && index($2, p) == 1 { print $2; found = 1; exit } END { exit !found }' \
    "${host_dir[$1]}/items" 2>/dev/null
}

host_item_enabled() {
  local item
  item=$(host_item "$@") && [ "${item##* }" = 1 ]
}

host_wait() {
  local h=$1 role=$2 name=$3 seconds=${4:-20}
  hosts_poll "$seconds" host_item_enabled "$h" "$role" "$name" >/dev/null ||
    die "$h: no enabled $role '$name' within $seconds s"
}

# Waits (at most 2 s) until the probe has rewritten the map once more.
host_next_map() {
  local h=$1 before _
  before=$(stat -c %i "${host_dir[$h]}/items" 2>/dev/null) || return 1
  for _ in $(seq 40); do
    [ "$(stat -c %i "${host_dir[$h]}/items" 2>/dev/null)" != "$before" ] && return 0
    sleep 0.05
  done
  return 1
}

# True once the item is listed at the same place in two map rewrites in a row (at most 5 s):
# a dialog's entrance or a flick has come to rest.
host_item_steady() {
  local h=$1 role=$2 name=$3 before after _
  for _ in $(seq 25); do
    before=$(host_item "$h" "$role" "$name") || before=
    host_next_map "$h" || return 1
    after=$(host_item "$h" "$role" "$name") || after=
    [ -n "$after" ] && [ "$before" = "$after" ] && return 0
  done
  return 1
}

host_click() {
  local h=$1 role=$2 name=$3 x y w hh
  host_wait "$h" "$role" "$name"
  host_item_steady "$h" "$role" "$name" || die "$h: $role '$name' does not come to rest"
  host_item_inside "$h" "$role" "$name" || die "$h: $role '$name' is not wholly inside the window"
  read -r x y w hh _ <<<"$(host_item "$h" "$role" "$name")"
  host_run "$h" xdotool mousemove $((x + w / 2)) $((y + hh / 2)) click 1
}

host_item_inside() {
  local x y w hh width height
  read -r x y w hh _ <<<"$(host_item "$@")" || return 1
  [ -n "$x" ] || return 1
  read -r width height <<<"${host_size[$1]}"
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$width" ] && [ $((y + hh)) -le "$height" ]
}

host_map_changed() { ! cmp -s "$2" "${host_dir[$1]}/items"; }

# One notch of the wheel (4 up, 5 down) over the middle of the window; false when the map did
# not change within a second (the page cannot move further that way).
host_wheel() {
  local h=$1 button=$2 width height
  read -r width height <<<"${host_size[$h]}"
  cp "${host_dir[$h]}/items" "$hosts_work/items.before"
  host_run "$h" xdotool mousemove $((width / 2)) $((height / 2)) click "$button"
  hosts_poll 1 host_map_changed "$h" "$hosts_work/items.before" 2>/dev/null
}

host_reveal() {
  local h=$1 role=$2 name=$3 button moved=0 _
  for button in 5 4; do
    for _ in $(seq 40); do
      if host_item_inside "$h" "$role" "$name"; then
        [ $moved = 0 ] && return 0
        host_item_steady "$h" "$role" "$name" && host_item_inside "$h" "$role" "$name" && return 0
      fi
      host_wheel "$h" $button || break
      moved=1
    done
  done
  host_item_inside "$h" "$role" "$name" || die "$h: $role '$name' cannot be scrolled into the window"
}

host_type() {
  host_run "$1" xdotool type --delay 20 "$2"
}

host_last_colour() { grep '^colour ' "$(host_log "$1")" | tail -1 | cut -d' ' -f2; }
host_has_colour() { [ "$(host_last_colour "$1")" = "$2" ]; }

# The window's background in each scheme, as the probe logs it.
declare -A display_background=([light]='#f8faff' [dark]='#0f1419')

host_scheme() {
  local h=$1 scheme=$2 code=2
  [ "$scheme" = dark ] && code=1
  host_run "$h" dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.freedesktop.portal.Settings.Switch uint32:$code >/dev/null ||
    die "$h: the portal did not take the switch to $scheme"
  hosts_poll 10 host_has_colour "$h" "${display_background[$scheme]}" ||
    die "$h: the window is not $scheme 10 s after the switch (colour $(host_last_colour "$h"))"
}

host_stop() {
  local h=$1 _
  host_send "$h" quit
  for _ in $(seq 150); do
    kill -0 "${host_app[$h]}" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "${host_app[$h]}" 2>/dev/null; then
    die "$h: still running 15 s after its window was closed"
  fi
  local status=0
  wait "${host_app[$h]}" || status=$?
  [ $status = 0 ] || die "$h: exit status $status after its window was closed"
}

host_dump() {
  local h=$1 d=${host_dir[$1]} log
  log=$(host_log "$h")
  {
    echo "--- $h: item map"
    cat "$d/items" 2>/dev/null || true
    echo "--- $h: probe log (last 30 lines)"
    tail -30 "$log" 2>/dev/null || true
    echo "--- $h: stdout (last 30 lines)"
    tail -30 "$log.out" 2>/dev/null || true
    echo "--- $h: stderr (last 30 lines)"
    tail -30 "$log.err" 2>/dev/null || true
    echo "--- $h: portal"
    cat "$d/portal.log" "$d/portal.out" 2>/dev/null || true
  } >&2
}

die() {
  echo "FAIL: $*" >&2
  local h
  for h in "${display_names[@]}"; do host_dump "$h"; done
  exit 1
}

# --- one window in a sandbox of its own ---

display_sandbox() {
  local script=$1
  shift
  if [ "${TEMBRIX_SANDBOXED:-}" = 1 ]; then
    return 0
  fi
  local unshare=(unshare -n)
  [ "$(id -u)" = 0 ] || unshare=(unshare -rn)
  export TEMBRIX_SANDBOXED=1
  # The application starts discovery: it must only ever see this namespace's loopback.
  exec "${unshare[@]}" bash -c '
    set -e
    ip link set lo up
    unset DBUS_SESSION_BUS_ADDRESS
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$@"
  ' sandbox "$script" "$@"
}

display_home() {
  local dir=$1
  mkdir -p "$dir/.config" "$dir/.local/share" "$dir/.cache" "$dir/run" "$dir/Downloads"
  chmod 700 "$dir/run"
  export HOME=$dir
  export XDG_CONFIG_HOME=$dir/.config
  export XDG_DATA_HOME=$dir/.local/share
  export XDG_CACHE_HOME=$dir/.cache
  export XDG_RUNTIME_DIR=$dir/run
}

display_probe() {
  local bin=$1 log=$2
  shift 2
  rm -f "$log" "$log.out" "$log.err"
  local status=0
  env LIBGL_ALWAYS_SOFTWARE=1 TEMBRIX_UI_PROBE="$log" "$@" \
    timeout 120 "$bin" >"$log.out" 2>"$log.err" || status=$?
  return $status
}

display_pixel() {
  convert "$1" -format "%[hex:u.p{$2,$3}]" info: | cut -c1-6
}
