#!/usr/bin/env bash
# A link that breaks in the middle of a transfer: `tembrix receive --yes` on host b, `tembrix
# send` on host a, joined by the user-space wire (tests/harness/hosts.sh). While the wire breaks
# the link it resets every connection and refuses new ones; then it mends. Checks:
#   - cut: a 300 MB file, broken at about 60 % for 3 s: the send succeeds, the file arrives byte
#     for byte, and what the wire carried from a to b after the cut is about the 40 % left (the
#     upload goes on from what the receiver kept instead of starting over);
#   - blip: a 3 s break early in a smaller file over HTTPS: the attempts outlast it.
# Needs root. Usage: resume.sh <build dir>  (TEMBRIX_BIN overrides the test build)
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
hosts_tun a 10.77.13.1/24
hosts_tun b 10.77.13.2/24

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

src=$hosts_work/src
mkdir -p "$src"
head -c $((300 * 1000 * 1000)) /dev/urandom >"$src/big.bin"
head -c $((40 * 1000 * 1000 + 7)) /dev/urandom >"$src/mid.bin"

# run_case NAME PROTOCOL FILE PERCENT A_TO_B: breaks the link for 3 s once the receiver holds
# PERCENT of FILE (A_TO_B: the wire's settings a->b); sets case_size, carried_at_cut and
# carried_after (the file's bytes and heads the wire carried a->b before and after the break).
run_case() {
  local name=$1 protocol=$2 file=$src/$3 percent=$4 ab=$5 recv=recv-$1 send=send-$1 saved started
  case_size=$(stat -c %s "$file")
  echo "=== $name: $protocol, $(basename "$file") ($case_size bytes), broken for 3 s at $percent %"
  hosts_home "$recv" tb_alias=Receiver tb_https="$([ "$protocol" = https ] && echo true || echo false)"
  hosts_home "$send" tb_alias=Sender
  hosts_wire a b "$ab"
  cli_receive b "$recv" --yes || { fail "$name: the receiver did not start"; return; }
  started=$(date +%s)
  cli_send a "$send" "${hosts_addr[b]}" "$file"
  hosts_poll 40 cli_part_at_least "$recv" $((case_size * percent / 100)) ||
    fail "$name: the body did not get to $percent %"
  hosts_wire_break
  carried_at_cut=$(hosts_wire_count carried)
  echo "    broken with $(cli_part_bytes "$recv") bytes kept, $carried_at_cut carried" \
    "($((carried_at_cut * 100 / case_size)) %)"
  sleep 3
  hosts_wire_break
  echo "    mended"
  cli_wait_sender 60
  hosts_wire_stop
  echo "    wire: $hosts_wire_counts"
  carried_after=$(($(hosts_wire_count carried) - carried_at_cut))
  [ "$(hosts_wire_count reset)" -gt 0 ] || fail "$name: the wire reset nothing"
  echo "    took $(($(date +%s) - started)) s; carried after the break: $carried_after bytes" \
    "($((carried_after * 100 / case_size)) % of the file)"

  [ "$cli_status" = 0 ] || fail "$name: the sender ended with $cli_status: $(cli_said "$hosts_work/$send.err" | head -3)"
  hosts_poll 10 grep -q '^Received 1 file from Sender' "$hosts_work/$recv.out" ||
    fail "$name: the receiver did not say it received"
  saved=$(find "$hosts_work/$recv/Downloads" -type f -name "$(basename "$file")" | head -1)
  if [ -z "$saved" ]; then
    fail "$name: no file under its name"
  elif [ "$(sha256sum <"$saved" | cut -d' ' -f1)" != "$(sha256sum <"$file" | cut -d' ' -f1)" ]; then
    fail "$name: the saved file differs from the one sent"
  fi
  cli_no_parts "$recv" || fail "$name: unfinished files left behind: $(cli_parts "$recv")"
  cli_stop_receiver || fail "$name: the receiver did not stop within 10 s of Ctrl-C"
  rm -f "$saved"
}

# resumed: the rest of the file after what had arrived at the break, and little more (the heads
# of a few requests; what the receiver had not yet written when the break reset its socket)
check_resumed() {
  local rest=$((case_size - carried_at_cut))
  if [ "$carried_after" -lt "$rest" ] || [ "$carried_after" -gt $((rest + case_size / 50)) ]; then
    fail "$1: $carried_after bytes carried after the break; $rest were left"
  fi
}

run_case cut http big.bin 57 "rate 400mbit"
check_resumed cut
if [ "$carried_after" -gt $((case_size * 45 / 100)) ] || [ "$carried_after" -lt $((case_size * 35 / 100)) ]; then
  fail "cut: $carried_after bytes carried after the break, not about 40 % of $case_size"
fi

run_case blip https mid.bin 20 ""
check_resumed blip

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all resume checks passed"
