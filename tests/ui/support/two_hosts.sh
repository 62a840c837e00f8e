# Two copies of the real application, each on a host of its own, driven as a user would drive
# them. Sourced by UI tests; needs root (network namespaces), iproute2, xvfb-run, dbus-daemon,
# xdotool and the fake portal. A host is a network namespace (the two joined by a veth pair,
# nothing in the caller's namespace), with its own HOME, session bus (a path socket: abstract
# sockets belong to a network namespace), fake desktop portal and X server. The application runs
# with the UI probe: its log, item map and command file are how the test sees and steers it.
#
#   hosts_init                     checks the tools, sets the clean-up trap, makes the network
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
# Set before hosts_init: hosts_bin (the application), hosts_portal (the fake portal),
# hosts_logs (where the probe logs and screenshots go: <logs>/flow-<host>.log and
# <logs>/flow-<host>-<name>.png).

hosts_work=
hosts_names=()
hosts_pids=()
declare -A host_ns host_dir host_display host_app host_commands host_size

hosts_in_namespaces() {
  local ns
  for ns in "${host_ns[@]}"; do ip netns pids "$ns" 2>/dev/null || true; done
}

hosts_cleanup() {
  local pid ns n _
  # Whatever runs inside the namespaces (applications, X servers, buses, portals), by process
  # id: asked first, so that the X servers remove their lock files, then forced.
  for pid in $(hosts_in_namespaces); do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 30); do
    [ -z "$(hosts_in_namespaces)" ] && break
    sleep 0.1
  done
  for pid in $(hosts_in_namespaces); do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${hosts_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${host_ns[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  # The lock and socket of a display of ours whose server had to be forced.
  for n in "${host_display[@]}"; do
    [ -e "/tmp/.X$n-lock" ] || continue
    pid=$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null) || continue
    kill -0 "$pid" 2>/dev/null || rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
  done
  [ -z "$hosts_work" ] || rm -rf "$hosts_work"
}

hosts_init() {
  if [ "$(id -u)" != 0 ]; then
    echo "needs root (network namespaces)" >&2
    exit 1
  fi
  export PATH=$PATH:/usr/sbin:/sbin
  local tool
  for tool in ip xvfb-run dbus-daemon dbus-send xdotool python3; do
    command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }
  done
  [ -x "$hosts_bin" ] || { echo "no $hosts_bin" >&2; exit 1; }
  [ -x "$hosts_portal" ] || { echo "no $hosts_portal: build the 'tembrix_fake_portal' target" >&2; exit 1; }
  trap hosts_cleanup EXIT
  trap 'exit 130' INT TERM
  hosts_work=$(mktemp -d)
  mkdir -p "$hosts_logs"
  host_ns[a]=tbua$$
  host_ns[b]=tbub$$
  ip netns add "${host_ns[a]}"
  ip netns add "${host_ns[b]}"
  ip -n "${host_ns[a]}" link add eth0 type veth peer name eth0 netns "${host_ns[b]}"
  local h
  for h in a b; do
    ip -n "${host_ns[$h]}" link set lo up
  done
}

# A display number no X server uses, above the ones xvfb-run -a hands out first.
hosts_free_display() {
  local n=$1
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || [ "$n" = "${host_display[a]:-}" ]; do
    n=$((n + 1))
  done
  echo "$n"
}

# Polls (every 0.1 s, at most $1 seconds) until the command succeeds.
hosts_poll() {
  local limit=$(($1 * 10))
  shift
  local _
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

host_run() {
  local h=$1
  shift
  local d=${host_dir[$h]}
  ip netns exec "${host_ns[$h]}" env HOME="$d" XDG_CONFIG_HOME="$d/.config" XDG_DATA_HOME="$d/.local/share" \
    XDG_CACHE_HOME="$d/.cache" XDG_RUNTIME_DIR="$d/run" DBUS_SESSION_BUS_ADDRESS="unix:path=$d/bus" \
    DISPLAY=":${host_display[$h]}" XAUTHORITY="$d/xauth" "$@"
}

host_log() { echo "$hosts_logs/flow-$1.log"; }

host_portal_up() {
  host_run "$1" dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.portal.Desktop 2>/dev/null | grep -q 'boolean true'
}

host_start() {
  local h=$1 alias=$2 address=$3
  shift 3
  local d=$hosts_work/$h log
  host_dir[$h]=$d
  hosts_names+=("$h")
  host_display[$h]=$(hosts_free_display 140)
  log=$(host_log "$h")
  rm -f "$log" "$log.out" "$log.err" "$hosts_logs/flow-$h"-*.png
  mkdir -p "$d/.config/Tembrix" "$d/.local/share" "$d/.cache" "$d/run" "$d/Downloads"
  chmod 700 "$d/run" "$d/.config/Tembrix"
  printf '[General]\ntb_alias=%s\n' "$alias" >"$d/.config/Tembrix/Tembrix.conf"
  chmod 600 "$d/.config/Tembrix/Tembrix.conf"
  : >"$d/commands"
  host_commands[$h]=0
  # The window's size as the application opens it; without a window manager it sits at the
  # top left of the screen, so window and screen coordinates agree.
  host_size[$h]="1000 720"

  ip -n "${host_ns[$h]}" addr add "$address" dev eth0
  ip -n "${host_ns[$h]}" link set eth0 up

  host_run "$h" dbus-daemon --session --fork --address="unix:path=$d/bus" >/dev/null ||
    die "$h: the session bus did not start"
  host_run "$h" env "$@" TEMBRIX_FAKE_PORTAL_LOG="$d/portal.log" "$hosts_portal" 2 >"$d/portal.out" 2>&1 &
  hosts_pids+=($!)
  hosts_poll 10 host_portal_up "$h" || die "$h: the fake portal did not come up"

  # The colour scheme comes from the portal.
  host_run "$h" env -u TEMBRIX_COLOR_SCHEME LIBGL_ALWAYS_SOFTWARE=1 \
    TEMBRIX_UI_PROBE="$log" TEMBRIX_UI_PROBE_STAY=1 TEMBRIX_UI_PROBE_ITEMS="$d/items" \
    TEMBRIX_UI_PROBE_COMMANDS="$d/commands" \
    xvfb-run -n "${host_display[$h]}" -f "$d/xauth" -s "-screen 0 1280x1024x24 -nolisten tcp" \
    timeout 300 "$hosts_bin" >"$log.out" 2>"$log.err" &
  host_app[$h]=$!
  hosts_pids+=($!)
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
declare -A hosts_background=([light]='#f8faff' [dark]='#0f1419')

host_scheme() {
  local h=$1 scheme=$2 code=2
  [ "$scheme" = dark ] && code=1
  host_run "$h" dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.freedesktop.portal.Settings.Switch uint32:$code >/dev/null ||
    die "$h: the portal did not take the switch to $scheme"
  hosts_poll 10 host_has_colour "$h" "${hosts_background[$scheme]}" ||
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
  for h in "${hosts_names[@]}"; do host_dump "$h"; done
  exit 1
}
