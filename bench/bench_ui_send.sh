#!/usr/bin/env bash
# The window while it sends one large file (1 GiB by default), over HTTP and over HTTPS. The real
# application runs on host a (a network namespace with a private X server, session bus and
# portal: tests/harness/display.sh) and picks the file through the portal; `tembrix receive
# --yes` of the same binary runs on host b (the other end of the veth pair), once plain and
# once with HTTPS on, under two aliases, so the window lists each as a device of its own.
#
# The UI probe measures as in bench_ui_receive.sh: it redraws frame after frame while it
# records ("frames start redraw"), so a long frame interval is a GUI-thread stall, and it times
# a 5 ms GUI-thread timer's lateness. The send is recorded from just before the click on
# "Send to ..." to 1 s after the receiver holds the whole file. Reference: right after each
# send, an idle stretch as long on the send tab, redrawn the same way. Prints frames, worst /
# 99th percentile / median frame interval, the worst timer lateness, the ticks late by more
# than 50 ms, the ratios send / idle, and every stall past 50 ms of each send.
#
#   bench/bench_ui_send.sh [build dir (default: build)]
#     BENCH_UI_SEND_MIB=1024                  size of the file
#     BENCH_UI_SCHEMES="http https"           which runs
#     BENCH_UI_LOGS=<build dir>/bench-ui-send probe log, frame records, screenshots (kept)
# Needs root (network namespaces), xvfb-run, dbus-daemon, xdotool and the targets `tembrix-test`
# and `tembrix_fake_portal`. Everything it starts is stopped on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
mib=${BENCH_UI_SEND_MIB:-1024}
size=$((mib * 1024 * 1024))
schemes=${BENCH_UI_SCHEMES:-http https}
. "$root/tests/harness/build.sh"
build_init "$build"
display_bin=$build_app
display_portal=$build/src/ui/tembrix_fake_portal
display_logs=${BENCH_UI_LOGS:-$build/bench-ui-send}
[ -x "$display_bin" ] || { echo "no $display_bin: build the 'tembrix-test' target first" >&2; exit 2; }
. "$root/tests/harness/hosts.sh"
. "$root/tests/harness/display.sh"
display_init
frames=$display_logs/frames.txt
rm -f "$frames"
export TEMBRIX_UI_PROBE_FRAMES=$frames

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

echo "=== $mib MiB to send"
mkdir -p "$hosts_work/payload"
payload=$hosts_work/payload/big.bin
head -c "$size" /dev/urandom >"$payload"
sync

echo "=== the application starts; send tab"
host_start a Sender 10.231.11.1/24 TEMBRIX_FAKE_PICK="$payload"
hosts_address b eth0 10.231.11.2/24
host_wait_home a

receiver=
start_receiver() { # ALIAS HTTPS
  local name=recv-$2
  hosts_home "$name" tb_alias="$1" tb_https="$2"
  hosts_spawn b "$name" "$hosts_work/$name.out" "$display_bin" receive --yes
  receiver=$hosts_spawned
  receiver_home=$hosts_work/$name
}
stop_receiver() {
  kill -INT "$receiver" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$receiver" 2>/dev/null || break
    sleep 0.1
  done
  kill "$receiver" 2>/dev/null || true
  wait "$receiver" 2>/dev/null || true
}
received_whole() { [ "$(stat -c %s "$receiver_home/Downloads/Tembrix/other/big.bin" 2>/dev/null)" = "$size" ]; }

declare -A transfer_s
for scheme in $schemes; do
  https=false
  [ "$scheme" = https ] && https=true
  alias=Receiver${scheme^^}
  echo "=== $scheme: $alias on b; the window finds it and picks the file"
  start_receiver "$alias" "$https"
  host_click a PageTab Send
  hosts_poll 60 host_item a Button "Send to $alias" >/dev/null || die "a: '$alias' not listed within 60 s"
  host_reveal a Button Other
  host_click a Button Other
  host_wait a StaticText big.bin 20
  host_reveal a Button "Send to $alias"
  host_wait a Button "Send to $alias"
  host_item_steady a Button "Send to $alias" || die "a: 'Send to $alias' does not come to rest"
  read -r x y w h _ <<<"$(host_item a Button "Send to $alias")"

  echo "=== $scheme: send"
  host_command a "frames start redraw"
  started=$(now)
  host_run a xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  hosts_poll 600 received_whole || die "b: the whole file has not arrived within 600 s over $scheme"
  transfer_s[$scheme]=$(since "$started")
  sleep 1
  host_command a "frames stop send-$scheme"
  window_s=$(since "$started")
  host_wait a StaticText "Transfer complete" 30
  host_command a "shot complete-$scheme"
  host_click a Button Done
  rm -f "$receiver_home/Downloads/Tembrix/other/big.bin"

  echo "=== $scheme: idle reference on the send tab (${window_s} s)"
  settled() { ! host_item a StaticText big.bin >/dev/null; }
  hosts_poll 10 settled || die "a: the selection is not emptied after Done"
  host_command a "frames start redraw"
  sleep "$window_s"
  host_command a "frames stop idle-$scheme"
  stop_receiver
done
host_stop a

figure() { awk -v l="$1" -v k="$2" '$1 == "frames" && $2 == l { for (i = 3; i <= NF; i++) { split($i, p, "="); if (p[1] == k) print p[2] } }' "$frames"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
row() {
  printf '%-22s %7s %9s %8s %10s %14s %11s %8s %12s\n' "$1" "$(figure "$2" frames)" "$(figure "$2" worst_ms)" \
    "$(figure "$2" p99_ms)" "$(figure "$2" median_ms)" "$(figure "$2" late_worst_ms)" "$(figure "$2" late_over_50)" \
    "$(figure "$2" seconds)" "$(figure "$2" render_only)"
}
echo
printf '%-22s %7s %9s %8s %10s %14s %11s %8s %12s\n' "" frames "worst ms" "p99 ms" "median ms" "timer late ms" "ticks>50ms" seconds \
  "render-only"
for scheme in $schemes; do
  row "idle ($scheme run)" "idle-$scheme"
  row "send $mib MiB, $scheme" "send-$scheme"
  printf '%-22s %7s %9s %8s %10s %14s\n' "ratio send / idle" "" "$(ratio "$(figure "send-$scheme" worst_ms)" "$(figure "idle-$scheme" worst_ms)")" \
    "$(ratio "$(figure "send-$scheme" p99_ms)" "$(figure "idle-$scheme" p99_ms)")" \
    "$(ratio "$(figure "send-$scheme" median_ms)" "$(figure "idle-$scheme" median_ms)")" \
    "$(ratio "$(figure "send-$scheme" late_worst_ms)" "$(figure "idle-$scheme" late_worst_ms)")"
done
echo
for scheme in $schemes; do
  echo "$scheme: $mib MiB in ${transfer_s[$scheme]} s (click to the whole file at the receiver)"
  if grep -q "^stall send-$scheme " "$frames"; then
    echo "  stalls past 50 ms (ms after recording began, frame: interval between frames, tick: timer lateness):"
    awk -v l="send-$scheme" '$1 == "stall" && $2 == l { split($4, a, "="); split($5, m, "=");
        printf "  %10.0f %-5s %8.1f ms\n", a[2], $3, m[2] }' "$frames" | sort -n | head -24
  fi
done
echo
echo "frame records: $frames; screenshots: $display_logs/flow-a-*.png"
