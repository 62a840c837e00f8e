#!/usr/bin/env bash
# Transfers over a bad network: `tembrix receive --yes` on host b, `tembrix send` on host a, the
# two joined by a wire that delays, loses, reorders, throttles or cuts (tests/harness/hosts.sh).
# For every case: the file arrives byte for byte, or both sides say clearly that it did not;
# neither side hangs; no unfinished file stays behind; and the receiver, once the network is
# clean again, takes the next transfer from the same sender.
# Needs root. Usage: net_faults.sh <build dir>  (TEMBRIX_BIN overrides the test build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
. "$here/../harness/build.sh"
. "$here/../harness/hosts.sh"
. "$here/../harness/cli.sh"
build_init "$build"
build_need "$build_app"
cli_bin=$build_app
hosts_init
for tool in python3 sha256sum; do
  command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
hosts_add a
hosts_add b
hosts_tun a 10.77.12.1/24
hosts_tun b 10.77.12.2/24

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# How long either side may take to give up on a peer that went silent: the product's own
# time-outs are 30 s of silence, and a receiver then waits 10 s for the upload to be tried again.
silence_limit=60

src=$hosts_work/src
mkdir -p "$src"
head -c $((4 * 1024 * 1024 + 3)) /dev/urandom >"$src/four.bin"
head -c $((8 * 1024 * 1024 + 5)) /dev/urandom >"$src/eight.bin"
head -c 100000 /dev/urandom >"$src/after.bin"

summary=()

receiver_verdict() { grep -qE '^Received [0-9]+ files? from|ended before every file arrived' "$1"; }

# run_case NAME PROTOCOL A_TO_B B_TO_A FILE FAULT EXPECT
#   A_TO_B, B_TO_A: netem settings of each direction (a sends, b receives);
#   FAULT: none, "down HOST SECONDS" (HOST's interface down that long once a quarter of the
#   body is in) or "lost HOST" (down for good, until both sides have given up);
#   EXPECT: complete (TCP carries these faults: a failure means a time-out of ours is too
#   tight) or either (a clear failure will do).
run_case() {
  local name=$1 protocol=$2 ab=$3 ba=$4 file=$src/$5 fault=$6 expect=$7
  local recv=recv-$name send=send-$name host='' seconds='' limit=120 started outcome saved status
  echo "=== $name: $protocol, a->b '$ab', b->a '$ba', $(basename "$file"), fault: $fault"
  hosts_home "$recv" tb_alias=Receiver tb_https="$([ "$protocol" = https ] && echo true || echo false)"
  hosts_home "$send" tb_alias=Sender
  hosts_wire a b "$ab" "$ba"
  cli_receive b "$recv" --yes || { fail "$name: the receiver did not start"; return; }
  started=$(date +%s)
  cli_send a "$send" "${hosts_addr[b]}" "$file"

  if [ "$fault" != none ]; then
    read -r _ host seconds <<<"$fault"
    hosts_poll 60 cli_part_at_least "$recv" $(($(stat -c %s "$file") / 4)) ||
      fail "$name: the body did not get under way"
    if [ -n "$seconds" ]; then
      echo "    $host's interface down for $seconds s"
      hosts_link_down "$host" tb0 "$seconds"
    else
      echo "    $host's interface down for good"
      hosts_link "$host" tb0 down
      limit=$silence_limit
    fi
  fi
  cli_wait_sender "$limit"
  status=$cli_status
  hosts_poll "$([ "$status" = hung ] && echo 1 || echo 30)" receiver_verdict "$hosts_work/$recv.out" || true
  if [ -n "$host" ] && [ -z "$seconds" ]; then hosts_link "$host" tb0 up; fi
  cp "$hosts_work/$recv.out" "$hosts_work/$recv.fault.out"
  local took=$(($(date +%s) - started))

  saved=$(find "$hosts_work/$recv/Downloads" -type f -name "$(basename "$file")" | head -1)
  case $status in
  0)
    outcome=complete
    grep -q '^Sent 1 item' "$hosts_work/$send.out" || fail "$name: the sender did not print its summary"
    grep -q '^Received 1 file from Sender' "$hosts_work/$recv.out" || fail "$name: the receiver did not say it received"
    if [ -z "$saved" ]; then
      fail "$name: sent, but no file under its name"
    elif [ "$(sha256sum <"$saved")" != "$(sha256sum <"$file")" ]; then
      fail "$name: the saved file differs from the one sent"
    fi
    ;;
  1)
    outcome=failed
    grep -q '^tembrix send: ' "$hosts_work/$send.err" || fail "$name: the sender failed without a sentence"
    grep -q 'The transfer from Sender ended before every file arrived' "$hosts_work/$recv.out" ||
      fail "$name: the sender failed but the receiver did not say the transfer ended"
    [ -z "$saved" ] || fail "$name: the sender failed, yet $saved stands under the final name"
    [ "$expect" = either ] || fail "$name: the transfer failed; these faults must not break it"
    ;;
  hung)
    outcome="sender hung"
    fail "$name: the sender was still running after $limit s"
    ;;
  *)
    outcome="sender exited $status"
    fail "$name: the sender exited $status"
    ;;
  esac
  if ! receiver_verdict "$hosts_work/$recv.out"; then
    fail "$name: the receiver said nothing about the end of the transfer"
    outcome="$outcome, receiver silent"
  fi

  # The faults did happen: the transfer met them.
  hosts_wire_stop
  echo "    wire: $hosts_wire_counts"
  case "$ab $ba" in *loss*) [ "$(hosts_wire_count lost)" -gt 0 ] || fail "$name: the wire lost nothing" ;; esac
  case "$ab $ba" in *reorder*) [ "$(hosts_wire_count early)" -gt 0 ] || fail "$name: the wire reordered nothing" ;; esac

  # The receiver is free: the same sender, over a clean wire.
  hosts_wire a b
  local after
  status=0
  hosts_exec a "$send" timeout 60 "$cli_bin" send "${hosts_addr[b]}" "$src/after.bin" </dev/null \
    >"$hosts_work/$send.after.out" 2>"$hosts_work/$send.after.err" || status=$?
  [ "$status" != 0 ] || hosts_poll 10 grep -q 'Saved: .*after\.bin' "$hosts_work/$recv.out" || true
  saved=$(find "$hosts_work/$recv/Downloads" -type f -name after.bin | head -1)
  if [ "$status" = 0 ] && [ -n "$saved" ] && cmp -s "$saved" "$src/after.bin"; then
    after=taken
  else
    after="refused ($(cli_said "$hosts_work/$send.after.err" | grep '^tembrix send: ' | head -1 || true))"
    fail "$name: the receiver did not take the next transfer: exit $status"
  fi
  cli_stop_receiver || fail "$name: the receiver did not stop within 10 s of Ctrl-C"
  local left
  left=$(cli_parts "$recv")
  [ -z "$left" ] || fail "$name: unfinished files left behind: $left"

  echo "--- sender printed:"
  cli_said "$hosts_work/$send.out" "$hosts_work/$send.err" | sed 's/^/    /'
  echo "--- receiver printed:"
  cli_said "$hosts_work/$recv.fault.out" | sed 's/^/    /'
  local sender_line receiver_line
  sender_line=$(cli_said "$hosts_work/$send.err" | grep '^tembrix send: ' | head -1 || true)
  [ -n "$sender_line" ] || sender_line=$(cli_said "$hosts_work/$send.out" | tail -1)
  receiver_line=$(grep -E '^Received|ended before' "$hosts_work/$recv.fault.out" | tail -1 || true)
  summary+=("$name | $outcome | ${took} s | sender: ${sender_line:-nothing} | receiver: ${receiver_line:-nothing} | next transfer: $after")
}

# name            protocol a->b                          b->a                          file      fault        expect
run_case delay         https "delay 200ms"                "delay 200ms"                 four.bin  none         complete
run_case loss          https "loss 5%"                    "loss 5%"                     four.bin  none         complete
run_case reorder       http  "delay 10ms reorder 25% 50%" "delay 10ms reorder 25% 50%"  eight.bin none         complete
run_case bottleneck    https "rate 8mbit"                 ""                            four.bin  none         complete
run_case sender-down   http  "rate 8mbit"                 ""                            four.bin  "down a 10"  either
run_case receiver-down https "rate 8mbit"                 ""                            four.bin  "down b 10"  either
run_case link-lost     https "rate 8mbit"                 ""                            four.bin  "lost a"     either

echo "=== summary"
printf '%s\n' "${summary[@]}"
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all bad-network checks passed"
