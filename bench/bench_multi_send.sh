#!/usr/bin/env bash
# One file to three devices: `tembrix send --to A --to B --to C` (all at once) against three
# `tembrix send` one after the other, same file, same receivers, same run. Three `tembrix
# receive --yes` on hosts of their own (network namespaces on one bridge), the sender on a
# fourth. Every timing ends with `sync`, so the bytes are on disk.
#
# Then whether reading the file once and handing its blocks to every upload would pay: the
# sender's CPU time and its reads (the bytes its read calls returned, rchar of /proc/PID/io,
# sampled until it ends and so a little short; the bytes that came from the disk, its rusage
# block inputs) with the file in the page cache and with it dropped (for this file only),
# against `cat` reading the file as often from the page cache.
#
# Each case runs BENCH_ROUNDS times, the four cases taking turns; the best of each is shown (the
# machine is shared: the best is the one least disturbed).
#
#   bench/bench_multi_send.sh [build-dir]   (BENCH_SIZE_MIB=1024, BENCH_ROUNDS=3,
#                                            BENCH_DIR=/var/tmp, TEMBRIX_BIN overrides the test
#                                            build; needs root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
build_init "${1:-}"
size_mib=${BENCH_SIZE_MIB:-1024}
rounds=${BENCH_ROUNDS:-3}
[ -n "${TEMBRIX_BIN:-}" ] || build_targets tembrix-test
bin=$build_app
build_need "$bin" /usr/bin/time
build_note_optimised

hosts_init
net=10.232.9
hosts_segment lan
hosts_add sender
hosts_attach sender eth0 lan $net.1/24
receivers=(r1 r2 r3)
addresses=()
i=2
for r in "${receivers[@]}"; do
  hosts_add $r
  hosts_attach $r eth0 lan $net.$i/24
  addresses+=($net.$i)
  i=$((i + 1))
done
work=$hosts_work
data=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
hosts_on_exit --after rm -rf "$data"

echo "Preparing ${size_mib} MiB in $data"
big=$data/big.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$big"
sync

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%s", (a == "" || b + 0 < a + 0) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }
cached() { cat "$big" >/dev/null; }
# Drops this file's pages only: the rest of the machine keeps its cache.
uncached() { dd if="$big" iflag=nocache count=0 status=none; }

for r in "${receivers[@]}"; do
  hosts_home $r tb_alias=Bench-$r
  hosts_spawn $r $r "$work/$r.out" "$bin" receive --yes </dev/null
done
hosts_home sender tb_alias=BenchSender
for r in "${receivers[@]}"; do
  hosts_poll 20 grep -q '^Receiving as' "$work/$r.out" || { cat "$work/$r.out.err" >&2; exit 1; }
done

# send ARGS...: one `tembrix send` in the sender's host; adds its CPU seconds (user + system),
# its rchar (sampled) and its bytes read from the disk to cpu, rchar and disk.
cpu=0 rchar=0 disk=0
send() {
  hosts_exec sender sender /usr/bin/time -f '%U %S %I' -o "$work/time" "$bin" send "$@" </dev/null \
    >"$work/send.out" 2>"$work/send.err" &
  local waiter=$! pid= io=
  for _ in $(seq 100); do
    pid=$(hosts_app_pids sender | head -1)
    [ -n "$pid" ] && break
    sleep 0.02
  done
  while [ -n "$pid" ] && io=$(cat "/proc/$pid/io" 2>/dev/null); do
    echo "$io" >"$work/io"
    sleep 0.05
  done
  wait $waiter || { cat "$work/send.out" "$work/send.err" >&2; exit 1; }
  cpu=$(add "$cpu" "$(awk '{ print $1 + $2 }' "$work/time")")
  rchar=$((rchar + $(awk '/^rchar/ { print $2 }' "$work/io")))
  disk=$((disk + $(awk '{ print $3 * 512 }' "$work/time")))
}
clear_received() { for r in "${receivers[@]}"; do rm -rf "$work/$r/Downloads/Tembrix"; done; }
check_received() {
  local r
  for r in "${receivers[@]}"; do
    cmp -s "$big" "$work/$r/Downloads/Tembrix/other/big.bin" || { echo "$r: the received file differs" >&2; exit 1; }
  done
}

# Identities are made on first start: a text message to all three warms everything up.
to=()
for a in "${addresses[@]}"; do to+=(--to "$a"); done
send "${to[@]}" --text warm-up

declare -A t c rc dk
# run NAME parallel|sequential cached|uncached
run() {
  local name=$1 how=$2 cache=$3 t0 a
  clear_received
  sync
  $cache
  cpu=0 rchar=0 disk=0
  t0=$(now)
  if [ "$how" = parallel ]; then
    send "${to[@]}" "$big"
  else
    for a in "${addresses[@]}"; do
      # Each send finds the file as the first did.
      [ "$cache" = uncached ] && uncached
      send "$a" "$big"
    done
  fi
  sync
  t[$name]=$(least "${t[$name]:-}" "$(secs "$t0" "$(now)")")
  c[$name]=$(least "${c[$name]:-}" "$cpu")
  rc[$name]=$rchar dk[$name]=$disk
  check_received
}

for round in $(seq "$rounds"); do
  echo "round $round of $rounds"
  run parallel parallel cached
  run sequential sequential cached
  run parallel_cold parallel uncached
  run sequential_cold sequential uncached
done
clear_received

# What the reads themselves cost: the file read three times from the page cache, as three
# uploads that do not share their blocks read it.
cached
t0=$(now)
/usr/bin/time -f '%U %S' -o "$work/time" bash -c 'for _ in 1 2 3; do cat "$1" >/dev/null; done' sh "$big"
cat_cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$work/time")

echo
echo "${size_mib} MiB to three devices (seconds, up to the bytes being on disk; best of $rounds):"
printf '  %-44s %8s s\n' "all at once (send --to x3), file cached" "${t[parallel]}"
printf '  %-44s %8s s\n' "one after the other (3 x send), file cached" "${t[sequential]}"
printf '  %-44s %8s s\n' "all at once, file not cached" "${t[parallel_cold]}"
printf '  %-44s %8s s\n' "one after the other, file not cached" "${t[sequential_cold]}"
echo "Ratios (one after the other / all at once; above 1 means at once is faster):"
printf '  cached      %s\n' "$(ratio "${t[sequential]}" "${t[parallel]}")"
printf '  not cached  %s\n' "$(ratio "${t[sequential_cold]}" "${t[parallel_cold]}")"
echo
echo "The sender's reads of the file (MiB, last round) and its CPU time (s, best of $rounds):"
printf '  %-30s %10s %12s %8s\n' "" "read calls" "from disk" "CPU"
for n in parallel sequential parallel_cold sequential_cold; do
  printf '  %-30s %10s %12s %8s\n' "$n" "$(mib "${rc[$n]}")" "$(mib "${dk[$n]}")" "${c[$n]}"
done
printf '  %-30s %10s %12s %8s\n' "cat x3 from the page cache" "$((3 * size_mib))" 0 "$cat_cpu"
echo "Reading once and sharing the blocks would save two of the three reads:"
printf '  at most %s s of CPU, %s of the sender'"'"'s %s s (cached, all at once)\n' \
  "$(awk -v c="$cat_cpu" 'BEGIN { printf "%.2f", c * 2 / 3 }')" \
  "$(awk -v c="$cat_cpu" -v s="${c[parallel]}" 'BEGIN { printf "%.1f%%", 100 * c * 2 / 3 / s }')" "${c[parallel]}"
printf '  and %s MiB of disk reads (not cached, all at once: %s MiB from disk for %s MiB sent)\n' \
  "$(awk -v d="${dk[parallel_cold]}" -v s="$size_mib" 'BEGIN { v = d / 1048576 - s; printf "%.0f", (v > 0 ? v : 0) }')" \
  "$(mib "${dk[parallel_cold]}")" "$((3 * size_mib))"
