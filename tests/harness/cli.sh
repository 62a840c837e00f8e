# shellcheck shell=bash
# The test build's command line on the hosts of hosts.sh, for end-to-end tests: a receiver and
# a sender in the background, and what they left behind. Sourced after hosts.sh.
#
#   cli_receive HOST HOME [ARGS]  `receive ARGS` inside HOST until it listens (sets cli_receiver;
#                                 output appended to $hosts_work/HOME.out and .err)
#   cli_stop_receiver             Ctrl-C to it and waits for it to end; false when it was still
#                                 running 10 s later (it is then killed)
#   cli_send HOST HOME ADDRESS FILE...
#                                 `send` in the background (sets cli_sender; output in
#                                 $hosts_work/HOME.out and .err)
#   cli_wait_sender SECONDS       waits for it at most that long, then sets cli_status: its exit
#                                 status, or "hung" when it had to be killed
#   cli_said FILE...              what a side printed, less its progress lines
#   cli_part_bytes HOME           the size of the largest unfinished file in HOME's receive folder
#   cli_parts HOME                the unfinished files in HOME's receive folder, one a line
#   cli_part_at_least HOME BYTES  true once an unfinished file there holds BYTES
#   cli_no_parts HOME             true when there is none
#
# Set cli_bin (the test build, see build.sh) first.

cli_bin=${cli_bin:-}
cli_receiver=
cli_receiver_host=
cli_sender=
cli_sender_host=
cli_status=

cli_receive() {
  local host=$1 home=$2
  shift 2
  # Appended: a receiver started again in the same HOME keeps what the first one printed.
  local before
  before=$(grep -c '^Receiving as' "$hosts_work/$home.out" 2>/dev/null || true)
  hosts_exec "$host" "$home" timeout 280 "$cli_bin" receive "$@" </dev/null \
    >>"$hosts_work/$home.out" 2>>"$hosts_work/$home.err" &
  cli_receiver=$!
  hosts_track "$cli_receiver"
  cli_receiver_host=$host
  hosts_poll 20 cli_listened_again "$hosts_work/$home.out" "${before:-0}" && return 0
  cat "$hosts_work/$home.out" "$hosts_work/$home.err" >&2
  echo "the receiver in $home did not start" >&2
  return 1
}

cli_listened_again() { [ "$(grep -c '^Receiving as' "$1" 2>/dev/null || true)" -gt "$2" ]; }

cli_stop_receiver() {
  [ -n "$cli_receiver" ] || return 0
  local pid stopped=0
  pid=$(hosts_app_pids "$cli_receiver_host")
  [ -z "$pid" ] || kill -INT $pid 2>/dev/null || true
  if ! hosts_poll 10 cli_gone "$cli_receiver"; then
    stopped=1
    kill -9 $(hosts_app_pids "$cli_receiver_host") "$cli_receiver" 2>/dev/null || true
  fi
  wait "$cli_receiver" 2>/dev/null || true
  cli_receiver=
  return $stopped
}

cli_gone() { ! kill -0 "$1" 2>/dev/null; }

cli_send() {
  local host=$1 home=$2
  shift 2
  hosts_exec "$host" "$home" timeout 200 "$cli_bin" send "$@" </dev/null \
    >"$hosts_work/$home.out" 2>"$hosts_work/$home.err" &
  cli_sender=$!
  cli_sender_host=$host
  hosts_track "$cli_sender"
}

cli_wait_sender() {
  cli_status=0
  if hosts_poll "$1" cli_gone "$cli_sender"; then
    wait "$cli_sender" || cli_status=$?
  else
    kill -9 $(hosts_app_pids "$cli_sender_host") "$cli_sender" 2>/dev/null || true
    wait "$cli_sender" 2>/dev/null || true
    cli_status=hung
  fi
}

cli_said() { grep -hv '^Progress: ' "$@" 2>/dev/null | grep -v '^\s*$' || true; }

cli_parts() {
  find "$hosts_work/$1/Downloads" -name '.tembrix-*.part' 2>/dev/null || true
}

cli_part_bytes() {
  local f size max=0
  while IFS= read -r f; do
    size=$(stat -c %s "$f" 2>/dev/null || echo 0)
    [ "$size" -gt "$max" ] && max=$size
  done < <(cli_parts "$1")
  echo "$max"
}

cli_part_at_least() { [ "$(cli_part_bytes "$1")" -ge "$2" ]; }

cli_no_parts() { [ -z "$(cli_parts "$1")" ]; }
