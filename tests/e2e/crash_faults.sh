#!/usr/bin/env bash
# A side that dies in the middle of a transfer: `tembrix receive --yes` on host b, `tembrix
# send` on host a, over a wire slowed to 1 MiB/s (support/netem_hosts.sh) so that the death
# lands in the middle of the body. A side is killed (SIGKILL), or loses its power: killed
# behind a cut wire, so that its peer hears nothing at all.
#   1. receiver dies: no file stands under its final name unless it arrived whole, only an
#      unfinished `.tembrix-*.part`; the sender fails with a sentence; the next start of the
#      receiver removes the unfinished file and takes the same transfer again;
#   2. sender dies: the receiver says the transfer ended, removes the unfinished file and takes
#      the next proposal.
# Needs root. Usage: crash_faults.sh <build dir>  (TEMBRIX_BIN overrides the binary)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
nh_bin=${TEMBRIX_BIN:-$build/src/ui/tembrix}
. "$here/support/netem_hosts.sh"
nh_init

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

src=$nh_work/src
mkdir -p "$src"
head -c $((4 * 1024 * 1024 + 3)) /dev/urandom >"$src/big.bin"
head -c 200000 /dev/urandom >"$src/small.bin"
head -c 100000 /dev/urandom >"$src/after.bin"

summary=()

# kill_side HOST HOW WRAPPER: HOST's tembrix dies ("power" cuts the wire first); waits for the
# background job WRAPPER that ran it.
kill_side() {
  local host=$1 how=$2 wrapper=$3 pid
  [ "$how" = power ] && nh_wire "$cut" "$cut"
  pid=$(nh_tembrix_pid "$host")
  if [ -n "$pid" ]; then
    kill -9 $pid
  else
    fail "no tembrix to kill on $host"
    kill -9 "$wrapper" 2>/dev/null || true
  fi
  wait "$wrapper" 2>/dev/null || true
}

# The file NAME saved in HOME's receive folder under its final name, if any.
saved_as() { find "$nh_work/$1/Downloads" -type f -name "$2" | head -1; }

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
  nh_home "$recv" tb_alias=Receiver tb_https="$([ "$protocol" = https ] && echo true || echo false)"
  nh_home "$send" tb_alias=Sender
  nh_wire "$slow"
  nh_receive b "$recv" --yes || { fail "$name: the receiver did not start"; return; }
  nh_send a "$send" "${nh_addr[b]}" "${files[@]/#/$src/}"
  for f in "${files[@]}"; do
    [ "$f" = "$cut_file" ] || nh_poll 30 grep -q "^Saved: .*/$f\$" "$nh_work/$recv.out" || fail "$name: $f did not arrive"
  done
  nh_poll 60 nh_part_at_least "$recv" $((1024 * 1024)) || fail "$name: the body did not get under way"
  kill_side b "$how" "$nh_receiver"
  nh_receiver=

  # What the dead receiver left: finished files whole under their names, the cut one only as
  # an unfinished file.
  for f in "${files[@]}"; do
    [ "$f" = "$cut_file" ] && continue
    same_bytes "$recv" "$f" || fail "$name: $f, which arrived before the death, is not whole under its name"
  done
  [ -z "$(saved_as "$recv" "$cut_file")" ] || fail "$name: $cut_file stands under its final name"
  local parts
  parts=$(nh_parts "$recv" | wc -l)
  [ "$parts" = 1 ] || fail "$name: $parts unfinished files, not 1"

  [ "$how" = power ] && limit=$silence_limit
  nh_wait_sender "$limit"
  case $nh_status in
  1)
    outcome="sender failed"
    grep -q '^tembrix send: ' "$nh_work/$send.err" || fail "$name: the sender failed without a sentence"
    ;;
  hung)
    outcome="sender hung"
    fail "$name: the sender was still running $limit s after the receiver died"
    ;;
  *)
    outcome="sender exited $nh_status"
    fail "$name: the sender exited $nh_status, not 1"
    ;;
  esac
  cp "$nh_work/$send.err" "$nh_work/$send.death.err"

  # The next start removes what was left; the same transfer then goes through.
  nh_wire
  nh_receive b "$recv" --yes || { fail "$name: the receiver did not start again"; return; }
  # Gone before the receiver listens: no transfer may start beside a leftover.
  local left=removed
  if [ -n "$(nh_parts "$recv")" ]; then
    left="kept"
    fail "$name: the new start left the unfinished file: $(nh_parts "$recv")"
  fi
  local again=taken
  nh_send a "$send" "${nh_addr[b]}" "$src/$cut_file"
  nh_wait_sender 60
  [ "$nh_status" != 0 ] || nh_poll 10 grep -q "Saved: .*$cut_file" "$nh_work/$recv.out" || true
  if [ "$nh_status" != 0 ] || ! same_bytes "$recv" "$cut_file"; then
    again="refused (exit $nh_status)"
    fail "$name: the transfer did not go through after the new start: exit $nh_status"
  fi
  nh_stop_receiver || fail "$name: the receiver did not stop within 10 s of Ctrl-C"
  [ -z "$(nh_parts "$recv")" ] || fail "$name: unfinished files left behind: $(nh_parts "$recv")"

  echo "--- sender printed:"
  nh_said "$nh_work/$send.death.err" | sed 's/^/    /'
  echo "--- receiver printed after its new start:"
  nh_said "$nh_work/$recv.out" "$nh_work/$recv.err" | grep -i 'unfinished\|interrupted' | sed 's/^/    /' || true
  local sentence
  sentence=$(grep '^tembrix send: ' "$nh_work/$send.death.err" | head -1 || true)
  summary+=("$name | $((SECONDS - started)) s | $outcome | sender: ${sentence:-nothing} | leftover at next start: $left | transfer again: $again")
}

# sender_dies NAME PROTOCOL HOW
sender_dies() {
  local name=$1 protocol=$2 how=$3
  local recv=recv-$name send=send-$name limit=$close_limit started=$SECONDS
  echo "=== $name: sender dies ($how) over $protocol while big.bin arrives"
  nh_home "$recv" tb_alias=Receiver tb_https="$([ "$protocol" = https ] && echo true || echo false)"
  nh_home "$send" tb_alias=Sender
  nh_wire "$slow"
  nh_receive b "$recv" --yes || { fail "$name: the receiver did not start"; return; }
  nh_send a "$send" "${nh_addr[b]}" "$src/big.bin"
  nh_poll 60 nh_part_at_least "$recv" $((1024 * 1024)) || fail "$name: the body did not get under way"
  kill_side a "$how" "$nh_sender"

  [ "$how" = power ] && limit=$silence_limit
  local ended=said
  if ! nh_poll "$limit" grep -q 'ended before every file arrived' "$nh_work/$recv.out"; then
    ended="nothing within $limit s"
    fail "$name: the receiver did not say the transfer ended within $limit s"
  fi
  local left=removed
  if ! nh_poll 2 nh_no_parts "$recv"; then
    left=kept
    fail "$name: the unfinished file stayed: $(nh_parts "$recv")"
  fi
  [ -z "$(saved_as "$recv" big.bin)" ] || fail "$name: big.bin stands under its final name"
  cp "$nh_work/$recv.out" "$nh_work/$recv.death.out"

  # The next proposal, from the same host over a clean wire, is taken.
  nh_wire
  local next=taken
  nh_send a "$send" "${nh_addr[b]}" "$src/after.bin"
  nh_wait_sender 60
  [ "$nh_status" != 0 ] || nh_poll 10 grep -q 'Saved: .*after\.bin' "$nh_work/$recv.out" || true
  if [ "$nh_status" != 0 ] || ! same_bytes "$recv" after.bin; then
    next="refused ($(grep '^tembrix send: ' "$nh_work/$send.err" | head -1 || true))"
    fail "$name: the receiver did not take the next proposal: exit $nh_status"
  fi
  nh_stop_receiver || fail "$name: the receiver did not stop within 10 s of Ctrl-C"
  [ -z "$(nh_parts "$recv")" ] || fail "$name: unfinished files left behind: $(nh_parts "$recv")"

  echo "--- receiver printed:"
  nh_said "$nh_work/$recv.death.out" | sed 's/^/    /'
  local line
  line=$(grep -E 'ended before|^Received' "$nh_work/$recv.death.out" | tail -1 || true)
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
