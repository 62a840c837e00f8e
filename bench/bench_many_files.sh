#!/usr/bin/env bash
# Memory and time with many small files: `tembrix send` of COUNT files of 1 KiB to
# `tembrix receive --yes`, for each COUNT (1,000 and 10,000 by default). Prints both processes'
# peak resident memory (the sender's from /usr/bin/time, the receiver's VmHWM), each against its
# reference in the same run: the same process sending or receiving one text message (the idle
# peak). Also the time per file, the memory per file between the smallest and largest COUNT
# (flat memory: close to the size of a file's record, far below its bytes), and, as a
# reference for the time, `cp -r` of the same folder and curl uploading the same files, one
# request each over one connection, to a tiny server on loopback that discards them.
# Runs in a network namespace of its own (loopback only).
#
#   bench/bench_many_files.sh [build dir (default: build)]
#     BENCH_COUNTS="1000 10000"  BENCH_DIR=/var/tmp
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
hosts_sandbox "$0" "$@"
build_init "${1:-}"
counts=${BENCH_COUNTS:-1000 10000}
bin=$build_app
[ -x "$bin" ] || { echo "no $bin: build the 'tembrix-test' target first" >&2; exit 2; }
for tool in curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ "$(ip -o link show | grep -cv ': lo:')" = 0 ] || { echo "not in a loopback-only namespace" >&2; exit 1; }

work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
port=53317
sink_port=41331

home() { # $1: name, rest: preferences
  local h=$work/$1
  shift
  rm -rf "$h"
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
wait_port() { # PORT PID
  for _ in $(seq 200); do
    kill -0 "$2" 2>/dev/null || return 1
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
hwm() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }
now_us() { echo "${EPOCHREALTIME/./}"; }

start_receiver() {
  rm -rf "$work/recv/Downloads/Tembrix"
  # env execs the binary: $! is the receiver itself (its VmHWM, its CPU time).
  env $(env_of recv) "$bin" receive --yes </dev/null >"$work/recv.out" 2>"$work/recv.err" &
  receiver=$!
  pids+=("$receiver")
  wait_port $port "$receiver" || { cat "$work/recv.err" >&2; exit 1; }
}
stop_receiver() { # sets receiver_peak (KiB) and receiver_cpu (s)
  receiver_peak=$(hwm "$receiver")
  receiver_cpu=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$receiver/stat")
  kill -INT "$receiver"
  wait "$receiver" 2>/dev/null || true
}
send() { # ARGS...: sets sender_peak (KiB), sender_cpu (s) and elapsed_us
  local t0
  t0=$(now_us)
  env $(env_of send) timeout 900 /usr/bin/time -f "%M %U %S" -o "$work/send.rss" "$bin" send 127.0.0.1 "$@" </dev/null \
    >"$work/send.out" 2>"$work/send.err" || { tail -5 "$work/send.out" "$work/send.err" >&2; exit 1; }
  elapsed_us=$(($(now_us) - t0))
  read -r sender_peak user system <"$work/send.rss"
  sender_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}

home recv tb_alias=ManyReceiver tb_https=false
home send tb_alias=ManySender
# Identities first: the sender's first run makes its key.
start_receiver
send --text warm-up
send --text idle
send_idle=$sender_peak
stop_receiver
recv_idle=$receiver_peak

# A sink for curl: answers every request 200 and discards the body (keep-alive).
cat >"$work/sink.py" <<'PY'
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        n = int(self.headers.get("Content-Length", 0))
        while n > 0:
            n -= len(self.rfile.read(min(n, 65536)))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *a):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY
python3 "$work/sink.py" $sink_port &
sink=$!
pids+=("$sink")
wait_port $sink_port "$sink" || { echo "the sink did not start" >&2; exit 1; }

declare -A r
for n in $counts; do
  dir=$work/files-$n
  python3 - "$dir" "$n" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for i in range(count):
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(1024))
PY
  sync
  start_receiver
  send "$dir"/*
  r[send_$n]=$sender_peak
  r[time_$n]=$elapsed_us
  r[send_cpu_$n]=$sender_cpu
  stop_receiver
  r[recv_$n]=$receiver_peak
  r[recv_cpu_$n]=$receiver_cpu
  got=$(find "$work/recv/Downloads/Tembrix" -type f | wc -l)
  [ "$got" = "$n" ] || { echo "$got of $n files received" >&2; exit 1; }
  rm -rf "$work/recv/Downloads/Tembrix"

  t0=$(now_us)
  cp -r "$dir" "$work/copy"
  sync
  r[cp_$n]=$(($(now_us) - t0))
  rm -rf "$work/copy"

  # curl: one upload request per file, all over one connection (a config file of transfers
  # joined by "next": curl reuses the connection across them).
  first=1
  for f in "$dir"/*; do
    [ $first = 1 ] || echo next
    first=0
    printf 'silent\noutput = "/dev/null"\ndata-binary = "@%s"\nurl = "http://127.0.0.1:%s/upload"\n' "$f" "$sink_port"
  done >"$work/curl.conf"
  t0=$(now_us)
  curl --config "$work/curl.conf"
  r[curl_$n]=$(($(now_us) - t0))
  rm -rf "$dir"
done

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
per_file() { awk -v us="$1" -v n="$2" 'BEGIN { printf "%.2f", us / n / 1000 }'; }

echo "peak resident memory, MiB             sender  (ratio to idle)   receiver  (ratio to idle)"
printf '  one text message (idle reference)  %7s                     %7s\n' "$(mib "$send_idle")" "$(mib "$recv_idle")"
for n in $counts; do
  printf '  %6d files of 1 KiB               %7s  (%5s)            %7s  (%5s)\n' "$n" "$(mib "${r[send_$n]}")" \
    "$(ratio "${r[send_$n]}" "$send_idle")" "$(mib "${r[recv_$n]}")" "$(ratio "${r[recv_$n]}" "$recv_idle")"
done
read -r lo hi <<<"$(tr ' ' '\n' <<<"$counts" | sort -n | sed -n '1p;$p' | tr '\n' ' ')"
if [ "$lo" != "$hi" ]; then
  printf '  per extra file, %s to %s files:    sender %s KiB, receiver %s KiB\n' "$lo" "$hi" \
    "$(awk -v a="${r[send_$hi]}" -v b="${r[send_$lo]}" -v n=$((hi - lo)) 'BEGIN { printf "%.2f", (a - b) / n }')" \
    "$(awk -v a="${r[recv_$hi]}" -v b="${r[recv_$lo]}" -v n=$((hi - lo)) 'BEGIN { printf "%.2f", (a - b) / n }')"
fi
echo
echo "time per file, ms                     tembrix    cp -r   curl to a sink   ratio tembrix/cp  tembrix/curl"
for n in $counts; do
  printf '  %6d files (%6.1f s in all)      %7s  %7s          %7s           %7s       %7s\n' "$n" \
    "$(awk -v us="${r[time_$n]}" 'BEGIN { print us / 1e6 }')" "$(per_file "${r[time_$n]}" "$n")" \
    "$(per_file "${r[cp_$n]}" "$n")" "$(per_file "${r[curl_$n]}" "$n")" "$(ratio "${r[time_$n]}" "${r[cp_$n]}")" \
    "$(ratio "${r[time_$n]}" "${r[curl_$n]}")"
done
echo
echo "CPU time, s                         sender  receiver   (per file, ms: sender  receiver)"
for n in $counts; do
  printf '  %6d files                       %7s  %7s                    %7s  %7s\n' "$n" "${r[send_cpu_$n]}" \
    "${r[recv_cpu_$n]}" "$(awk -v s="${r[send_cpu_$n]}" -v n="$n" 'BEGIN { printf "%.3f", s * 1000 / n }')" \
    "$(awk -v s="${r[recv_cpu_$n]}" -v n="$n" 'BEGIN { printf "%.3f", s * 1000 / n }')"
done
