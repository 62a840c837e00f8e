#!/usr/bin/env bash
# Start-up of the command-line sender: from the exec of `tembrix send` to the first byte of its
# proposal (the request line of prepare-upload) written to the socket, against curl's exec to
# the first byte of its request to the same receiver. Both run under the same strace (seccomp
# filter, so only the traced calls stop), which stamps the exec and every write; the trace of
# the sender also says where its time goes: dynamic loading (the last shared library opened
# before the preferences), the preferences read, the first connection to the receiver (the
# information request that finds out HTTP or HTTPS), and the proposal. Prints medians of RUNS
# and, without strace, the whole run of each (exec to exit) to show what tracing adds.
# A text message is sent each time: the proposal is what is timed, not the bytes.
# Runs in a network namespace of its own (loopback only) with `tembrix receive --yes`.
#
#   bench/bench_send_startup.sh [build dir (default: build)] [runs (default: 10)]
#     BENCH_KEEP=DIR   keep the traces there
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
hosts_sandbox "$0" "$@"
build_init "${1:-}"
runs=${2:-10}
bin=$build_app
[ -x "$bin" ] || { echo "no $bin: build the 'tembrix-test' target first" >&2; exit 2; }
for tool in strace curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
# Nothing here may leave the namespace's loopback.
[ "$(ip -o link show | grep -cv ': lo:')" = 0 ] || { echo "not in a loopback-only namespace" >&2; exit 1; }

work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
receiver=
cleanup() {
  [ -z "$receiver" ] || { kill -INT "$receiver" 2>/dev/null || true; wait "$receiver" 2>/dev/null || true; }
  if [ -n "${BENCH_KEEP:-}" ]; then mkdir -p "$BENCH_KEEP" && cp "$work"/*.trace "$BENCH_KEEP"/ 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
port=53317

home() { # $1: name, rest: preferences
  local h=$work/$1
  shift
  mkdir -p "$h/.config/Tembrix" "$h/Downloads" "$h/run"
  chmod 700 "$h/.config/Tembrix" "$h/run"
  { echo "[General]"; local p; for p in "$@"; do echo "$p"; done; } >"$h/.config/Tembrix/Tembrix.conf"
  chmod 600 "$h/.config/Tembrix/Tembrix.conf"
}
env_of() {
  local h=$work/$1
  echo HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" XDG_CACHE_HOME="$h/.cache" \
    XDG_RUNTIME_DIR="$h/run"
}
home recv tb_alias=StartupReceiver tb_https=false
home send tb_alias=StartupSender

env $(env_of recv) timeout 600 "$bin" receive --yes </dev/null >"$work/recv.out" 2>"$work/recv.err" &
receiver=$!
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$receiver" 2>/dev/null || { cat "$work/recv.err" >&2; exit 1; }
  sleep 0.05
done

send() { env $(env_of send) timeout 60 "$bin" send 127.0.0.1 --text "$1" </dev/null >"$work/send.out" 2>"$work/send.err"; }
ask() { curl -s -o /dev/null --max-time 10 "http://127.0.0.1:$port/api/tembrix/v2/info"; }
# The first run makes the sender's identity (an RSA key) and warms the file cache.
send warm-up || { cat "$work/send.err" >&2; exit 1; }
send warm-up-2
ask

traced() { # TRACE CMD...
  local out=$1
  shift
  strace --seccomp-bpf -f -ttt -s 96 -e trace=execve,openat,connect,write,sendto,sendmsg,writev -o "$out" "$@"
}

# Seconds (to the millisecond) from the exec of PROGRAM to the first line matching PATTERN;
# "-" when there is none.
since_exec() { # TRACE PROGRAM PATTERN
  awk -v prog="$2" -v pat="$3" '
    !t0 && $3 ~ /^execve[(]/ && index($3, "/" prog "\"") { t0 = $2 }
    t0 && $0 ~ pat { printf "%.1f\n", ($2 - t0) * 1000; found = 1; exit }
    END { if (!found) print "-" }' "$1"
}
# The last shared library opened before the preferences: where dynamic loading ends.
libs_done() {
  awk -v prog="$2" '
    !t0 && $3 ~ /^execve[(]/ && index($3, "/" prog "\"") { t0 = $2 }
    t0 && /openat[(].*Tembrix[.]conf/ { exit }
    t0 && /openat[(].*[.]so[."]/ && !/ENOENT/ { last = $2 }
    END { if (last) printf "%.1f\n", (last - t0) * 1000; else print "-" }' "$1"
}
libs_count() { grep -c 'openat(.*\.so[."].*= [0-9]' "$1" || true; }

name=$(basename "$bin")
: >"$work/send.txt"
: >"$work/curl.txt"
: >"$work/whole.txt"
for i in $(seq "$runs"); do
  t=$work/send-$i.trace
  traced "$t" env $(env_of send) timeout 60 "$bin" send 127.0.0.1 --text "start-up $i" </dev/null \
    >"$work/send.out" 2>"$work/send.err" || { cat "$work/send.err" >&2; exit 1; }
  echo "$(libs_done "$t" "$name") $(since_exec "$t" "$name" 'openat[(].*Tembrix[.]conf') \
$(since_exec "$t" "$name" "connect[(].*htons[(]$port[)]") $(since_exec "$t" "$name" 'GET /api/tembrix/v2/info') \
$(since_exec "$t" "$name" 'POST /api/tembrix/v2/prepare-upload') $(libs_count "$t")" >>"$work/send.txt"
  c=$work/curl-$i.trace
  traced "$c" curl -s -o /dev/null --max-time 10 "http://127.0.0.1:$port/api/tembrix/v2/info"
  echo "$(libs_done "$c" curl) $(since_exec "$c" curl 'GET /api/tembrix/v2/info') $(libs_count "$c")" >>"$work/curl.txt"
  # The same two without strace: exec to exit.
  a=${EPOCHREALTIME/./}
  send "whole $i"
  b=${EPOCHREALTIME/./}
  ask
  c2=${EPOCHREALTIME/./}
  echo "$(((b - a) / 1000)) $(((c2 - b) / 1000))" >>"$work/whole.txt"
done
grep -q "start-up $runs" <(cat "$work"/recv/Downloads/Tembrix/*/* 2>/dev/null) ||
  echo "note: the last text message is not among the received files" >&2

median() { # FILE COLUMN
  awk -v c="$2" '$c != "-" { print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    if (NR % 2) printf "%.1f", v[(NR + 1) / 2]; else printf "%.1f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() { awk -v c="$2" '$c != "-" { if (lo == "" || $c < lo) lo = $c; if ($c > hi) hi = $c } END { printf "%s–%s", lo, hi }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }

echo "command-line sender start-up, $runs runs, ms from exec (under strace)     median   range"
printf '  tembrix send: dynamic loading done (last .so)     %8s   %s\n' "$(median "$work/send.txt" 1)" "$(spread "$work/send.txt" 1)"
printf '                preferences opened                  %8s   %s\n' "$(median "$work/send.txt" 2)" "$(spread "$work/send.txt" 2)"
printf '                first connection to the receiver    %8s   %s\n' "$(median "$work/send.txt" 3)" "$(spread "$work/send.txt" 3)"
printf '                information request written         %8s   %s\n' "$(median "$work/send.txt" 4)" "$(spread "$work/send.txt" 4)"
printf '                proposal written (first byte)       %8s   %s\n' "$(median "$work/send.txt" 5)" "$(spread "$work/send.txt" 5)"
printf '                shared libraries opened             %8s\n' "$(median "$work/send.txt" 6)"
printf '  curl:         dynamic loading done (last .so)     %8s   %s\n' "$(median "$work/curl.txt" 1)" "$(spread "$work/curl.txt" 1)"
printf '                request written (first byte)        %8s   %s\n' "$(median "$work/curl.txt" 2)" "$(spread "$work/curl.txt" 2)"
printf '                shared libraries opened             %8s\n' "$(median "$work/curl.txt" 3)"
printf '  ratio proposal / curl request: %s\n' "$(ratio "$(median "$work/send.txt" 5)" "$(median "$work/curl.txt" 2)")"
echo "without strace, exec to exit                        median   range"
printf '  tembrix send --text                               %8s   %s\n' "$(median "$work/whole.txt" 1)" "$(spread "$work/whole.txt" 1)"
printf '  curl                                              %8s   %s\n' "$(median "$work/whole.txt" 2)" "$(spread "$work/whole.txt" 2)"
printf '  ratio: %s\n' "$(ratio "$(median "$work/whole.txt" 1)" "$(median "$work/whole.txt" 2)")"
