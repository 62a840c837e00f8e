#!/usr/bin/env bash
# The window while its receive server is under attack. The real application runs on a host of
# its own (a network namespace with a private X server, session bus and portal:
# tests/harness/display.sh); the attacker runs on the other host of the veth pair:
# slowloris (slowhttptest, 300 connections, a header line every 5 s, of which the server keeps
# the 32 it allows one address) together with a flood of registrations from made-up devices
# (16 keep-alive connections from a second address, each posting as fast as it is answered),
# which fills the nearby-devices list to its cap of 1,000.
#
# On the send tab (where the nearby devices are listed) and then on the receive tab: an idle
# stretch, then a stretch as long under attack (on the send tab then one more, the list the flood
# left scrolled through with the wheel), each redrawn frame after frame by the UI probe
# ("frames start redraw": each frame waits for the GUI thread, so a long frame interval is a
# GUI stall the user would see) with a 5 ms GUI-thread timer's lateness. Prints frames, worst /
# 99th percentile / median frame interval, the worst timer lateness, the ticks late by more
# than 50 ms, VmRSS at the end of each stretch, the ratios attack / idle, and what the attacker
# got through.
#
#   bench/bench_ui_attack.sh [build dir (default: build)]
#     BENCH_ATTACK_SECONDS=15                   length of each stretch
#     BENCH_ATTACK="slowloris register"         the attacks to run together (either alone)
#     BENCH_ATTACK_PERF=<file>                  also `perf record` the application (call graphs)
#                                               during the attack on the send tab
#     BENCH_ATTACK_LOGS=<build dir>/bench-attack  probe log, frame records, screenshots (kept)
# Needs root (network namespaces), xvfb-run, dbus-daemon, xdotool, slowhttptest, python3 and
# the targets `tembrix-test` and `tembrix_fake_portal`. Takes about two minutes; everything it starts
# is stopped on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
seconds=${BENCH_ATTACK_SECONDS:-15}
attacks=" ${BENCH_ATTACK:-slowloris register} "
. "$root/tests/harness/build.sh"
build_init "$build"
display_bin=$build_app
display_portal=$build/src/ui/tembrix_fake_portal
display_logs=${BENCH_ATTACK_LOGS:-$build/bench-attack}
clients=$root/tests/e2e/support/load_clients.py
[ -x "$display_bin" ] || { echo "no $display_bin: build the 'tembrix-test' target first" >&2; exit 2; }
command -v slowhttptest >/dev/null || { echo "needs slowhttptest" >&2; exit 2; }
. "$root/tests/harness/hosts.sh"
. "$root/tests/harness/display.sh"
display_init
frames=$display_logs/frames.txt
rm -f "$frames"
export TEMBRIX_UI_PROBE_FRAMES=$frames

app_addr=10.231.11.1
attacker_addr=10.231.11.2
# The flood comes from an address of its own: the slowloris connections fill the server's
# allowance for the first, and would otherwise turn the flood away rather than run beside it.
flood_addr=10.231.11.3
port=53317

echo "=== the application starts"
# The attacker: host b's end of the pair, no application on it. Up first, so that the link
# has a carrier when the application looks for interfaces to join the discovery group on.
# The first address is the one the kernel picks for slowhttptest; the flood binds the second.
hosts_address b eth0 $attacker_addr/24
hosts_address b eth0 $flood_addr/24
hosts_link b eth0 up
host_start a Receiver $app_addr/24
host_wait_home a

app_pid=
for pid in $(hosts_app_pids a); do
  app_pid=$pid
  break
done
[ -n "$app_pid" ] || die "a: the application's process is not found"
rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$app_pid/status"; }
connections() {
  hosts_run a ss -Htn state established "( sport = :$port )" 2>/dev/null | wc -l || true
}
# The server holds at most 32 connections from one address (HttpServer's
# maxConnectionsPerAddress) and turns the rest of the attacker's 300 away: the attack has taken
# hold once that many are open.
per_address=32
attack_under_way() { [ "$(connections)" -ge "$per_address" ]; }

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
# Hands a probe command over and waits for its acknowledgement for as long as the window needs
# under attack (the display harness' own wait gives up after 20 s); `waited` is how long that took.
command_waited() {
  local from
  from=$(now)
  host_send a "$1"
  hosts_poll 600 host_has_ack a "${host_commands[a]}" || die "a: '$1' not acknowledged within 600 s"
  waited=$(since "$from")
}

declare -A memory answered
stretch() { # LABEL: one recorded stretch
  command_waited "frames start redraw"
  sleep "$seconds"
  command_waited "frames stop $1"
  answered[$1]=$waited
  memory[$1]=$(rss)
}

# The list of peers the flood left (its cap, 1,000), scrolled with the wheel over a row the
# whole stretch: down for its first half, back up for the second, 25 notches a second, so rows
# are made and dropped frame after frame.
scroll_stretch() { # LABEL
  local row x y w hh notches=$((seconds * 25 / 2))
  row=$(host_item_name a Button "Send to ") || die "a: no device is listed after the flood"
  host_item_steady a Button "$row" || die "a: the device list does not come to rest"
  read -r x y w hh _ <<<"$(host_item a Button "$row")"
  command_waited "frames start redraw"
  host_run a xdotool mousemove $((x + w / 2)) $((y + hh / 2)) \
    click --repeat "$notches" --delay 40 5 click --repeat "$notches" --delay 40 4
  command_waited "frames stop $1"
  memory[$1]=$(rss)
}

attack_notes=()
for tab in Send Receive; do
  label=$(echo "$tab" | tr '[:upper:]' '[:lower:]')
  echo "=== $label tab: idle, then under attack (${seconds} s each)"
  host_click a PageTab "$tab"
  sleep 2 # the tab's entrance is over
  stretch "idle-$label"

  slowloris=
  flood=
  rm -f "$display_logs/slowloris-$label.out" "$display_logs/register-$label.out"
  if [[ $attacks == *" slowloris "* ]]; then
    hosts_run b timeout $((seconds + 40)) slowhttptest -H -c 300 -r 200 -i 5 -l $((seconds + 10)) \
      -u "http://$app_addr:$port/api/tembrix/v2/info" -p 3 >"$display_logs/slowloris-$label.out" 2>&1 &
    slowloris=$!
    hosts_pids+=("$slowloris")
    hosts_poll 15 attack_under_way || die "the slowloris connections did not take hold"
  fi
  if [[ $attacks == *" register "* ]]; then
    hosts_run b timeout $((seconds + 30)) python3 "$clients" register $app_addr $port 1000000 16 40 \
      $((seconds + 2)) $flood_addr >"$display_logs/register-$label.out" 2>&1 &
    flood=$!
    hosts_pids+=("$flood")
  fi
  perf_pid=
  if [ -n "${BENCH_ATTACK_PERF:-}" ] && [ "$label" = send ]; then
    perf record -q -F 199 --call-graph dwarf,16384 -p "$app_pid" -o "$BENCH_ATTACK_PERF" >/dev/null 2>&1 &
    perf_pid=$!
    hosts_pids+=("$perf_pid")
  fi
  stretch "attack-$label"
  if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
  fi
  command_waited "shot attack-$label"
  answered[shot-$label]=$waited
  [ -z "$flood" ] || wait "$flood" || true
  if [ -n "$slowloris" ]; then
    kill "$slowloris" 2>/dev/null || true
    wait "$slowloris" 2>/dev/null || true
  fi
  note="$label tab:"
  [ -z "$flood" ] || note="$note registrations $(cat "$display_logs/register-$label.out");"
  [ -z "$slowloris" ] || note="$note slowloris $(grep -a 'connected:' "$display_logs/slowloris-$label.out" | tail -1 |
    sed 's/\x1b\[[0-9;]*m//g' | tr -s ' \t' ' ');"
  # Back once the probe's item map is rewritten on time again (every 200 ms on the GUI thread).
  from=$(now)
  back() { host_next_map a && host_next_map a; }
  until back; do
    [ "$(since "$from" | cut -d. -f1)" -lt 600 ] || die "a: the window has not come back 600 s after the attack"
  done
  recovered=$(since "$from")
  note="$note the window answered 'frames stop' after ${answered[attack-$label]} s"
  note="$note (idle: ${answered[idle-$label]} s), the screenshot that followed after ${answered[shot-$label]} s,"
  attack_notes+=("$note and its item map ran on time again $recovered s after that")
  if [ "$label" = send ] && [[ $attacks == *" register "* ]]; then
    echo "=== send tab: the list the flood left, scrolled down and back up (${seconds} s)"
    scroll_stretch scroll-send
  fi
done
host_send a quit

figure() {
  awk -v l="$1" -v k="$2" '$1 == "frames" && $2 == l {
    for (i = 3; i <= NF; i++) { split($i, p, "="); if (p[1] == k) print p[2] } }' "$frames"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
format='%-22s %7s %9s %8s %10s %14s %11s %8s\n'
row() {
  printf "$format" "$1" "$(figure "$2" frames)" "$(figure "$2" worst_ms)" "$(figure "$2" p99_ms)" \
    "$(figure "$2" median_ms)" "$(figure "$2" late_worst_ms)" "$(figure "$2" late_over_50)" "${memory[$2]}"
}
ratio_row() {
  printf "$format" "ratio attack / idle" "" "$(ratio "$(figure "$2" worst_ms)" "$(figure "$1" worst_ms)")" \
    "$(ratio "$(figure "$2" p99_ms)" "$(figure "$1" p99_ms)")" \
    "$(ratio "$(figure "$2" median_ms)" "$(figure "$1" median_ms)")" \
    "$(ratio "$(figure "$2" late_worst_ms)" "$(figure "$1" late_worst_ms)")" "" \
    "$(ratio "${memory[$2]}" "${memory[$1]}")"
}
echo
printf "$format" "" frames "worst ms" "p99 ms" "median ms" "timer late ms" "ticks>50ms" "RSS MiB"
for label in send receive; do
  row "idle, $label tab" "idle-$label"
  row "attack, $label tab" "attack-$label"
  ratio_row "idle-$label" "attack-$label"
  if [ "$label" = send ] && [ -n "${memory[scroll-send]:-}" ]; then
    row "1,000 listed, scrolled" scroll-send
    ratio_row idle-send scroll-send
  fi
done
echo
printf '%s\n' "${attack_notes[@]}"
if grep -q '^stall attack-' "$frames"; then
  echo "stalls past 50 ms under attack (frame: interval between frames, tick: timer lateness):"
  awk '$1 == "stall" && $2 ~ /^attack-/ { split($4, a, "="); split($5, m, "=");
      if (++n <= 24) printf "  %-15s %-5s at %7.0f ms  %8.1f ms\n", $2, $3, a[2], m[2] }' "$frames"
fi
echo
echo "frame records: $frames; screenshots: $display_logs/flow-a-*.png"
