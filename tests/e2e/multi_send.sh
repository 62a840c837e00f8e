#!/usr/bin/env bash
# One `tembrix send --to … --to … --to …` to three `tembrix receive` copies, each on a host of
# its own (network namespaces on one bridge), the sender on a fourth:
#   Alpha declines (no terminal to ask on, no --yes), Bravo is killed while its file streams (its
#   link is slowed so that the kill lands midway), Charlie takes everything byte for byte.
# The sender says so for each device, records three history entries and exits 1.
# Needs root and network namespaces; skips otherwise. Usage: multi_send.sh <build dir>
# (TEMBRIX_BIN overrides the test build)
set -euo pipefail
support=$(cd "$(dirname "$0")/../harness" && pwd)
. "$support/build.sh"
. "$support/hosts.sh"
build_init "$1"
bin=$build_app
build_need "$bin"

export PATH=$PATH:/usr/sbin:/sbin
if ! hosts_available; then
  echo "skipped: needs root and network namespaces"
  exit 0
fi

hosts_init
net=10.231.7
hosts_segment lan
hosts_add sender
hosts_attach sender eth0 lan $net.1/24
i=2
for r in alpha bravo charlie; do
  hosts_add $r
  hosts_attach $r eth0 lan $net.$i/24
  i=$((i + 1))
done
work=$hosts_work

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Bravo's side of the bridge: 5 MB/s toward Bravo, so its 48 MiB take about ten seconds.
ip -n "$hosts_switch" link set bravo-eth0 txqueuelen 1000
ip netns exec "$hosts_switch" tc qdisc add dev bravo-eth0 root tbf rate 40mbit burst 64kb latency 200ms

src=$work/src
mkdir -p "$src"
head -c $((48 * 1024 * 1024 + 3)) /dev/urandom >"$src/big.bin"
head -c 70000 /dev/urandom >"$src/Grüße 写真.jpg"
message="for all three of you"

# start_receiver HOST ALIAS [ARGS...]: `tembrix receive` on HOST until it listens.
start_receiver() {
  local host=$1 alias=$2
  shift 2
  hosts_home "$host" tb_alias="$alias"
  hosts_spawn "$host" "$host" "$work/$host.out" timeout 120 "$bin" receive "$@" </dev/null
  hosts_poll 15 grep -q '^Receiving as' "$work/$host.out" || {
    cat "$work/$host.out" "$work/$host.out.err" >&2
    fail "receiver $alias did not start"
    exit 1
  }
}

start_receiver alpha Alpha
start_receiver bravo Bravo --yes
start_receiver charlie Charlie --yes
hosts_home sender tb_alias=Sender

echo "=== one send to three devices"
started=$(hosts_now_us)
hosts_spawn sender sender "$work/send.out" timeout 120 "$bin" send --to $net.2 --to $net.3 --to $net.4 \
  "$src/big.bin" "$src/Grüße 写真.jpg" --text "$message" </dev/null
sender=$hosts_spawned

# Bravo dies once its transfer has begun.
hosts_poll 30 grep -q '^Receiving 3 files from Sender' "$work/bravo.out" || fail "Bravo never started receiving"
sleep 1
kill -9 $(hosts_app_pids bravo) 2>/dev/null || true

status=0
wait "$sender" || status=$?
elapsed=$((($(hosts_now_us) - started) / 1000))
cat "$work/send.out"
cat "$work/send.out.err" | grep -v '^\[' || true
echo "sender exited $status after ${elapsed} ms"
[ $status = 1 ] || fail "the sender exited $status, not 1"

out=$work/send.out
err=$work/send.out.err
grep -qF "Connecting to $net.2, $net.3, $net.4…" "$out" || fail "no connecting line"
grep -qF "tembrix send: Alpha ($net.2): The receiver declined the transfer." "$err" || fail "Alpha's decline not said"
grep -qF "Bravo ($net.3): accepted, sending…" "$out" || fail "Bravo's acceptance not said"
grep -q "^tembrix send: Bravo ($net.3): " "$err" || fail "Bravo's failure not said"
grep -qF "Charlie ($net.4): sent 3 items (" "$out" || fail "Charlie's completion not said"
grep -qxF "tembrix send: sent to 1 of 3 devices." "$err" || fail "no summary"
grep -q $'\033' "$out" && fail "control sequences on an output that is not a terminal"

# Histories: "direction outcome peer files", newest first.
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
files="big.bin|Grüße 写真.jpg|message.txt"
sent=$(history sender | sort)
expected=$(printf '%s\n' "sent completed Charlie $files" "sent failed Alpha $files" "sent failed Bravo $files" | sort)
[ "$sent" = "$expected" ] || fail "sender history:
$sent
expected:
$expected"

hosts_poll 10 grep -q '^Received 3 files from Sender' "$work/charlie.out" || fail "Charlie did not finish"
for f in "$src/big.bin" "$src/Grüße 写真.jpg"; do
  saved=$(find "$work/charlie/Downloads/Tembrix" -type f -name "$(basename "$f")" | head -1)
  [ -n "$saved" ] && cmp -s "$f" "$saved" || fail "Charlie: $(basename "$f") missing or different"
done
saved=$(find "$work/charlie/Downloads/Tembrix" -type f -name message.txt | head -1)
[ -n "$saved" ] && [ "$(cat "$saved")" = "$message" ] || fail "Charlie: the message differs"
[ "$(history charlie | sed -n 1p)" = "received completed Sender $files" ] || fail "Charlie's history: $(history charlie)"
[ "$(history alpha | sed -n 1p)" = "received declined Sender $files" ] || fail "Alpha's history: $(history alpha)"
grep -q '^Declined: there is no terminal' "$work/alpha.out" || fail "Alpha did not decline"
partial=$(find "$work/bravo/Downloads" -type f -name big.bin | head -1)
[ -z "$partial" ] || ! cmp -s "$partial" "$src/big.bin" || fail "Bravo got the whole file before it was killed"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all multi-send checks passed"
