#!/usr/bin/env bash
# Two real processes on two hosts, network namespaces joined by a veth pair: `tembrix receive`
# on one, `tembrix send` on the other.
#   1. HTTP and 2. HTTPS: files (large, empty, names that are not ASCII) and a text message of
#      several KiB arrive byte for byte; both histories record the transfer;
#   3. Ctrl-C while a file streams over a slow link cancels at both ends.
# Declining without a terminal, answering on one and a proposal withdrawn by Ctrl-C are tested
# in-process (tests/integration/tst_cli.cpp).
# Needs root. Usage: send_receive.sh <build dir>  (TEMBRIX_BIN overrides the test build)
set -euo pipefail
support=$(cd "$(dirname "$0")/../harness" && pwd)
. "$(dirname "$0")/../harness/build.sh"
. "$(dirname "$0")/../harness/hosts.sh"
build_init "$1"
bin=$build_app
build_need "$bin"
hosts_init
addr_a=10.213.5.1
addr_b=10.213.5.2
hosts_add a
hosts_add b
hosts_pair a b $addr_a/24 $addr_b/24
work=$hosts_work
pids=()
hosts_on_exit 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done'

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# start_receiver HOME [ARGS...]: `tembrix receive` on host A until it listens.
start_receiver() {
  local h=$1
  shift
  hosts_exec a "$h" timeout 120 "$bin" receive "$@" </dev/null >"$work/$h.out" 2>"$work/$h.err" &
  receiver=$!
  pids+=("$receiver")
  for _ in $(seq 100); do
    grep -q '^Receiving as' "$work/$h.out" 2>/dev/null && return 0
    kill -0 "$receiver" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/$h.out" "$work/$h.err" >&2
  fail "receiver $h did not start"
  return 1
}

stop_receiver() {
  kill -INT $(hosts_app_pids a) 2>/dev/null || true
  wait "$receiver" 2>/dev/null || true
}

# history HOME: the stored history as JSON lines "direction outcome peer files…", newest first.
history() {
  python3 - "$work/$1/.config/Tembrix/Tembrix.conf" "$support" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[2])
from prefs import read
text = read(sys.argv[1], "tb_transfer_history")
for e in json.loads(text) if text else []:
    print(e.get("direction"), e.get("outcome"), e.get("peerAlias"), "|".join(f["fileName"] for f in e.get("files", [])))
PY
}

expect_history() {
  local h=$1 expected=$2 got
  # sed reads to the end: head would close the pipe under the writer, failing it under pipefail.
  got=$(history "$h" | sed -n 1p)
  [ "$got" = "$expected" ] || fail "$h history: '$got', expected '$expected'"
}

# Files to send: large, empty, names with spaces and letters beyond ASCII.
src=$work/src
mkdir -p "$src"
head -c $((24 * 1024 * 1024 + 7)) /dev/urandom >"$src/big.bin"
: >"$src/empty.txt"
head -c 100000 /dev/urandom >"$src/Grüße 写真.jpg"
head -c 4096 /dev/urandom >"$src/two words.pdf"
message=$(python3 -c 'print(("Zeile mit Ümlauten — " * 300).strip())')

expect_received() {
  local h=$1 f name saved
  for f in "$src/big.bin" "$src/empty.txt" "$src/Grüße 写真.jpg" "$src/two words.pdf"; do
    name=$(basename "$f")
    saved=$(find "$work/$h/Downloads/Tembrix" -type f -name "$name" | head -1)
    if [ -z "$saved" ]; then
      fail "$h: $name was not received"
    elif ! cmp -s "$f" "$saved"; then
      fail "$h: $name differs"
    fi
    grep -qF "Saved: $saved" "$work/$h.out" || fail "$h did not print where $name went"
  done
  saved=$(find "$work/$h/Downloads/Tembrix" -type f -name message.txt | head -1)
  if [ -z "$saved" ] || [ "$(cat "$saved")" != "$message" ]; then fail "$h: the text message differs"; fi
}

for protocol in http https; do
  echo "=== $protocol: everything arrives"
  https=false
  [ $protocol = https ] && https=true
  hosts_home "recv-$protocol" tb_alias=Alpha tb_https=$https
  hosts_home "send-$protocol" tb_alias=Bravo
  start_receiver "recv-$protocol" --yes
  status=0
  hosts_exec b "send-$protocol" timeout 120 "$bin" send $addr_a "$src/big.bin" "$src/empty.txt" \
    "$src/Grüße 写真.jpg" --text "$message" "$src/two words.pdf" </dev/null \
    >"$work/send-$protocol.out" 2>"$work/send-$protocol.err" || status=$?
  cat "$work/send-$protocol.out"
  [ $status = 0 ] || { cat "$work/send-$protocol.err" >&2; fail "$protocol send exited $status"; }
  for _ in $(seq 50); do grep -q '^Received 5 files' "$work/recv-$protocol.out" && break; sleep 0.1; done
  stop_receiver
  cat "$work/recv-$protocol.out"
  grep -q "^Sent 5 items" "$work/send-$protocol.out" || fail "$protocol: no summary line"
  grep -q 'headless' "$work/recv-$protocol.err" && true
  expect_received "recv-$protocol"
  expect_history "recv-$protocol" "received completed Bravo big.bin|empty.txt|Grüße 写真.jpg|message.txt|two words.pdf"
  expect_history "send-$protocol" "sent completed Alpha big.bin|empty.txt|Grüße 写真.jpg|message.txt|two words.pdf"
done

echo "=== Ctrl-C while sending over a slow link"
hosts_run b tc qdisc add dev eth0 root tbf rate 40mbit burst 64kb latency 200ms
hosts_home recv-cancel tb_alias=Alpha
hosts_home send-cancel tb_alias=Bravo
start_receiver recv-cancel --yes
hosts_exec b send-cancel timeout 120 "$bin" send $addr_a "$src/big.bin" </dev/null \
  >"$work/send-cancel.out" 2>"$work/send-cancel.err" &
sender=$!
pids+=("$sender")
for _ in $(seq 100); do grep -q '^Accepted' "$work/send-cancel.out" 2>/dev/null && break; sleep 0.1; done
sleep 0.5
kill -INT $(hosts_app_pids b) 2>/dev/null || true
status=0
wait $sender || status=$?
for _ in $(seq 50); do grep -q 'ended before every file arrived' "$work/recv-cancel.out" && break; sleep 0.1; done
stop_receiver
cat "$work/send-cancel.out" "$work/send-cancel.err"
[ $status = 130 ] || fail "cancelled send exited $status, not 130"
grep -q 'Transfer was cancelled\.' "$work/send-cancel.err" || fail "no cancelled sentence"
expect_history send-cancel "sent cancelled Alpha big.bin"
expect_history recv-cancel "received cancelled Bravo big.bin"
saved=$(find "$work/recv-cancel/Downloads" -type f -name big.bin | head -1)
[ -z "$saved" ] || ! cmp -s "$saved" "$src/big.bin" || fail "the cancelled file arrived whole"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all send/receive checks passed"
