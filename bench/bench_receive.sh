#!/usr/bin/env bash
# Receiving speed against a reference server: the same curl uploads the same file, streamed
# from disk, to nginx (WebDAV PUT) and to the real receive service, over HTTP and over HTTPS,
# all in one run. Every timing ends with `sync`, so both have the bytes on disk. Prints for each
# the seconds, MiB/s, and the server's peak memory and CPU time during the upload (nginx: its
# worker); the time and CPU ratios Tembrix / nginx; and how late the receiver's 10 ms
# main-thread timer fired at worst (the GUI thread's worst stall during the transfer).
# Runs inside its own network namespace (loopback only).
#
#   bench/bench_receive.sh [build-dir]     (BENCH_SIZE_MIB=1024, BENCH_DIR=/var/tmp by default)
#
# nginx runs with its stock body handling (client_body_buffer_size 16k on 64-bit);
# BENCH_NGINX_BODY_BUFFER=1m compares against a tuned one instead. BENCH_RECEIVER_ENV adds
# environment settings for the receiver only (e.g. GLIBC_TUNABLES=… to try allocator settings).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
. "$root/tests/harness/certs.sh"
. "$root/tests/harness/nginx.sh"
hosts_sandbox "$0" "$@"
build_bench_init "${1:-}"
size_mib=${BENCH_SIZE_MIB:-1024}
size=$((size_mib * 1024 * 1024))
build_targets bench_receiver
receiver=$build_dir/bench/bench_receiver

work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
port=41318

# The sender's identity (ours trusts it by fingerprint; nginx asks for it and accepts any, as
# ours does) and a server identity for nginx of the same kind as ours: RSA-2048, self-signed.
certs_make "$work" client
certs_make "$work" server
fp=$(certs_fingerprint "$work/client.crt")

echo "Preparing a ${size_mib} MiB file in $work"
head -c "$size" /dev/urandom >"$work/big.bin"
sync

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
peak_of() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# CPU seconds the process has used, user and system: unlike the elapsed time, this barely moves
# with other load on the machine.
hz=$(getconf CLK_TCK)
cpu_of() { awk -v hz="$hz" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }
cpu_since() { awk -v a="$2" -v b="$(cpu_of "$1")" 'BEGIN { printf "%.2f", b - a }'; } # $1: pid, $2: earlier cpu_of
wait_port() { # $1: process that must stay alive meanwhile
  for _ in $(seq 200); do
    kill -0 "$1" 2>/dev/null || return 1
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
# Same client, same flags for both servers; -T streams the file from disk.
upload() { # $1: scheme, $2: url, rest: extra curl arguments
  local scheme=$1 url=$2
  shift 2
  local tls=()
  [ "$scheme" = https ] && tls=(-k --cert "$work/client.crt" --key "$work/client.key")
  curl -sf "${tls[@]}" "$@" -H 'Content-Type: application/octet-stream' -T "$work/big.bin" "$url" >/dev/null
}
# Times one upload up to the bytes being on disk; the previous run's file is gone and flushed first.
timed_upload() {
  sync
  t0=$(now)
  upload "$@"
  sync
  t1=$(now)
  elapsed=$(secs "$t0" "$t1")
}

# --- nginx: WebDAV PUT, one worker (tests/harness/nginx.sh), with its stock body handling
# unless BENCH_NGINX_BODY_BUFFER says otherwise.
run_nginx() { # $1: scheme
  local buffer=()
  [ -z "${BENCH_NGINX_BODY_BUFFER:-}" ] || buffer=(--http "client_body_buffer_size $BENCH_NGINX_BODY_BUFFER;")
  nginx_dav "$work/nginx" "$port" "$1" "$work/server.crt" "$work/server.key" --verify-client "${buffer[@]}"
  nginx_start "$work/nginx"
  pid=$nginx_pid
  local worker
  worker=$(pgrep -P "$pid" | head -1)
  local cpu0
  cpu0=$(cpu_of "$worker")
  timed_upload "$1" "$1://127.0.0.1:$port/big.bin"
  peak=$(peak_of "$worker") cpu=$(cpu_since "$worker" "$cpu0")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  cmp -s "$work/big.bin" "$work/nginx/root/big.bin" || { echo "nginx: stored file differs" >&2; exit 1; }
  rm -rf "$work/nginx"
}

# --- Tembrix: the real receive service, the sender trusted so the proposal is accepted at once.
proposal_py='import json, sys
info = {"alias": "Bench", "version": "2.1", "fingerprint": sys.argv[1], "port": 53317,
        "deviceType": "desktop", "protocol": "http", "download": False}
files = {"big.bin": {"id": "big.bin", "fileName": "big.bin", "size": int(sys.argv[2]),
                     "fileType": "application/octet-stream"}}
print(json.dumps({"info": info, "files": files}))
'
run_tembrix() { # $1: scheme
  local flag=() tls=()
  [ "$1" = https ] && flag=(--https) && tls=(-k --cert "$work/client.crt" --key "$work/client.key")
  rm -rf "$work/r"
  env ${BENCH_RECEIVER_ENV:-} "$receiver" --dir "$work/r" --trust "$fp" --port "$port" "${flag[@]}" \
    >"$work/receiver.out" 2>"$work/receiver.err" &
  pid=$!
  for _ in $(seq 200); do grep -q '^port' "$work/receiver.out" && break; sleep 0.05; done
  grep -q '^port' "$work/receiver.out" || { cat "$work/receiver.err" >&2; exit 1; }
  python3 -c "$proposal_py" "$fp" "$size" >"$work/proposal.json"
  local id token sid
  read -r id token sid < <(curl -sf "${tls[@]}" -X POST "$1://127.0.0.1:$port/api/tembrix/v2/prepare-upload" \
    -H 'Content-Type: application/json' --data-binary @"$work/proposal.json" |
    python3 -c 'import json,sys; d=json.load(sys.stdin); [print(k, v, d["sessionId"]) for k, v in d["files"].items()]')
  local cpu0
  cpu0=$(cpu_of "$pid") # start-up makes the identity: not part of receiving
  timed_upload "$1" "$1://127.0.0.1:$port/api/tembrix/v2/upload?sessionId=$sid&fileId=$id&token=$token" -X POST
  peak=$(peak_of "$pid") cpu=$(cpu_since "$pid" "$cpu0")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  lateness=$(awk '/^max-lateness-ms/ { print $2 }' "$work/receiver.out")
  late50=$(awk '/^ticks/ { print $6 }' "$work/receiver.out")
  cmp -s "$work/big.bin" "$work/r/downloads/Tembrix/other/big.bin" || { echo "Tembrix: received file differs" >&2; exit 1; }
  rm -rf "$work/r"
}

declare -A result
for scheme in http https; do
  run_nginx "$scheme"
  result[nginx_$scheme]=$elapsed result[nginx_${scheme}_peak]=$peak result[nginx_${scheme}_cpu]=$cpu
  run_tembrix "$scheme"
  result[tembrix_$scheme]=$elapsed result[tembrix_${scheme}_peak]=$peak result[tembrix_${scheme}_cpu]=$cpu
  result[tembrix_${scheme}_late]=$lateness result[tembrix_${scheme}_late50]=$late50
done

# The disk on its own, for scale.
sync
t0=$(now); cp "$work/big.bin" "$work/copy.bin"; sync; t1=$(now)
cp_big=$(secs "$t0" "$t1")
rm -f "$work/copy.bin"

mibs() { awk -v s="$1" -v m="$size_mib" 'BEGIN { printf "%.0f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() { # $1: label, $2: key
  printf '%-26s %8s s %6s MiB/s  peak %6s MiB  cpu %6s s' "$1" "${result[$2]}" "$(mibs "${result[$2]}")" \
    "${result[$2_peak]}" "${result[$2_cpu]}"
}
echo
for scheme in http https; do
  label=$(echo "$scheme" | tr a-z A-Z)
  row "nginx ${size_mib} MiB $label" "nginx_$scheme"; echo
  row "Tembrix ${size_mib} MiB $label" "tembrix_$scheme"
  printf '  max lateness %6s ms (%s ticks > 50 ms)\n' "${result[tembrix_${scheme}_late]}" "${result[tembrix_${scheme}_late50]}"
done
printf '%-26s %8s s %6s MiB/s\n' "cp ${size_mib} MiB (disk)" "$cp_big" "$(mibs "$cp_big")"
echo
echo "time ratio Tembrix / nginx HTTP:   $(ratio "${result[tembrix_http]}" "${result[nginx_http]}")"
echo "time ratio Tembrix / nginx HTTPS:  $(ratio "${result[tembrix_https]}" "${result[nginx_https]}")"
echo "cpu ratio Tembrix / nginx HTTP:    $(ratio "${result[tembrix_http_cpu]}" "${result[nginx_http_cpu]}")"
echo "cpu ratio Tembrix / nginx HTTPS:   $(ratio "${result[tembrix_https_cpu]}" "${result[nginx_https_cpu]}")"
