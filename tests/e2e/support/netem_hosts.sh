# shellcheck shell=bash
# Two hosts joined by a bad network, for fault tests; sourced by them (needs root, iproute2 and
# python3). The hosts are network namespaces, each with a point-to-point interface `tb0`; a wire
# process moves every IP packet between the two and spoils the traffic of each direction as
# `tc qdisc ... netem` would: "delay 200ms", "loss 5%", "delay 10ms reorder 25% 50%",
# "rate 8mbit", "limit N". The wire lives in user space because many kernels (CI's among them)
# are built without the netem scheduler. Nothing is created in the caller's namespace, so the
# machine's real interfaces never see a packet. Everything goes away on exit.
#
#   nh_init                       checks the tools, sets the clean-up trap, makes $nh_work, hosts
#                                 a (10.77.12.1) and b (10.77.12.2)
#   nh_wire [A_TO_B [B_TO_A]]     (re)starts the wire with these netem settings per direction
#                                 ("" or none: a clean wire)
#   nh_wire_stop                  stops it; $nh_wire_counts then says what it did to the packets:
#                                 "passed N lost N overflowed N early N"
#   nh_link_down HOST SECONDS     HOST's interface down for SECONDS, then up again (blocks)
#   nh_home NAME [KEY=VALUE...]   a fresh HOME named NAME with these preferences
#   nh_exec HOST HOME CMD...      CMD inside HOST with HOME's settings
#   nh_receive HOST HOME [ARGS]   `tembrix receive ARGS` inside HOST until it listens (sets
#                                 nh_receiver; output in $nh_work/HOME.out and .err)
#   nh_stop_receiver              Ctrl-C to it and waits for it to end; false when it was still
#                                 running 10 s later (it is then killed)
#   nh_send HOST HOME ADDRESS FILE...
#                                 `tembrix send` in the background (sets nh_sender; output in
#                                 $nh_work/HOME.out and .err)
#   nh_wait_sender SECONDS        waits for it at most that long, then sets nh_status: its exit
#                                 status, or "hung" when it had to be killed
#   nh_tembrix_pid HOST           the tembrix process inside HOST, if one runs
#   nh_poll SECONDS CMD...        polls CMD every 0.1 s until it succeeds, at most SECONDS
#   nh_part_bytes HOME            the size of the largest unfinished file in HOME's receive folder
#   nh_parts HOME                 the unfinished files in HOME's receive folder, one a line
#   nh_part_at_least HOME BYTES   true once an unfinished file there holds BYTES
#   nh_no_parts HOME              true when there is none
#   nh_wire_count KEY             one of the counts of the wire stopped last
#   nh_said FILE...               what a side printed, less its progress lines
#
# Set nh_bin (the tembrix binary) before nh_init.

nh_prefix=tbn$$
nh_work=
nh_bin=${nh_bin:-}
nh_wire_pid=
nh_wire_counts=
nh_receiver=
nh_receiver_host=
nh_sender=
nh_sender_host=
nh_status=
nh_cmd=()
nh_python=
declare -A nh_ns=([a]=$nh_prefix-a [b]=$nh_prefix-b)
declare -A nh_addr=([a]=10.77.12.1 [b]=10.77.12.2)
nh_pids=()

nh_cleanup() {
  local pid ns
  for pid in "${nh_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Whatever still runs inside the namespaces made here (the wire, any tembrix), by process id.
  for ns in "${nh_ns[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  done
  for pid in "${nh_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${nh_ns[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  [ -z "$nh_work" ] || rm -rf "$nh_work"
}

nh_init() {
  if [ "$(id -u)" != 0 ]; then
    echo "needs root (network namespaces)" >&2
    exit 1
  fi
  export PATH=$PATH:/usr/sbin:/sbin
  local tool h
  for tool in ip python3 timeout sha256sum; do
    command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }
  done
  # The system's own interpreter starts at once; a version manager's shim can take a second.
  nh_python=/usr/bin/python3
  [ -x "$nh_python" ] || nh_python=$(command -v python3)
  [ -c /dev/net/tun ] || { echo "needs /dev/net/tun" >&2; exit 1; }
  [ -x "$nh_bin" ] || { echo "no $nh_bin: build the 'tembrix' target first" >&2; exit 1; }
  trap nh_cleanup EXIT
  trap 'exit 130' INT TERM
  nh_work=$(mktemp -d)
  nh_write_wire >"$nh_work/wire.py"
  for h in a b; do
    ip netns add "${nh_ns[$h]}"
    ip -n "${nh_ns[$h]}" link set lo up
    # Persistent, so that the wire can be restarted with other settings while the addresses stay.
    ip -n "${nh_ns[$h]}" tuntap add dev tb0 mode tun
    ip -n "${nh_ns[$h]}" link set tb0 multicast on
    ip -n "${nh_ns[$h]}" addr add "${nh_addr[$h]}/24" dev tb0
    ip -n "${nh_ns[$h]}" link set tb0 up
  done
}

nh_poll() {
  local until=$((SECONDS + $1))
  shift
  while [ $SECONDS -lt $until ]; do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

nh_wire_stop() {
  [ -n "$nh_wire_pid" ] || return 0
  kill "$nh_wire_pid" 2>/dev/null || true
  wait "$nh_wire_pid" 2>/dev/null || true
  nh_wire_pid=
  nh_wire_counts=$(cat "$nh_work/wire.counts" 2>/dev/null || true)
}

nh_wire() {
  local ab=${1:-} ba=${2:-}
  nh_wire_stop
  rm -f "$nh_work/wire.ready" "$nh_work/wire.counts"
  ip netns exec "${nh_ns[a]}" "$nh_python" "$nh_work/wire.py" "${nh_ns[b]}" "$ab" "$ba" "$nh_work/wire.ready" \
    "$nh_work/wire.counts" 2>>"$nh_work/wire.err" &
  nh_wire_pid=$!
  nh_pids+=("$nh_wire_pid")
  nh_poll 10 test -e "$nh_work/wire.ready" || {
    cat "$nh_work/wire.err" >&2
    echo "the wire did not start" >&2
    exit 1
  }
}

nh_link_down() {
  local ns=${nh_ns[$1]}
  ip -n "$ns" link set dev tb0 down
  sleep "$2"
  ip -n "$ns" link set dev tb0 up
}

nh_home() {
  local h=$nh_work/$1 pair
  shift
  rm -rf "$h"
  mkdir -p "$h/.config/Tembrix" "$h/.local/share" "$h/.cache" "$h/run" "$h/Downloads"
  chmod 700 "$h/run" "$h/.config/Tembrix"
  { echo "[General]"; for pair in "$@"; do echo "$pair"; done; } >"$h/.config/Tembrix/Tembrix.conf"
  chmod 600 "$h/.config/Tembrix/Tembrix.conf"
}

# Sets nh_cmd to the command that runs what follows it inside HOST with HOME's settings.
nh_inside() {
  local h=$nh_work/$2
  nh_cmd=(ip netns exec "${nh_ns[$1]}" env HOME="$h" XDG_CONFIG_HOME="$h/.config"
    XDG_DATA_HOME="$h/.local/share" XDG_CACHE_HOME="$h/.cache" XDG_RUNTIME_DIR="$h/run")
}

nh_exec() {
  nh_inside "$1" "$2"
  shift 2
  "${nh_cmd[@]}" "$@"
}

nh_receive() {
  local host=$1 home=$2
  shift 2
  # Appended: a receiver started again in the same HOME keeps what the first one printed.
  local before
  before=$(grep -c '^Receiving as' "$nh_work/$home.out" 2>/dev/null || true)
  nh_inside "$host" "$home"
  "${nh_cmd[@]}" timeout 280 "$nh_bin" receive "$@" </dev/null \
    >>"$nh_work/$home.out" 2>>"$nh_work/$home.err" &
  nh_receiver=$!
  nh_pids+=("$nh_receiver")
  nh_receiver_host=$host
  nh_poll 20 nh_listened_again "$nh_work/$home.out" "${before:-0}" && return 0
  cat "$nh_work/$home.out" "$nh_work/$home.err" >&2
  echo "the receiver in $home did not start" >&2
  return 1
}

nh_listened_again() { [ "$(grep -c '^Receiving as' "$1" 2>/dev/null || true)" -gt "$2" ]; }

# By name, not by the binary's path: a rebuild in the middle of a run replaces the file.
nh_tembrix_pid() {
  local pid
  for pid in $(ip netns pids "${nh_ns[$1]}"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = tembrix ] && echo "$pid"
  done
  return 0
}

nh_stop_receiver() {
  [ -n "$nh_receiver" ] || return 0
  local pid stopped=0
  pid=$(nh_tembrix_pid "$nh_receiver_host")
  [ -z "$pid" ] || kill -INT $pid 2>/dev/null || true
  if ! nh_poll 10 nh_gone "$nh_receiver"; then
    stopped=1
    kill -9 $(nh_tembrix_pid "$nh_receiver_host") "$nh_receiver" 2>/dev/null || true
  fi
  wait "$nh_receiver" 2>/dev/null || true
  nh_receiver=
  return $stopped
}

nh_gone() { ! kill -0 "$1" 2>/dev/null; }

nh_send() {
  local host=$1 home=$2
  shift 2
  nh_inside "$host" "$home"
  "${nh_cmd[@]}" timeout 200 "$nh_bin" send "$@" </dev/null >"$nh_work/$home.out" 2>"$nh_work/$home.err" &
  nh_sender=$!
  nh_sender_host=$host
  nh_pids+=("$nh_sender")
}

nh_wait_sender() {
  nh_status=0
  if nh_poll "$1" nh_gone "$nh_sender"; then
    wait "$nh_sender" || nh_status=$?
  else
    kill -9 $(nh_tembrix_pid "$nh_sender_host") "$nh_sender" 2>/dev/null || true
    wait "$nh_sender" 2>/dev/null || true
    nh_status=hung
  fi
}

nh_said() { grep -hv '^Progress: ' "$@" 2>/dev/null | grep -v '^\s*$' || true; }

nh_wire_count() { awk -v k="$1" '{ for (i = 1; i < NF; i += 2) if ($i == k) print $(i + 1) }' <<<"$nh_wire_counts"; }

nh_parts() {
  find "$nh_work/$1/Downloads" -name '.tembrix-*.part' 2>/dev/null || true
}

nh_part_bytes() {
  local f size max=0
  while IFS= read -r f; do
    size=$(stat -c %s "$f" 2>/dev/null || echo 0)
    [ "$size" -gt "$max" ] && max=$size
  done < <(nh_parts "$1")
  echo "$max"
}

nh_part_at_least() { [ "$(nh_part_bytes "$1")" -ge "$2" ]; }

nh_no_parts() { [ -z "$(nh_parts "$1")" ]; }

nh_write_wire() {
  cat <<'PY'
"""Moves IP packets between tb0 of this namespace and tb0 of another, with netem's faults."""
import ctypes
import fcntl
import heapq
import os
import random
import re
import select
import signal
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
CLONE_NEWNET = 0x40000000


def attach(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def enter(namespace):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/run/netns/" + namespace, os.O_RDONLY)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns " + namespace)
    os.close(fd)


def seconds(text):
    m = re.fullmatch(r"([0-9.]+)(us|ms|s)?", text)
    return float(m.group(1)) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, None: 1e-6}[m.group(2)]


def percent(text):
    return float(text.rstrip("%")) / 100


def bits_per_second(text):
    m = re.fullmatch(r"([0-9.]+)([kKmMgG]?)(bit|bps)", text)
    value = float(m.group(1)) * {"": 1, "k": 1e3, "K": 1e3, "m": 1e6, "M": 1e6, "g": 1e9, "G": 1e9}[m.group(2)]
    return value * (8 if m.group(3) == "bps" else 1)


counts = {"passed": 0, "lost": 0, "overflowed": 0, "early": 0}


class Direction:
    """One direction of the wire, with netem's settings: delay, loss, reorder, rate, limit."""

    def __init__(self, spec):
        self.delay = 0.0
        self.loss = 0.0
        self.reorder = 0.0
        self.correlation = 0.0
        self.rate = 0.0
        self.limit = 1000
        self.queued = 0
        self.free_at = 0.0
        self.last = random.random()
        words = spec.split()
        i = 0
        while i < len(words):
            word = words[i]
            value = words[i + 1]
            i += 2
            if word == "delay":
                self.delay = seconds(value)
            elif word == "loss":
                self.loss = percent(value)
            elif word == "reorder":
                self.reorder = percent(value)
                if i < len(words) and words[i].endswith("%"):
                    self.correlation = percent(words[i])
                    i += 1
            elif word == "rate":
                self.rate = bits_per_second(value)
            elif word == "limit":
                self.limit = int(value)
            else:
                raise SystemExit("wire: unknown setting " + word)

    def correlated(self):
        # netem's correlated random number: each draw leans towards the one before.
        self.last = random.random() * (1 - self.correlation) + self.last * self.correlation
        return self.last

    def due(self, size, now):
        """When the packet leaves the far end, or None when it is lost."""
        if self.queued >= self.limit:
            counts["overflowed"] += 1
            return None
        if self.loss and random.random() < self.loss:
            counts["lost"] += 1
            return None
        counts["passed"] += 1
        # As netem: the chosen share of packets jumps the delay queue.
        if self.reorder and self.correlated() < self.reorder:
            counts["early"] += 1
            return now
        start = now + self.delay
        if self.rate:
            start = max(start, self.free_at)
            self.free_at = start + size * 8 / self.rate
            return self.free_at
        return start


def main():
    other, a_to_b, b_to_a, ready, report = sys.argv[1:6]

    def stop(*_):
        with open(report, "w") as out:
            out.write(" ".join(f"{k} {v}" for k, v in counts.items()) + "\n")
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    here = attach("tb0")
    enter(other)
    there = attach("tb0")
    routes = {here: (there, Direction(a_to_b)), there: (here, Direction(b_to_a))}
    poller = select.epoll()
    for fd in routes:
        poller.register(fd, select.EPOLLIN)
    waiting = []
    serial = 0
    open(ready, "w").close()
    while True:
        now = time.monotonic()
        while waiting and waiting[0][0] <= now:
            _, _, out, packet, direction = heapq.heappop(waiting)
            direction.queued -= 1
            try:
                os.write(out, packet)
            except OSError:
                pass  # the far interface is down: the packet is lost, as on a cable
        timeout = max(0.0, waiting[0][0] - now) if waiting else -1
        for fd, _ in poller.poll(timeout):
            out, direction = routes[fd]
            for _ in range(256):
                try:
                    packet = os.read(fd, 65536)
                except (BlockingIOError, OSError):
                    break
                now = time.monotonic()
                due = direction.due(len(packet), now)
                if due is None:
                    continue
                serial += 1
                direction.queued += 1
                heapq.heappush(waiting, (due, serial, out, packet, direction))


if __name__ == "__main__":
    main()
PY
}
