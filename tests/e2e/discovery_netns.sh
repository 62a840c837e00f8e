#!/usr/bin/env bash
# Copies of Tembrix on a simulated LAN (network namespaces, see tests/harness/hosts.sh) find
# each other with `tembrix devices`:
#   1. three hosts on one segment, each on its own port (so the subnet scan, which probes only
#      its own port, cannot find the others): found by multicast, one of them over HTTPS;
#   2. three hosts on one port with every multicast datagram dropped: found by the scan;
#   3. a host with two interfaces on two segments, each with one more host, all on their own
#      ports: found from both segments, and it finds both.
# Needs root. Usage: discovery_netns.sh <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
. "$here/../harness/build.sh"
. "$here/../harness/hosts.sh"
build_init "$build"
bin=$build_app
build_need "$bin"
hosts_init

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs `tembrix devices` on every given host at once and waits for all of them.
devices_on() {
  local seconds=$1 host
  shift
  for host in "$@"; do
    hosts_spawn "$host" "$host" "$hosts_work/$host.out" timeout 60 "$bin" devices --timeout "$seconds"
    spawned+=("$hosts_spawned")
  done
  local pid status=0
  for pid in "${spawned[@]}"; do wait "$pid" || status=$?; done
  spawned=()
  for host in "$@"; do
    echo "--- $host lists:"
    cat "$hosts_work/$host.out"
  done
  return $status
}

# expect_listed HOST ALIAS ADDRESS PORT PROTOCOL: the line HOST printed for that device.
expect_listed() {
  local host=$1 alias=$2 address=$3 port=$4 protocol=$5
  awk -F '\t' -v a="$alias" -v ip="$address" -v p="$port" -v s="$protocol" \
    '$1 == a && $2 == "desktop" && $3 == ip && $4 == p && $5 == s && length($6) == 64 { found = 1 } END { exit !found }' \
    "$hosts_work/$host.out" || fail "$host does not list $alias at $address:$port ($protocol)"
}

expect_count() {
  local host=$1 count=$2 lines
  lines=$(wc -l <"$hosts_work/$host.out")
  [ "$lines" = "$count" ] || fail "$host lists $lines devices, not $count"
}

echo "=== 1. one segment, by multicast"
hosts_segment lan1
hosts_add a && hosts_attach a eth0 lan1 10.77.0.1/24
hosts_add b && hosts_attach b eth0 lan1 10.77.0.2/24
hosts_add c && hosts_attach c eth0 lan1 10.77.0.3/24
hosts_home a tb_alias=Alpha tb_port=53401
hosts_home b tb_alias=Bravo tb_port=53402
hosts_home c tb_alias=Charlie tb_port=53403 tb_https=true
devices_on 6 a b c || fail "tembrix devices did not exit 0"
expect_listed a Bravo 10.77.0.2 53402 http
expect_listed a Charlie 10.77.0.3 53403 https
expect_listed b Alpha 10.77.0.1 53401 http
expect_listed b Charlie 10.77.0.3 53403 https
expect_listed c Alpha 10.77.0.1 53401 http
expect_listed c Bravo 10.77.0.2 53402 http
for h in a b c; do expect_count $h 2; done
grep -q 'Multicast listener started on 224.0.0.167:53316 (HTTP port 53401)' "$hosts_work/a.out.err" ||
  fail "a did not log its listener"

echo "=== 2. one segment, multicast dropped: by the scan"
hosts_segment lan2
hosts_add d && hosts_attach d eth0 lan2 10.77.2.1/24
hosts_add e && hosts_attach e eth0 lan2 10.77.2.2/24
hosts_add f && hosts_attach f eth0 lan2 10.77.2.3/24
for h in d e f; do
  hosts_drop_multicast $h
  hosts_home $h tb_alias=Host-$h tb_port=53317
done
devices_on 6 d e f || fail "tembrix devices did not exit 0"
expect_listed d Host-e 10.77.2.2 53317 http
expect_listed d Host-f 10.77.2.3 53317 http
expect_listed e Host-d 10.77.2.1 53317 http
expect_listed e Host-f 10.77.2.3 53317 http
expect_listed f Host-d 10.77.2.1 53317 http
expect_listed f Host-e 10.77.2.2 53317 http
for h in d e f; do
  expect_count $h 2
  [ "$(hosts_dropped $h)" -gt 0 ] || fail "$h sent no multicast to drop: the test proves nothing"
done

echo "=== 3. two segments, one host on both"
hosts_segment lan3
hosts_segment lan4
hosts_add m && hosts_attach m eth0 lan3 10.77.3.10/24 && hosts_attach m eth1 lan4 10.77.4.10/24
hosts_add p && hosts_attach p eth0 lan3 10.77.3.1/24
hosts_add q && hosts_attach q eth0 lan4 10.77.4.1/24
hosts_home m tb_alias=Middle tb_port=53410
hosts_home p tb_alias=Papa tb_port=53411
hosts_home q tb_alias=Quebec tb_port=53412
devices_on 6 m p q || fail "tembrix devices did not exit 0"
expect_listed m Papa 10.77.3.1 53411 http
expect_listed m Quebec 10.77.4.1 53412 http
expect_listed p Middle 10.77.3.10 53410 http
expect_listed q Middle 10.77.4.10 53410 http
expect_count m 2
expect_count p 1
expect_count q 1

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; logs in stderr of each host:" >&2
  for f in "$hosts_work"/*.out.err; do echo "--- $f" >&2; cat "$f" >&2; done
  exit 1
fi
echo "all discovery checks passed"
