# A simulated LAN for discovery tests and benchmarks, sourced by them (needs root and iproute2;
# nft for lan_drop_multicast). Hosts are network namespaces; each segment is a bridge inside a
# switch namespace of its own, and a host joins a segment by a veth pair created inside its
# namespace. Nothing is created in the caller's namespace, so the machine's real interfaces never
# see a datagram. Everything goes away on exit.
#
#   lan_init                      checks the tools, sets the clean-up trap, makes $lan_work
#   lan_segment SEG               a bridge named SEG
#   lan_host HOST                 a namespace with loopback up
#   lan_attach HOST IF SEG ADDR   interface IF of HOST on segment SEG with ADDR (CIDR)
#   lan_drop_multicast HOST       drops every multicast datagram HOST sends or receives
#   lan_dropped HOST              how many it dropped so far
#   lan_home HOST [KEY=VALUE...]  a HOME of its own for HOST, with these preferences
#   lan_exec HOST CMD...          runs CMD inside HOST with HOST's HOME
#   lan_spawn HOST OUT CMD...     the same in the background, stdout to OUT, stderr to OUT.err

lan_prefix=tbx$$
lan_switch=$lan_prefix-sw
lan_namespaces=()
lan_pids=()
lan_work=

lan_cleanup() {
  local pid ns
  for pid in "${lan_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Whatever still runs inside the namespaces made here, by process id.
  for ns in "${lan_namespaces[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  done
  for pid in "${lan_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${lan_namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  [ -z "$lan_work" ] || rm -rf "$lan_work"
}

lan_init() {
  if [ "$(id -u)" != 0 ]; then
    echo "needs root (network namespaces)" >&2
    exit 1
  fi
  export PATH=$PATH:/usr/sbin:/sbin
  command -v ip >/dev/null || { echo "needs iproute2" >&2; exit 1; }
  trap lan_cleanup EXIT
  trap 'exit 130' INT TERM
  lan_work=$(mktemp -d)
  ip netns add "$lan_switch"
  lan_namespaces+=("$lan_switch")
  ip -n "$lan_switch" link set lo up
}

lan_ns() { echo "$lan_prefix-$1"; }

lan_segment() {
  ip -n "$lan_switch" link add "$1" type bridge
  # Group traffic is flooded to every port, as on an unmanaged switch.
  ip -n "$lan_switch" link set "$1" type bridge mcast_snooping 0
  ip -n "$lan_switch" link set "$1" up
}

lan_host() {
  local ns
  ns=$(lan_ns "$1")
  ip netns add "$ns"
  lan_namespaces+=("$ns")
  ip -n "$ns" link set lo up
}

lan_attach() {
  local host=$1 ifname=$2 segment=$3 address=$4 ns port
  ns=$(lan_ns "$host")
  port="$host-$ifname"
  ip -n "$ns" link add "$ifname" type veth peer name "$port" netns "$lan_switch"
  ip -n "$lan_switch" link set "$port" master "$segment"
  ip -n "$lan_switch" link set "$port" up
  ip -n "$ns" addr add "$address" dev "$ifname"
  ip -n "$ns" link set "$ifname" up
}

lan_drop_multicast() {
  command -v nft >/dev/null || { echo "needs nft (package nftables)" >&2; exit 1; }
  ip netns exec "$(lan_ns "$1")" nft -f - <<'NFT'
table ip nomulticast {
  chain output { type filter hook output priority 0; ip daddr 224.0.0.0/4 counter drop; }
  chain input { type filter hook input priority 0; ip daddr 224.0.0.0/4 counter drop; }
}
NFT
}

lan_dropped() {
  ip netns exec "$(lan_ns "$1")" nft list table ip nomulticast |
    sed -n 's/.*counter packets \([0-9]*\).*/\1/p' | awk '{ n += $1 } END { print n + 0 }'
}

lan_home() {
  local host=$1 home
  shift
  home=$lan_work/$host
  mkdir -p "$home/.config/Tembrix" "$home/.local/share" "$home/.cache" "$home/run" "$home/Downloads"
  chmod 700 "$home/run" "$home/.config/Tembrix"
  {
    echo "[General]"
    local pair
    for pair in "$@"; do echo "$pair"; done
  } >"$home/.config/Tembrix/Tembrix.conf"
  chmod 600 "$home/.config/Tembrix/Tembrix.conf"
}

lan_exec() {
  local host=$1 home
  shift
  home=$lan_work/$host
  ip netns exec "$(lan_ns "$host")" env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" "$@"
}

lan_spawn() {
  local host=$1 out=$2
  shift 2
  lan_exec "$host" "$@" >"$out" 2>"$out.err" &
  lan_pids+=($!)
}
