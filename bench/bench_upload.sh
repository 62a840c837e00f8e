#!/usr/bin/env bash
# Receiving speed and memory: a 1 GiB upload with curl into the real receive service over HTTP
# and HTTPS, against cp of the same file to the same disk; then 1,000 files of 4 KiB against cp
# of the same folder. Prints seconds, MiB/s, the receiver's peak memory and the ratios.
# Runs inside its own network namespace (loopback only).
#
#   bench/bench_upload.sh [build-dir]      (BENCH_SIZE_MIB=1024 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
. "$root/tests/harness/certs.sh"
hosts_sandbox "$0" "$@"
build_bench_init "${1:-}"
size_mib=${BENCH_SIZE_MIB:-1024}
build_targets bench_receiver
receiver=$build_dir/bench/bench_receiver

work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
port=41317

# A client identity for HTTPS; its fingerprint is the trusted sender's.
certs_make "$work" client
fp=$(certs_fingerprint "$work/client.crt")

echo "Preparing a ${size_mib} MiB file and 1000 files of 4 KiB in $work"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/big.bin"
mkdir -p "$work/small"
for i in $(seq 1000); do head -c 4096 /dev/urandom >"$work/small/f$i.bin"; done
sync

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

start_receiver() { # $1: http|https
  rm -rf "$work/r"
  local flag=""
  [ "$1" = https ] && flag=--https
  "$receiver" --dir "$work/r" --trust "$fp" --port "$port" $flag >"$work/receiver.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q '^port' "$work/receiver.out" && return; sleep 0.05; done
  cat "$work/receiver.out" >&2; exit 1
}
stop_receiver() {
  peak=$(awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
}

proposal_py='import json, sys
files = {}
for line in sys.stdin:
    name, size = line.split()
    files[name] = {"id": name, "fileName": name, "size": int(size), "fileType": "application/octet-stream"}
info = {"alias": "Bench", "version": "2.1", "fingerprint": sys.argv[1], "port": 53317,
        "deviceType": "desktop", "protocol": "http", "download": False}
print(json.dumps({"info": info, "files": files}))
'
# Proposes the given files (name size pairs on stdin) and prints "fileId token" lines.
prepare() { # $1: scheme
  python3 -c "$proposal_py" "$fp" >"$work/proposal.json"
  curl -sf $curl_tls -X POST "$1://127.0.0.1:$port/api/tembrix/v2/prepare-upload" \
    -H 'Content-Type: application/json' --data-binary @"$work/proposal.json" |
    python3 -c 'import json,sys; d=json.load(sys.stdin); [print(k, v, d["sessionId"]) for k, v in d["files"].items()]'
}

declare -A result
for scheme in http https; do
  curl_tls=""
  [ "$scheme" = https ] && curl_tls="-k --cert $work/client.crt --key $work/client.key"
  start_receiver "$scheme"
  read -r id token sid < <(echo "big.bin $((size_mib * 1024 * 1024))" | prepare "$scheme")
  t0=$(now)
  # -T streams the file from disk; --data-binary would read it whole into memory first.
  curl -sf $curl_tls -X POST -H 'Content-Type: application/octet-stream' -T "$work/big.bin" \
    "$scheme://127.0.0.1:$port/api/tembrix/v2/upload?sessionId=$sid&fileId=$id&token=$token" >/dev/null
  t1=$(now)
  stop_receiver
  cmp -s "$work/big.bin" "$work/r/downloads/Tembrix/other/big.bin" || { echo "received file differs" >&2; exit 1; }
  result[$scheme]=$(secs "$t0" "$t1"); result[${scheme}_peak]=$peak
done

rm -f "$work/copy.bin"; sync
t0=$(now); cp "$work/big.bin" "$work/copy.bin"; t1=$(now)
cp_big=$(secs "$t0" "$t1")

# 1000 small files over one keep-alive connection per curl run.
curl_tls=""
start_receiver http
(cd "$work/small" && for f in *; do echo "$f 4096"; done) | prepare http >"$work/tokens"
: >"$work/curl.cfg"
first=1
while read -r id token sid; do
  [ $first = 1 ] || echo "next" >>"$work/curl.cfg"
  first=0
  printf 'url = "http://127.0.0.1:%s/api/tembrix/v2/upload?sessionId=%s&fileId=%s&token=%s"\nrequest = POST\ndata-binary = "@%s/small/%s"\nsilent\nfail\noutput = /dev/null\n' \
    "$port" "$sid" "$id" "$token" "$work" "$id" >>"$work/curl.cfg"
done <"$work/tokens"
t0=$(now); curl -K "$work/curl.cfg"; t1=$(now)
stop_receiver
small=$(secs "$t0" "$t1"); small_peak=$peak
[ "$(find "$work/r/downloads/Tembrix" -type f | wc -l)" = 1000 ] || { echo "not all small files arrived" >&2; exit 1; }
rm -rf "$work/small-copy"; sync
t0=$(now); cp -r "$work/small" "$work/small-copy"; t1=$(now)
cp_small=$(secs "$t0" "$t1")

mibs() { awk -v s="$1" -v m="$size_mib" 'BEGIN { printf "%.0f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
printf '%-28s %8s s %7s MiB/s  peak %6s MiB\n' "upload ${size_mib} MiB HTTP" "${result[http]}" "$(mibs "${result[http]}")" "${result[http_peak]}"
printf '%-28s %8s s %7s MiB/s  peak %6s MiB\n' "upload ${size_mib} MiB HTTPS" "${result[https]}" "$(mibs "${result[https]}")" "${result[https_peak]}"
printf '%-28s %8s s %7s MiB/s\n' "cp ${size_mib} MiB (reference)" "$cp_big" "$(mibs "$cp_big")"
printf '%-28s %8s s                 peak %6s MiB\n' "1000 x 4 KiB over HTTP" "$small" "$small_peak"
printf '%-28s %8s s\n' "cp -r 1000 x 4 KiB" "$cp_small"
echo
echo "time ratio HTTP / cp:        $(ratio "${result[http]}" "$cp_big")"
echo "time ratio HTTPS / cp:       $(ratio "${result[https]}" "$cp_big")"
echo "time ratio 1000 files / cp:  $(ratio "$small" "$cp_small")"
