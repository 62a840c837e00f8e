#!/usr/bin/env bash
# The window while 1,000 small files arrive, and its memory with 1,000 entries. The real
# application runs on a host of its own (a network namespace with a private X server, session
# bus and portal: tests/harness/display.sh) with the receive tab shown; the command-line
# sender of the same binary, with a HOME and so an identity of its own, sends it 1,000 files of
# 4 KiB over loopback; the receiver accepts on its prompt with a real click.
#
# Frames: the UI probe times every frame swap that carries the GUI thread's state (frames the
# render thread draws alone for animators are left out) and a 5 ms GUI-thread timer's lateness.
# Nothing on the receive tab animates by itself, so the probe redraws frame after frame while
# it records ("frames start redraw"): each frame then waits for the GUI thread, and a long
# frame interval is a GUI stall the user would see. The receive is recorded from just before
# the click on Accept to 1 s after the sender has finished (what the window does once the last
# file is in belongs to it). Reference: right after, an idle stretch as long, on the same tab
# (now listing the files), redrawn the same way. Prints frames, worst / 99th percentile / median
# frame interval, the worst timer lateness, the ticks late by more than 50 ms, the ratios
# receive / idle, and every stall past 50 ms of the receive.
#
# Memory: VmRSS and VmHWM of the application with the receive tab empty, with the prompt of the
# 1,000-file proposal open, and after the transfer with the 1,000 entries listed (and whatever
# else the application keeps of it); the deltas and ratios against the empty tab.
#
#   bench/bench_ui_receive.sh [build dir (default: build)]
#     BENCH_UI_FILES=1000 BENCH_UI_FILE_KIB=4   what is sent
#     BENCH_UI_LOGS=<build dir>/bench-ui        probe log, frame records, screenshots (kept)
#     BENCH_UI_REDRAW=0                         record the frames the window draws by itself
#                                               (then only the timer lateness compares)
#     BENCH_UI_PERF=<file>                      also `perf record` the application (call graphs)
#                                               from the click on Accept to the end of the receive
# Needs root (network namespaces), xvfb-run, dbus-daemon, xdotool and the targets `tembrix-test` and
# `tembrix_fake_portal`. Takes about a minute; everything it starts is stopped on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
count=${BENCH_UI_FILES:-1000}
kib=${BENCH_UI_FILE_KIB:-4}
redraw=redraw
[ "${BENCH_UI_REDRAW:-1}" = 0 ] && redraw=
. "$root/tests/harness/build.sh"
build_init "$build"
display_bin=$build_app
display_portal=$build/src/ui/tembrix_fake_portal
display_logs=${BENCH_UI_LOGS:-$build/bench-ui}
[ -x "$display_bin" ] || { echo "no $display_bin: build the 'tembrix-test' target first" >&2; exit 2; }
. "$root/tests/harness/hosts.sh"
. "$root/tests/harness/display.sh"
display_init
frames=$display_logs/frames.txt
rm -f "$frames"
# host_run passes the caller's environment on: the application's probe finds its frame file.
export TEMBRIX_UI_PROBE_FRAMES=$frames

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

echo "=== the application starts; receive tab"
host_start a Receiver 10.231.9.1/24
host_wait_home a
host_click a PageTab Receive
host_wait a Grouping "This device: Receiver" 20
host_item_steady a Grouping "This device: Receiver" || die "a: the receive tab does not come to rest"

# The application itself among the namespace's processes (xvfb-run and timeout sit above it;
# no sender runs yet).
app_pid=
for pid in $(hosts_app_pids a); do
  app_pid=$pid
  break
done
[ -n "$app_pid" ] || die "a: the application's process is not found"
# "VmRSS VmHWM" in MiB.
memory() { awk '/^VmRSS/ { r = $2 } /^VmHWM/ { h = $2 } END { printf "%.1f %.1f", r / 1024, h / 1024 }' "/proc/$app_pid/status"; }
# Start-up's short-lived allocations are returned and its timers have run before memory is read.
settle() { sleep "${1:-2}"; }

settle 3
read -r rss_empty hwm_empty <<<"$(memory)"
host_command a "shot receive-empty"

echo "=== $count files of $kib KiB; the sender's identity"
payload=$hosts_work/payload
mkdir -p "$payload"
python3 - "$payload" "$count" "$kib" <<'PY'
import os, sys
folder, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(kib * 1024))
PY
sender_home=$hosts_work/sender
mkdir -p "$sender_home/.config/Tembrix" "$sender_home/.local/share" "$sender_home/.cache" "$sender_home/run"
chmod 700 "$sender_home/run" "$sender_home/.config/Tembrix"
printf '[General]\ntb_alias=Sender\n' >"$sender_home/.config/Tembrix/Tembrix.conf"
chmod 600 "$sender_home/.config/Tembrix/Tembrix.conf"
sender() { # SECONDS ARGUMENTS...: one run of the command-line sender, bounded
  local limit=$1
  shift
  host_run a env HOME="$sender_home" XDG_CONFIG_HOME="$sender_home/.config" XDG_DATA_HOME="$sender_home/.local/share" \
    XDG_CACHE_HOME="$sender_home/.cache" XDG_RUNTIME_DIR="$sender_home/run" timeout "$limit" "$display_bin" send "$@"
}
# The first run makes the identity (an RSA key): not part of what is measured. Port 9 is
# closed, so it fails at once.
sender 60 127.0.0.1:9 --text warm-up >/dev/null 2>&1 || true
grep -q tb_security_context "$sender_home/.config/Tembrix/Tembrix.conf" || die "the sender made no identity"

echo "=== the proposal: the prompt"
sender 180 127.0.0.1 "$payload"/* >"$display_logs/sender.out" 2>"$display_logs/sender.err" &
sender_pid=$!
hosts_pids+=("$sender_pid")
host_wait a Button Accept 60
host_item_steady a Button Accept || die "a: the prompt does not come to rest"
settle
read -r rss_prompt hwm_prompt <<<"$(memory)"
host_command a "shot prompt"
read -r x y w h _ <<<"$(host_item a Button Accept)"

echo "=== accept; $count files arrive"
host_command a "frames start $redraw"
perf_pid=
if [ -n "${BENCH_UI_PERF:-}" ]; then
  perf record -q -F 499 --call-graph dwarf,32768 -p "$app_pid" -o "$BENCH_UI_PERF" >/dev/null 2>&1 &
  perf_pid=$!
  hosts_pids+=("$perf_pid")
  sleep 0.5 # attached
fi
started=$(now)
host_run a xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
for _ in $(seq 1800); do
  kill -0 "$sender_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$sender_pid" 2>/dev/null && die "the sender has not finished within 180 s"
transfer_s=$(since "$started")
status=0
wait "$sender_pid" || status=$?
[ $status = 0 ] || { cat "$display_logs/sender.err" >&2; die "the sender ended with status $status"; }
# What the window does once the last file is in (the list's final state, the history entry)
# belongs to the receive too.
sleep 1
host_command a "frames stop receive"
if [ -n "$perf_pid" ]; then
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
fi
window_s=$(since "$started")
received=$(find "${host_dir[a]}/Downloads" -type f | wc -l)
[ "$received" = "$count" ] || die "a: $received files received, expected $count"

settle
read -r rss_listed hwm_listed <<<"$(memory)"
host_command a "shot receive-listed"

echo "=== idle reference: the same tab, as long as the receive (${window_s} s)"
host_command a "frames start $redraw"
sleep "$window_s"
host_command a "frames stop idle"
host_stop a

# The value of KEY in the record labelled LABEL.
figure() { awk -v l="$1" -v k="$2" '$1 == "frames" && $2 == l { for (i = 3; i <= NF; i++) { split($i, p, "="); if (p[1] == k) print p[2] } }' "$frames"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
row() {
  printf '%-22s %7s %9s %8s %10s %14s %11s %8s %12s\n' "$1" "$(figure "$2" frames)" "$(figure "$2" worst_ms)" \
    "$(figure "$2" p99_ms)" "$(figure "$2" median_ms)" "$(figure "$2" late_worst_ms)" "$(figure "$2" late_over_50)" \
    "$(figure "$2" seconds)" "$(figure "$2" render_only)"
}
echo
echo "sent $count files of $kib KiB in $transfer_s s (click on Accept to the sender's exit)"
echo
printf '%-22s %7s %9s %8s %10s %14s %11s %8s %12s\n' "" frames "worst ms" "p99 ms" "median ms" "timer late ms" "ticks>50ms" seconds \
  "render-only"
row "idle (receive tab)" idle
row "receive $count files" receive
printf '%-22s %7s %9s %8s %10s %14s\n' "ratio receive / idle" "" "$(ratio "$(figure receive worst_ms)" "$(figure idle worst_ms)")" \
  "$(ratio "$(figure receive p99_ms)" "$(figure idle p99_ms)")" "$(ratio "$(figure receive median_ms)" "$(figure idle median_ms)")" \
  "$(ratio "$(figure receive late_worst_ms)" "$(figure idle late_worst_ms)")"
if grep -q '^stall receive ' "$frames"; then
  # Recording began a moment before the click.
  click_ms=$(awk -v s="$started" -v e="$(figure receive start_epoch_ms)" 'BEGIN { printf "%.0f", s * 1000 - e }')
  echo "stalls past 50 ms during the receive (frame: interval between frames, tick: timer lateness):"
  awk -v c="$click_ms" '$1 == "stall" && $2 == "receive" { split($4, a, "="); split($5, m, "=");
      printf "%10.0f %-5s %8.1f ms\n", a[2] - c, $3, m[2] }' "$frames" | sort -n | head -24 |
    awk 'NR == 1 { print "  ms after the click  what   how long" } { print "  " $0 }'
fi
echo
mem_row() { # label rss hwm
  printf '%-30s %9s %9s %10s %8s\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$rss_empty" 'BEGIN { printf "%+.1f", a - b }')" \
    "$(ratio "$2" "$rss_empty")"
}
printf '%-30s %9s %9s %10s %8s\n' "memory, MiB" VmRSS VmHWM "RSS delta" "ratio"
mem_row "receive tab, empty" "$rss_empty" "$hwm_empty"
mem_row "prompt, $count-file proposal" "$rss_prompt" "$hwm_prompt"
mem_row "receive tab, $count listed" "$rss_listed" "$hwm_listed"
echo
echo "frame records: $frames; screenshots: $display_logs/flow-a-*.png"
