#!/usr/bin/env bash
# Discovery speed on a simulated LAN (network namespaces, tests/harness/hosts.sh):
#   1. by multicast: from the start of a second copy until both copies list each other, the two
#      on different ports so that the subnet scan cannot find either;
#   2. by the scan alone: the same with every multicast datagram dropped, both on one port, the
#      second copy at .1 and the first at .254, the last batch of the scan;
#   3. one scan over a /24 where nobody answers: `tembrix devices --timeout 0` on a host alone on
#      its segment, against the same command on a host with no address (no scan at all);
#   4. a flood of announcements (valid repeats, made-up peers and noise) at a running copy:
#      its memory before and after, and how long its /info answer takes during the flood against
#      before it.
# Targets: 1 under 1 s, 2 under 3.5 s, 3 under 3.5 s. Each copy's identity is made beforehand,
# so key generation is not counted. Needs root.
#   usage: bench/bench_discovery.sh [build dir (default: build)] [runs (default: 3)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
runs=${2:-3}
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
build_init "$build"
bin=$build_app
[ -x "$bin" ] || { echo "no $bin: build the 'tembrix-test' target first" >&2; exit 2; }
hosts_init

now_ns() { date +%s%N; }
ms() { echo $((($2 - $1) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# A host with an identity already made (one run with no address, before it joins a segment).
warm_host() {
  local host=$1
  shift
  hosts_add "$host"
  hosts_home "$host" "$@"
  hosts_exec "$host" "$host" "$bin" devices --timeout 0 >/dev/null 2>&1
}

# Starts `first`, waits until its own discovery run is over, starts `second` and prints the ms
# from that start until both have listed each other (each exits once it lists one device).
pair_time() {
  local first=$1 second=$2 t0 end1 end2
  hosts_exec "$first" "$first" sh -c "'$bin' devices --timeout 30 --count 1 >'$hosts_work/$first.out' 2>'$hosts_work/$first.err'; date +%s%N >'$hosts_work/$first.end'" &
  spawned+=($!)
  # Its listener is up and its scan of a silent /24 is over (about three seconds).
  until grep -q 'Multicast listener started\|Failed to start multicast listener' "$hosts_work/$first.err" 2>/dev/null; do
    sleep 0.05
  done
  sleep 4
  t0=$(now_ns)
  hosts_exec "$second" "$second" sh -c "'$bin' devices --timeout 30 --count 1 >'$hosts_work/$second.out' 2>'$hosts_work/$second.err'; date +%s%N >'$hosts_work/$second.end'"
  wait "${spawned[@]}"
  spawned=()
  [ -s "$hosts_work/$first.out" ] && [ -s "$hosts_work/$second.out" ] || {
    echo "the copies did not find each other" >&2
    cat "$hosts_work/$first.err" "$hosts_work/$second.err" >&2
    exit 1
  }
  end1=$(cat "$hosts_work/$first.end")
  end2=$(cat "$hosts_work/$second.end")
  ms "$t0" $((end1 > end2 ? end1 : end2))
}

echo "Discovery on a simulated LAN, $runs runs each (median, ms)"

# 1. Multicast.
hosts_segment seg1
for i in $(seq "$runs"); do
  warm_host "m$i-a" tb_alias=First tb_port=53501
  warm_host "m$i-b" tb_alias=Second tb_port=53502
  hosts_attach "m$i-a" eth0 seg1 "10.77.1.$((2 * i))/24"
  hosts_attach "m$i-b" eth0 seg1 "10.77.1.$((2 * i + 1))/24"
  pair_time "m$i-a" "m$i-b" >>"$hosts_work/multicast.ms"
  for h in "m$i-a" "m$i-b"; do hosts_link "$h" eth0 down; done
done
multicast=$(median <"$hosts_work/multicast.ms")
echo "1. second copy started -> both listed, multicast:   $multicast ms (target < 1000; runs: $(paste -sd' ' "$hosts_work/multicast.ms"))"

# 2. The scan alone.
for i in $(seq "$runs"); do
  hosts_segment "seg2-$i"
  warm_host "s$i-a" tb_alias=First tb_port=53317
  warm_host "s$i-b" tb_alias=Second tb_port=53317
  hosts_drop_multicast "s$i-a"
  hosts_drop_multicast "s$i-b"
  hosts_attach "s$i-a" eth0 "seg2-$i" 10.77.2.254/24
  hosts_attach "s$i-b" eth0 "seg2-$i" 10.77.2.1/24
  pair_time "s$i-a" "s$i-b" >>"$hosts_work/scan.ms"
done
scan=$(median <"$hosts_work/scan.ms")
echo "2. second copy started -> both listed, scan alone:  $scan ms (target < 3500; runs: $(paste -sd' ' "$hosts_work/scan.ms"))"

# 3. A silent /24, against the same command without an address.
hosts_segment seg3
warm_host lone tb_alias=Lone tb_port=53317
warm_host bare tb_alias=Bare tb_port=53317
hosts_attach lone eth0 seg3 10.77.3.1/24
for i in $(seq "$runs"); do
  for host in lone bare; do
    t0=$(now_ns)
    hosts_exec "$host" "$host" "$bin" devices --timeout 0 >/dev/null 2>&1
    ms "$t0" "$(now_ns)" >>"$hosts_work/$host.ms"
  done
done
lone=$(median <"$hosts_work/lone.ms")
bare=$(median <"$hosts_work/bare.ms")
echo "3. one run over a silent /24:                        $lone ms, without an address $bare ms: the scan $((lone - bare)) ms (target < 3500)"

# 4. A flood at a running copy.
hosts_segment seg4
warm_host target tb_alias=Target tb_port=53317
hosts_add flood
hosts_attach target eth0 seg4 10.77.4.1/24
hosts_attach flood eth0 seg4 10.77.4.2/24
hosts_exec target target "$bin" devices --timeout 60 >/dev/null 2>"$hosts_work/target.err" &
spawned+=($!)
hosts_track $!
until grep -q 'Multicast listener started' "$hosts_work/target.err" 2>/dev/null; do sleep 0.05; done
sleep 4
pid=$(ip netns pids "$(hosts_ns target)" | while read -r p; do
  [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$(readlink -f "$bin")" ] && echo "$p"
done | head -1)
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
info_ms() {
  hosts_exec flood flood curl -s -o /dev/null -w '%{time_total}\n' --max-time 5 http://10.77.4.1:53317/api/tembrix/v2/info |
    awk '{ printf "%d\n", $1 * 1000 }'
}
for i in 1 2 3 4 5; do info_ms; done >"$hosts_work/idle.ms"
rss_before=$(rss)
rate=${BENCH_FLOOD_RATE:-3000}
seconds=${BENCH_FLOOD_SECONDS:-5}
hosts_exec flood flood /usr/bin/python3 - "$rate" "$seconds" <<'PY' &
import json, os, socket, sys, time
rate, seconds = int(sys.argv[1]), float(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("10.77.4.2"))
def payload(fp, port):
    return json.dumps({"alias": "Flood", "version": "2.1", "fingerprint": fp, "port": port,
                       "deviceType": "desktop", "protocol": "http", "download": False,
                       "announce": True}, separators=(",", ":")).encode()
repeat = payload("flood-peer", 9)
start, sent = time.time(), 0
while time.time() - start < seconds:
    for _ in range(rate // 100):
        k = sent % 10
        if k < 7:
            d = repeat
        elif k < 9:
            d = payload("made-up-%d" % sent, 9)
        else:
            d = os.urandom(1200)
        s.sendto(d, ("224.0.0.167", 53316))
        sent += 1
    time.sleep(max(0.0, start + sent / rate - time.time()))
print(sent, file=sys.stderr)
PY
flood_pid=$!
sleep 1
for i in $(seq $((seconds - 2))); do info_ms; sleep 0.5; done >"$hosts_work/flood.ms"
wait "$flood_pid"
rss_during=$(rss)
sleep 2
rss_after=$(rss)
idle=$(median <"$hosts_work/idle.ms")
flooded=$(sort -n "$hosts_work/flood.ms" | tail -1)
echo "4. flood of $rate datagrams/s for ${seconds} s (70 % one peer repeating, 20 % made-up peers, 10 % noise):"
echo "   memory ${rss_before} KiB before, ${rss_during} KiB at its end, ${rss_after} KiB 2 s later"
echo "   /info answer: ${idle} ms idle (median), ${flooded} ms worst during the flood"
