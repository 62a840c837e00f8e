#!/usr/bin/env bash
# The preference store under hostile proposals. `tembrix receive` (no terminal: it declines every
# proposal, and each one goes to its history) runs with a temporary HOME in a private network
# namespace (loopback only). A client sends it BENCH_PROPOSALS proposals one after another, each
# from a made-up device with an alias as long as the server takes and BENCH_FILES files whose
# names and types are as long as it takes; every other one is dropped by its sender as soon as
# it is sent. Meanwhile curl asks GET /info again and again.
#
# Prints the store's size after the proposals (with the history's entry count and largest
# entry) against the bytes the proposals carried, and the /info latency during them against an
# idle stretch of the same receiver (median, 99th percentile, worst).
#
#   bench/bench_hostile_store.sh [build dir (default: build)]
#     BENCH_PROPOSALS=100   BENCH_FILES=10000   BENCH_IDLE_REQUESTS=200
# Needs root (unshare -n), curl and python3, and the target `tembrix-test`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
proposals=${BENCH_PROPOSALS:-100}
files=${BENCH_FILES:-10000}
idle_requests=${BENCH_IDLE_REQUESTS:-200}
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
build_init "$build"
bin=$build_app
[ -x "$bin" ] || { echo "no $bin: build the 'tembrix-test' target first" >&2; exit 2; }
for tool in curl python3 unshare; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

# Everything below runs in a network namespace of its own: the receiver starts discovery.
hosts_sandbox "$0" "$@"

work=$(mktemp -d)
home=$work/home
mkdir -p "$home"
receiver=
curl_loop=
cleanup() {
  [ -z "$curl_loop" ] || kill "$curl_loop" 2>/dev/null || true
  [ -z "$receiver" ] || kill -INT "$receiver" 2>/dev/null || true
  [ -z "$receiver" ] || wait "$receiver" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=53317
info=http://127.0.0.1:$port/api/tembrix/v2/info
store=$home/.config/Tembrix/Tembrix.conf

env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen \
  timeout 900 "$bin" receive </dev/null >"$work/receiver.out" 2>"$work/receiver.err" &
receiver=$!
for _ in $(seq 200); do
  grep -q '^Receiving as' "$work/receiver.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^Receiving as' "$work/receiver.out" || {
  cat "$work/receiver.out" "$work/receiver.err" >&2
  echo "the receiver did not start" >&2
  exit 1
}
size_before=$(stat -c %s "$store")

# Milliseconds of one GET /info per line, until the file named by $2 exists (or $1 requests).
info_latencies() {
  local count=$1 stop=$2 out=$3 n=0
  while [ "$n" -lt "$count" ] && [ ! -e "$stop" ]; do
    curl -s -o /dev/null --max-time 30 -w '%{http_code} %{time_total}\n' "$info" >>"$out" || echo "000 30" >>"$out"
    n=$((n + 1))
  done
}

# "median p99 worst (ms), failed" of a latency file.
summary() {
  local failed
  failed=$(awk '$1 != "200"' "$1" | wc -l)
  awk '{ print $2 * 1000 }' "$1" | sort -n | awk -v f="$failed" '
    { v[NR] = $1 }
    END {
      if (NR == 0) { print "no requests"; exit }
      p99 = int(NR * 0.99); if (p99 < 1) p99 = 1
      printf "%5d requests  median %7.1f ms  p99 %7.1f ms  worst %7.1f ms  failed %d\n",
        NR, v[int((NR + 1) / 2)], v[p99], v[NR], f
    }'
}

info_latencies "$idle_requests" /nonexistent "$work/idle.txt"

cat >"$work/proposals.py" <<'PY'
import json, os, socket, sys, time

host, port, count, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
path = "/api/tembrix/v2/prepare-upload"
statuses, sent = {}, 0
for n in range(count):
    alias = ("Hostile %d " % n).ljust(256, "A")
    body = {
        "info": {"alias": alias, "version": "2.1", "deviceModel": "M" * 256, "deviceType": "desktop",
                 "fingerprint": os.urandom(32).hex(), "port": 53317, "protocol": "http", "download": False},
        "files": {},
    }
    for i in range(files):
        fid = "%d-%d" % (n, i)
        body["files"][fid] = {"id": fid, "fileName": ("%05d-" % i).ljust(251, "n") + ".bin",
                              "size": 1000 + i, "fileType": "application/" + "x" * 243}
    data = json.dumps(body, separators=(",", ":")).encode()
    head = ("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
            % (path, host, len(data))).encode()
    sock = socket.create_connection((host, port), timeout=60)
    sock.sendall(head + data)
    sent += len(data)
    drop = n % 2 == 1
    if drop:
        status = "dropped"
    else:
        answer = b""
        try:
            while b"\r\n" not in answer:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                answer += chunk
            status = answer.split(b" ")[1].decode() if answer.startswith(b"HTTP/") else "none"
        except socket.timeout:
            status = "timeout"
    sock.close()
    statuses[status] = statuses.get(status, 0) + 1
print("proposals=%d bytes=%d statuses=%s" % (count, sent, ",".join("%s:%d" % kv for kv in sorted(statuses.items()))))
PY

info_latencies 1000000 "$work/attack.done" "$work/attack.txt" &
curl_loop=$!
started=$(date +%s.%N)
python3 "$work/proposals.py" 127.0.0.1 "$port" "$proposals" "$files" >"$work/proposals.out"
took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
touch "$work/attack.done"
wait "$curl_loop" || true
curl_loop=

# The receiver writes its store in the background: stop it, and it writes what is pending.
kill -INT "$receiver"
wait "$receiver" 2>/dev/null || true
receiver=
size_after=$(stat -c %s "$store")
history=$(python3 - "$root/tests/harness/prefs.py" "$store" <<'PY'
import importlib.util, json, sys
spec = importlib.util.spec_from_file_location("prefs", sys.argv[1])
prefs = importlib.util.module_from_spec(spec)
spec.loader.exec_module(prefs)
entries = json.loads(prefs.read(sys.argv[2], "tb_transfer_history") or "[]")
largest = max((len(json.dumps(e, separators=(",", ":"), ensure_ascii=False).encode()) for e in entries), default=0)
kept = sum(len(e.get("files", [])) for e in entries)
counted = sum(e.get("omittedFiles", 0) for e in entries)
print("%d entries, largest %d bytes, %d file names kept and %d more counted" % (len(entries), largest, kept, counted))
PY
)

sent=$(sed -n 's/.*bytes=\([0-9]*\).*/\1/p' "$work/proposals.out")
echo "hostile proposals: $(cat "$work/proposals.out") in $took s"
printf 'store before:  %10d bytes\n' "$size_before"
printf 'store after:   %10d bytes   (history: %s)\n' "$size_after" "$history"
awk -v a="$size_after" -v s="$sent" 'BEGIN { printf "ratio store/proposal bytes: %.5f (%.1f MB sent)\n", a / s, s / 1e6 }'
echo "GET /info, idle:              $(summary "$work/idle.txt")"
echo "GET /info, during proposals:  $(summary "$work/attack.txt")"
