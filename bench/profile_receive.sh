#!/usr/bin/env bash
# Where the receiver's time goes during one upload: the same curl upload as bench_receive.sh
# into the real receive service, watched one of three ways:
#   events  the main thread's time per kind of event (socket activity, queued calls and
#           coroutine resumptions, timers) and the longest single one
#   perf    CPU samples with call stacks (perf, cpu-clock), summed into cost groups: copies,
#           page faults of fresh buffers, allocation, TLS, socket and file system calls
#   strace  how many socket reads and file writes, and how large
# Prints the elapsed time, the receiver's CPU time and peak memory, and the breakdown.
# Runs inside its own network namespace (loopback only).
#
#   bench/profile_receive.sh http|https events|perf|strace [build-dir]
#   (BENCH_SIZE_MIB=256, BENCH_DIR=/var/tmp; BENCH_RECEIVER_ENV adds environment settings for
#    the receiver only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
. "$root/tests/harness/certs.sh"
hosts_sandbox "$0" "$@"
scheme=${1:?http or https}
mode=${2:?events, perf or strace}
build_bench_init "${3:-}"
size_mib=${BENCH_SIZE_MIB:-256}
size=$((size_mib * 1024 * 1024))
build_targets bench_receiver
receiver=$build_dir/bench/bench_receiver
command -v "$mode" >/dev/null || [ "$mode" = events ] || { echo "missing $mode" >&2; exit 1; }

work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
pid="" watcher=""
cleanup() {
  [ -n "$watcher" ] && kill -INT "$watcher" 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
port=41319

certs_make "$work" client
fp=$(certs_fingerprint "$work/client.crt")
head -c "$size" /dev/urandom >"$work/big.bin"

flag=() tls=() extra=()
[ "$scheme" = https ] && flag=(--https) && tls=(-k --cert "$work/client.crt" --key "$work/client.key")
[ "$mode" = events ] && extra=(--event-times)
env ${BENCH_RECEIVER_ENV:-} "$receiver" --dir "$work/r" --trust "$fp" --port "$port" "${flag[@]}" "${extra[@]}" \
  >"$work/receiver.out" 2>"$work/receiver.err" &
pid=$!
for _ in $(seq 200); do grep -q '^port' "$work/receiver.out" && break; sleep 0.05; done
grep -q '^port' "$work/receiver.out" || { cat "$work/receiver.err" >&2; exit 1; }

python3 - "$fp" "$size" >"$work/proposal.json" <<'EOF'
import json, sys
info = {"alias": "Bench", "version": "2.1", "fingerprint": sys.argv[1], "port": 53317,
        "deviceType": "desktop", "protocol": "http", "download": False}
files = {"big.bin": {"id": "big.bin", "fileName": "big.bin", "size": int(sys.argv[2]),
                     "fileType": "application/octet-stream"}}
print(json.dumps({"info": info, "files": files}))
EOF
read -r id token sid < <(curl -sf "${tls[@]}" -X POST "$scheme://127.0.0.1:$port/api/tembrix/v2/prepare-upload" \
  -H 'Content-Type: application/json' --data-binary @"$work/proposal.json" |
  python3 -c 'import json,sys; d=json.load(sys.stdin); [print(k, v, d["sessionId"]) for k, v in d["files"].items()]')

case $mode in
perf)
  perf record -q -e cpu-clock -F 999 --call-graph dwarf,16384 -p "$pid" -o "$work/perf.data" 2>"$work/watch.err" &
  watcher=$!
  ;;
strace)
  strace -f -y -e trace=read,write -p "$pid" -o "$work/strace.txt" 2>"$work/watch.err" &
  watcher=$!
  ;;
esac
sleep 1 # the watcher attaches
hz=$(getconf CLK_TCK)
cpu_of() { awk -v hz="$hz" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }
sync
cpu0=$(cpu_of "$pid") t0=$(date +%s.%N)
curl -sf "${tls[@]}" -X POST -H 'Content-Type: application/octet-stream' -T "$work/big.bin" \
  "$scheme://127.0.0.1:$port/api/tembrix/v2/upload?sessionId=$sid&fileId=$id&token=$token" >/dev/null
sync
t1=$(date +%s.%N) cpu1=$(cpu_of "$pid")
peak=$(awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")
if [ -n "$watcher" ]; then
  kill -INT "$watcher"; wait "$watcher" 2>/dev/null || true; watcher=""
fi
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

awk -v a="$t0" -v b="$t1" -v c0="$cpu0" -v c1="$cpu1" -v m="$size_mib" -v p="$peak" -v s="$scheme" 'BEGIN {
  printf "%s %d MiB: %.3f s, %.0f MiB/s, receiver cpu %.2f s, peak %s MiB\n", s, m, b - a, m / (b - a), c1 - c0, p }'
grep -E '^(max-lateness|ticks)' "$work/receiver.out"
grep '^stall' "$work/receiver.err" | head -5 || true

case $mode in
events)
  sed -n '/^event-times/,$p' "$work/receiver.out"
  ;;
perf)
  # Each sample goes to the first group with a mark in its call stack; some groups look only
  # at the innermost frames, since every stack passes through the event loop and most through
  # a socket notification.
  perf script -i "$work/perf.data" -F ip,sym,dso 2>/dev/null | python3 -c '
import collections, re, sys
groups = [
    ("page faults on fresh buffers (allocation churn)", ["exc_page_fault"], None),
    ("file write(2): copy into the page cache", ["ksys_write"], None),
    ("socket read(2): copy out of the socket", ["tcp_recvmsg", "sock_read_iter"], None),
    ("TLS: copies through the memory BIO", ["BIO_write", "BIO_read", "BUF_MEM_grow"], None),
    ("malloc/free", ["malloc", "_int_free", "sysmalloc", "systrim", "munmap", "cfree"], 2),
    ("TLS: decryption and record handling", ["libcrypto", "libssl"], 1),
    ("Qt buffer copies (QIODevice::read, QRingBuffer)", ["QRingBuffer", "QIODevicePrivate::read"], None),
    ("QByteArray copies and resizes", ["QByteArray::"], 3),
    ("progress updates", ["ProgressService"], None),
    ("event loop and poll", ["poll", "g_main", "glib", "QEventDispatcher", "QTimerInfo"], 1),
]
samples, stack = [], []
for line in sys.stdin:
    if line.strip():
        stack.append(line.strip())
    elif stack:
        samples.append(stack); stack = []
if stack:
    samples.append(stack)
count = collections.Counter()
for frames in samples:
    name = None
    for group, marks, depth in groups:
        text = " ".join(frames[:depth])
        if any(m in text for m in marks):
            name = group
            break
    if name is None:
        leaf = re.sub(r"^[0-9a-f]+ ", "", frames[0]) if frames else "?"
        name = "other: " + leaf.split(" (")[0]
    count[name] += 1
total = max(1, len(samples))
print(f"{len(samples)} samples")
for name, n in count.most_common(14):
    print(f"{100 * n / total:6.1f}%  {name}")
'
  ;;
strace)
  python3 - "$work/strace.txt" <<'EOF'
import collections, re, sys
sizes = collections.defaultdict(list)
for line in open(sys.argv[1]):
    m = re.search(r"(read|write)\(\d+<([^>]*)>.*= (-?\d+)", line)
    if not m:
        continue
    call, target, result = m.group(1), m.group(2), int(m.group(3))
    kind = "socket" if target.startswith(("TCP", "socket")) else "file" if target.startswith("/") else "other"
    if kind != "other":
        sizes[(call, kind)].append(result)
for (call, kind), values in sorted(sizes.items()):
    done = sorted(v for v in values if v > 0)
    if not done:
        continue
    print(f"{call:5} {kind:6} calls {len(values):7}  {sum(done) / 2**20:8.1f} MiB  "
          f"median {done[len(done) // 2] / 1024:7.1f} KiB  max {done[-1] / 1024:7.1f} KiB  "
          f"nothing/failed {len(values) - len(done)}")
EOF
  ;;
esac
