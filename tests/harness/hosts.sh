# shellcheck shell=bash
# Hosts for end-to-end tests, UI flows and benchmarks; the one place that makes network
# namespaces and links. A host is a network namespace with loopback up; hosts are joined by a
# veth pair, by bridges (one per LAN segment, inside a switch namespace of its own), or by the
# user-space netem wire. Nothing is created in the caller's namespace, so the machine's real
# interfaces never see a packet. Sourced (needs root and iproute2; python3 for the wire, nft for
# hosts_drop_multicast); everything goes away on exit through one clean-up trap.
#
#   hosts_available               true when hosts can be made here (root, network namespaces);
#                                 a test that may run elsewhere skips when it is false
#   hosts_init                    checks the tools, sets the clean-up trap, makes $hosts_work
#   hosts_cleanup                 ends and removes everything made since hosts_init, early
#   hosts_add HOST                a namespace for HOST, loopback up
#   hosts_ns HOST                 the name of HOST's namespace
#   hosts_pair A B [ADDR_A ADDR_B] [IF]
#                                 a veth pair, interface IF (eth0) in both, up, with these
#                                 addresses (CIDR)
#   hosts_segment SEG             a bridge named SEG: a LAN segment
#   hosts_attach HOST IF SEG ADDR interface IF of HOST on segment SEG with ADDR (CIDR)
#   hosts_tun HOST ADDR           a persistent point-to-point interface tb0 with ADDR (CIDR), for
#                                 the wire
#   hosts_wire A B [A_TO_B [B_TO_A]]
#                                 (re)starts the wire between tb0 of A and of B, spoiling each
#                                 direction as `tc qdisc ... netem` would ("delay 200ms",
#                                 "loss 5%", "delay 10ms reorder 25% 50%", "rate 8mbit",
#                                 "limit N"; "" or none: a clean wire). In user space, because
#                                 many kernels (CI's among them) are built without netem.
#   hosts_wire_stop               stops it; $hosts_wire_counts then says what it did to the
#                                 packets: "passed N lost N overflowed N early N"
#   hosts_wire_count KEY          one of the counts of the wire stopped last (or of the last
#                                 hosts_wire_break); "carried": the TCP payload bytes A sent to B
#   hosts_wire_break              turns the running wire's breaking on or off: while on, every
#                                 TCP packet is dropped and answered with resets to both ends,
#                                 and new connections are refused; sets $hosts_wire_counts
#   hosts_link HOST IF SETTING... HOST's interface IF set so: up, down, multicast off
#   hosts_link_down HOST IF SECONDS
#                                 HOST's interface IF down for SECONDS, then up again (blocks)
#   hosts_drop_multicast HOST     drops every multicast datagram HOST sends or receives
#   hosts_dropped HOST            how many it dropped so far
#   hosts_home NAME [KEY=VALUE...]
#                                 a fresh HOME $hosts_work/NAME with these preferences
#   hosts_run HOST CMD...         CMD inside HOST
#   hosts_exec HOST HOME CMD...   CMD inside HOST with HOME's settings (HOME a name, as above)
#   hosts_spawn HOST HOME OUT CMD...
#                                 the same in the background, stdout to OUT, stderr to OUT.err;
#                                 sets hosts_spawned (tracked)
#   hosts_track PID               a process of the caller's to end (and wait for) at exit
#   hosts_on_exit [--after] CMD...
#                                 runs CMD at clean-up: before the processes in the hosts are
#                                 ended, or with --after once they are
#   hosts_poll SECONDS CMD...     polls CMD every 0.1 s until it succeeds, at most SECONDS
#   hosts_app_pids HOST           the test build's processes inside HOST ($build_app of build.sh),
#                                 by name (a rebuild in the middle of a run replaces the file)
#   hosts_sandbox SCRIPT ARGS...  for tests of one host: re-runs SCRIPT inside a network
#                                 namespace of its own (loopback only, up); returns in that copy
#
# $hosts_addr[HOST] is the address last given to HOST (no prefix length).

hosts_prefix=tbh$$
hosts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
hosts_work=${hosts_work:-}
hosts_python=
hosts_wire_pid=
hosts_wire_counts=
hosts_spawned=
hosts_pids=()
hosts_exit_hooks=()
hosts_after_exit_hooks=()
hosts_namespaces=()
hosts_switch=
declare -A hosts_addr=()

hosts_ns() { echo "$hosts_prefix-$1"; }

hosts_in_namespaces() {
  local ns
  for ns in "${hosts_namespaces[@]}"; do ip netns pids "$ns" 2>/dev/null || true; done
}

hosts_cleanup() {
  local hook pid ns _
  for hook in "${hosts_exit_hooks[@]}"; do eval "$hook" || true; done
  for pid in "${hosts_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Whatever still runs inside the namespaces (the wire, applications, X servers, buses), by
  # process id: asked first, so that X servers remove their lock files, then forced.
  for pid in $(hosts_in_namespaces); do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 30); do
    [ -z "$(hosts_in_namespaces)" ] && break
    sleep 0.1
  done
  for pid in $(hosts_in_namespaces); do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${hosts_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${hosts_namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  for hook in "${hosts_after_exit_hooks[@]}"; do eval "$hook" || true; done
  [ -z "$hosts_work" ] || rm -rf "$hosts_work"
  # Called early, it leaves nothing behind for hosts_init to trip over.
  hosts_work=
  hosts_wire_pid=
  hosts_switch=
  hosts_pids=()
  hosts_namespaces=()
  hosts_exit_hooks=()
  hosts_after_exit_hooks=()
}

hosts_available() {
  [ "$(id -u)" = 0 ] || return 1
  local probe=tbprobe$$
  PATH=$PATH:/usr/sbin:/sbin ip netns add "$probe" 2>/dev/null || return 1
  PATH=$PATH:/usr/sbin:/sbin ip netns del "$probe"
}

hosts_init() {
  if [ "$(id -u)" != 0 ]; then
    echo "needs root (network namespaces)" >&2
    exit 1
  fi
  export PATH=$PATH:/usr/sbin:/sbin
  local tool
  for tool in ip timeout; do
    command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }
  done
  trap hosts_cleanup EXIT
  trap 'exit 130' INT TERM
  hosts_work=$(mktemp -d)
}

hosts_on_exit() {
  if [ "$1" = --after ]; then
    shift
    hosts_after_exit_hooks+=("$*")
  else
    hosts_exit_hooks+=("$*")
  fi
}

hosts_track() { hosts_pids+=("$1"); }

hosts_add() {
  local ns
  ns=$(hosts_ns "$1")
  ip netns add "$ns"
  hosts_namespaces+=("$ns")
  ip -n "$ns" link set lo up
}

hosts_pair() {
  local a=$1 b=$2 addr_a=${3:-} addr_b=${4:-} ifname=${5:-eth0} h
  ip -n "$(hosts_ns "$a")" link add "$ifname" type veth peer name "$ifname" netns "$(hosts_ns "$b")"
  [ -z "$addr_a" ] || hosts_address "$a" "$ifname" "$addr_a"
  [ -z "$addr_b" ] || hosts_address "$b" "$ifname" "$addr_b"
  for h in "$a" "$b"; do ip -n "$(hosts_ns "$h")" link set "$ifname" up; done
}

# hosts_address HOST IF ADDR: one more address (CIDR) on HOST's interface.
hosts_address() {
  ip -n "$(hosts_ns "$1")" addr add "$3" dev "$2"
  hosts_addr[$1]=${3%/*}
}

hosts_segment() {
  if [ -z "$hosts_switch" ]; then
    hosts_add switch
    hosts_switch=$(hosts_ns switch)
  fi
  ip -n "$hosts_switch" link add "$1" type bridge
  # Group traffic is flooded to every port, as on an unmanaged switch.
  ip -n "$hosts_switch" link set "$1" type bridge mcast_snooping 0
  ip -n "$hosts_switch" link set "$1" up
}

hosts_attach() {
  local host=$1 ifname=$2 segment=$3 address=$4 ns port
  ns=$(hosts_ns "$host")
  port="$host-$ifname"
  ip -n "$ns" link add "$ifname" type veth peer name "$port" netns "$hosts_switch"
  ip -n "$hosts_switch" link set "$port" master "$segment"
  ip -n "$hosts_switch" link set "$port" up
  hosts_address "$host" "$ifname" "$address"
  ip -n "$ns" link set "$ifname" up
}

hosts_tun() {
  local ns
  ns=$(hosts_ns "$1")
  [ -c /dev/net/tun ] || { echo "needs /dev/net/tun" >&2; exit 1; }
  # Persistent, so that the wire can be restarted with other settings while the addresses stay.
  ip -n "$ns" tuntap add dev tb0 mode tun
  ip -n "$ns" link set tb0 multicast on
  hosts_address "$1" tb0 "$2"
  ip -n "$ns" link set tb0 up
}

hosts_poll() {
  local until
  until=$(hosts_now_us)
  until=$((until + ${1%.*} * 1000000))
  shift
  while [ "$(hosts_now_us)" -lt $until ]; do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

hosts_now_us() { echo "${EPOCHREALTIME/./}"; }

hosts_wire_stop() {
  [ -n "$hosts_wire_pid" ] || return 0
  kill "$hosts_wire_pid" 2>/dev/null || true
  wait "$hosts_wire_pid" 2>/dev/null || true
  hosts_wire_pid=
  hosts_wire_counts=$(cat "$hosts_work/wire.counts" 2>/dev/null || true)
}

hosts_wire() {
  local a=$1 b=$2 ab=${3:-} ba=${4:-}
  if [ -z "$hosts_python" ]; then
    command -v python3 >/dev/null || { echo "needs python3" >&2; exit 1; }
    # The system's own interpreter starts at once; a version manager's shim can take a second.
    hosts_python=/usr/bin/python3
    [ -x "$hosts_python" ] || hosts_python=$(command -v python3)
  fi
  hosts_wire_stop
  rm -f "$hosts_work/wire.ready" "$hosts_work/wire.counts"
  ip netns exec "$(hosts_ns "$a")" "$hosts_python" "$hosts_dir/wire.py" "$(hosts_ns "$b")" \
    "$ab" "$ba" "$hosts_work/wire.ready" "$hosts_work/wire.counts" 2>>"$hosts_work/wire.err" &
  hosts_wire_pid=$!
  hosts_pids+=("$hosts_wire_pid")
  hosts_poll 10 test -e "$hosts_work/wire.ready" || {
    cat "$hosts_work/wire.err" >&2
    echo "the wire did not start" >&2
    exit 1
  }
}

hosts_wire_break() {
  rm -f "$hosts_work/wire.counts"
  kill -USR1 "$hosts_wire_pid"
  hosts_poll 5 test -e "$hosts_work/wire.counts" || { echo "the wire did not answer" >&2; exit 1; }
  hosts_wire_counts=$(cat "$hosts_work/wire.counts")
}

hosts_wire_count() {
  awk -v k="$1" '{ for (i = 1; i < NF; i += 2) if ($i == k) print $(i + 1) }' <<<"$hosts_wire_counts"
}

hosts_link() { ip -n "$(hosts_ns "$1")" link set dev "$2" "${@:3}"; }

hosts_link_down() {
  hosts_link "$1" "$2" down
  sleep "$3"
  hosts_link "$1" "$2" up
}

hosts_drop_multicast() {
  command -v nft >/dev/null || { echo "needs nft (package nftables)" >&2; exit 1; }
  ip netns exec "$(hosts_ns "$1")" nft -f - <<'NFT'
table ip nomulticast {
  chain output { type filter hook output priority 0; ip daddr 224.0.0.0/4 counter drop; }
  chain input { type filter hook input priority 0; ip daddr 224.0.0.0/4 counter drop; }
}
NFT
}

hosts_dropped() {
  ip netns exec "$(hosts_ns "$1")" nft list table ip nomulticast |
    sed -n 's/.*counter packets \([0-9]*\).*/\1/p' | awk '{ n += $1 } END { print n + 0 }'
}

hosts_home() {
  local h=$hosts_work/$1 pair
  shift
  rm -rf "$h"
  mkdir -p "$h/.config/Tembrix" "$h/.local/share" "$h/.cache" "$h/run" "$h/Downloads"
  chmod 700 "$h/run" "$h/.config/Tembrix"
  { echo "[General]"; for pair in "$@"; do echo "$pair"; done; } >"$h/.config/Tembrix/Tembrix.conf"
  chmod 600 "$h/.config/Tembrix/Tembrix.conf"
}

hosts_run() {
  local ns
  ns=$(hosts_ns "$1")
  shift
  ip netns exec "$ns" "$@"
}

hosts_exec() {
  local ns h=$hosts_work/$2
  ns=$(hosts_ns "$1")
  shift 2
  ip netns exec "$ns" env HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" \
    XDG_CACHE_HOME="$h/.cache" XDG_RUNTIME_DIR="$h/run" "$@"
}

hosts_spawn() {
  local host=$1 home=$2 out=$3
  shift 3
  hosts_exec "$host" "$home" "$@" >"$out" 2>"$out.err" &
  hosts_spawned=$!
  hosts_pids+=("$hosts_spawned")
}

hosts_app_pids() {
  local pid name
  # The kernel keeps the first 15 bytes of a process's name.
  name=$(basename "${build_app:-tembrix-test}" | cut -c1-15)
  for pid in $(ip netns pids "$(hosts_ns "$1")"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] && echo "$pid"
  done
  return 0
}

hosts_sandbox() {
  local script=$1
  shift
  [ "${TEMBRIX_HOSTS_SANDBOXED:-}" = 1 ] && return 0
  local unshare=(unshare -n)
  [ "$(id -u)" = 0 ] || unshare=(unshare -rn)
  export TEMBRIX_HOSTS_SANDBOXED=1
  exec "${unshare[@]}" bash -c 'ip link set lo up && exec bash "$0" "$@"' "$script" "$@"
}
