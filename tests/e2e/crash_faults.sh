#!/usr/bin/env bash
# A side that dies in the middle of a transfer: `tembrix receive --yes` on host b, `tembrix
# send` on host a, over a wire slowed to 1 MiB/s (tests/harness/hosts.sh) so that the death
# lands in the middle of the body. A side is killed (SIGKILL), or loses its power: killed
# behind a cut wire, so that its peer hears nothing at all.
#   1. receiver dies: no file stands under its final name unless it arrived whole, only an
#      unfinished `.tembrix-*.part`; the sender fails with a sentence; the next start of the
#      receiver removes the unfinished file and takes the same transfer again;
#   2. sender dies: the receiver says the transfer ended, removes the unfinished file and takes
#      the next proposal.
# Needs root. Usage: crash_faults.sh <build dir>  (TEMBRIX_BIN overrides the test build)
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

# How long a side may take to give up on a peer that went silent (the product's own time-outs
# are 30 s of silence, and a receiver then waits 10 s for the upload to be tried again), or to
# notice one whose connection closed (10 s of that wait).
silence_limit=60
close_limit=25
slow="rate 8mbit"
cut="loss 100%"

src=$hosts_work/src
mkdir -p "$src"
head -c $((4 * 1024 * 1024 + 3)) /dev/urandom >"$src/big.bin"
head -c 200000 /dev/urandom >"$src/small.bin"
head -c 100000 /dev/urandom >"$src/after.bin"

summary=()

# kill_side HOST HOW WRAPPER: HOST's tembrix dies ("power" cuts the wire first); waits for the
# background job WRAPPER that ran it.
kill_side() {
  local host=$1 how=$2 wrapper=$3 pid
  [ "$how" = power ] && hosts_wire a b "$cut" "$cut"
  pid=$(hosts_app_pids "$host")
  if [ -n "$pid" ]; then
    kill -9 $pid
  else
    fail "no tembrix to kill on $host"
    kill -9 "$wrapper" 2>/dev/null || true
  fi
  wait "$wrapper" 2>/dev/null || true
}

# The file NAME saved in HOME's receive folder under its final name, if any.
saved_as() { find "$hosts_work/$1/Downloads" -type f -name "$2" | head -1; }

same_bytes() {
  local saved
  saved=$(saved_as "$1" "$2")
  [ -n "$saved" ] && [ "$(sha256sum <"$saved")" = "$(sha256sum <"$src/$2")" ]
}

# receiver_dies NAME PROTOCOL HOW FILE...: the last file is the one cut short; the ones before
# it are small and arrive first.
receiver_dies() {
  local name=$1 protocol=$2 how=$3
  shift 3
  local files=("$@") recv=recv-$name send=send-$name f
  local cut_file=${files[-1]} limit=$close_limit outcome started=$SECONDS
  echo "=== $name: receiver dies ($how) over $protocol while ${files[*]} arrive"
  hosts_home "$recv" tb_alias=Receiver tb_https="$([ "$protocol" = https ] && echo true || echo false)"
  hosts_home "$send" tb_alias=Sender
  hosts_wire a b "$slow"
  cli_receive b "$recv" --yes || { fail "$name: the receiver did not start"; return; }
  cli_send a "$send" "${hosts_addr[b]}" "${files[@]/#/$src/}"
  for f in "${files[@]}"; do
    [ "$f" = "$cut_file" ] || hosts_poll 30 grep -q "^Saved: .*/$f\$" "$hosts_work/$recv.out" || fail "$name: $f did not arrive"
  done
  hosts_poll 60 cli_part_at_least "$recv" $((1024 * 1024)) || fail "$name: the body did not get under way"
  kill_side b "$how" "$cli_receiver"
  cli_receiver=

  # What the dead receiver left: finished files whole under their names, the cut one only as
  # an unfinished file.
  for f in "${files[@]}"; do
    [ "$f" = "$cut_file" ] && continue
    same_bytes "$recv" "$f" || fail "$name: $f, which arrived before the death, is not whole under its name"
  done
  [ -z "$(saved_as "$recv" "$cut_file")" ] || fail "$name: $cut_file stands under its final name"
  local parts
  parts=$(cli_parts "$recv" | wc -l)
  [ "$parts" = 1 ] || fail "$name: $parts unfinished files, not 1"

  [ "$how" = power ] && limit=$silence_limit
  cli_wait_sender "$limit"
  case $cli_status in
  1)
    outcome="sender failed"
    grep -q '^tembrix send: ' "$hosts_work/$send.err" || fail "$name: the sender failed without a sentence"
    ;;
  hung)
    outcome="sender hung"
    fail "$name: the sender was still running $limit s after the receiver died"
    ;;
  *)
    outcome="sender exited $cli_status"
    fail "$name: the sender exited $cli_status, not 1"
    ;;
  esac
  cp "$hosts_work/$send.err" "$hosts_work/$send.death.err"

  # The next start removes what was left; the same transfer then goes through.
  hosts_wire a b
  cli_receive b "$recv" --yes || { fail "$name: the receiver did not start again"; return; }
  # Gone before the receiver listens: no transfer may start beside a leftover.
  local left=removed
  if [ -n "$(cli_parts "$recv")" ]; then
    left="kept"
    fail "$name: the new start left the unfinished file: $(cli_parts "$recv")"
  fi
  local again=taken
  cli_send a "$send" "${hosts_addr[b]}" "$src/$cut_file"
  cli_wait_sender 60
  [ "$cli_status" != 0 ] || hosts_poll 10 grep -q "Saved: .*$cut_file" "$hosts_work/$recv.out" || true
  if [ "$cli_status" != 0 ] || ! same_bytes "$recv" "$cut_file"; then
    again="refused (exit $cli_status)"
    fail "$name: the transfer did not go through after the new start: exit $cli_status"
  fi
  cli_stop_receiver || fail "$name: the receiver did not stop within 10 s of Ctrl-C"
  [ -z "$(cli_parts "$recv")" ] || fail "$name: unfinished files left behind: $(cli_parts "$recv")"

  echo "--- sender printed:"
  cli_said "$hosts_work/$send.death.err" | sed 's/^/    /'
  echo "--- receiver printed after its new start:"
  cli_said "$hosts_work/$recv.out" "$hosts_work/$recv.err" | grep -i 'unfinished\|interrupted' | sed 's/^/    /' || true
  local sentence
  sentence=$(grep '^tembrix send: ' "$hosts_work/$send.death.err" | head -1 || true)
  summary+=("$name | $((SECONDS - started)) s | $outcome | sender: ${sentence:-nothing} | leftover at next start: $left | transfer again: $again")
}

# sender_dies NAME PROTOCOL HOW
sender_dies() {
  local name=$1 protocol=$2 how=$3
  local recv=recv-$name send=send-$name limit=$close_limit started=$SECONDS
  echo "=== $name: sender dies ($how) over $protocol while big.bin arrives"
  hosts_home "$recv" tb_alias=Receiver tb_https="$([ "$protocol" = https ] && echo true || echo false)"
  hosts_home "$send" tb_alias=Sender
  hosts_wire a b "$slow"
  cli_receive b "$recv" --yes || { fail "$name: the receiver did not start"; return; }
  cli_send a "$send" "${hosts_addr[b]}" "$src/big.bin"
  hosts_poll 60 cli_part_at_least "$recv" $((1024 * 1024)) || fail "$name: the body did not get under way"
  kill_side a "$how" "$cli_sender"

  [ "$how" = power ] && limit=$silence_limit
  local ended=said
  if ! hosts_poll "$limit" grep -q 'ended before every file arrived' "$hosts_work/$recv.out"; then
    ended="nothing within $limit s"
    fail "$name: the receiver did not say the transfer ended within $limit s"
  fi
  local left=removed
  if ! hosts_poll 2 cli_no_parts "$recv"; then
    left=kept
    fail "$name: the unfinished file stayed: $(cli_parts "$recv")"
  fi
  [ -z "$(saved_as "$recv" big.bin)" ] || fail "$name: big.bin stands under its final name"
  cp "$hosts_work/$recv.out" "$hosts_work/$recv.death.out"

  # The next proposal, from the same host over a clean wire, is taken.
  hosts_wire a b
  local next=taken
  cli_send a "$send" "${hosts_addr[b]}" "$src/after.bin"
  cli_wait_sender 60
  [ "$cli_status" != 0 ] || hosts_poll 10 grep -q 'Saved: .*after\.bin' "$hosts_work/$recv.out" || true
  if [ "$cli_status" != 0 ] || ! same_bytes "$recv" after.bin; then
    next="refused ($(grep '^tembrix send: ' "$hosts_work/$send.err" | head -1 || true))"
    fail "$name: the receiver did not take the next proposal: exit $cli_status"
  fi
  cli_stop_receiver || fail "$name: the receiver did not stop within 10 s of Ctrl-C"
  [ -z "$(cli_parts "$recv")" ] || fail "$name: unfinished files left behind: $(cli_parts "$recv")"

  echo "--- receiver printed:"
  cli_said "$hosts_work/$recv.death.out" | sed 's/^/    /'
  local line
  line=$(grep -E 'ended before|^Received' "$hosts_work/$recv.death.out" | tail -1 || true)
  summary+=("$name | $((SECONDS - started)) s | receiver: ${line:-nothing} | unfinished file: $left | next proposal: $next")
}

# name                     protocol how    files (the last one is cut short)
receiver_dies recv-killed       https  kill   big.bin
receiver_dies recv-killed-2nd   http   kill   small.bin big.bin
receiver_dies recv-power-lost   https  power  big.bin

# name                     protocol how
sender_dies send-killed         https  kill
sender_dies send-killed-http    http   kill
sender_dies send-power-lost     https  power

echo "=== summary"
printf '%s\n' "${summary[@]}"
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all crash checks passed"
