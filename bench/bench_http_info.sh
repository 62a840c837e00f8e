#!/usr/bin/env bash
# Requests per second of GET /api/tembrix/v2/info: Tembrix's server (bench_server, through the
# real router) against nginx serving the same bytes as a static file. Loopback only; each run
# lasts BENCH_DURATION seconds (default 5). Prints both rates, peak memory and the ratio.
#
#   bench/bench_http_info.sh [build-dir]
#
# The build directory (default build-bench/) is configured as an optimised Release build
# without the UI when it does not exist yet; only bench_server is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/build.sh"
. "$root/tests/harness/nginx.sh"
build_bench_init "${1:-}"
duration=${BENCH_DURATION:-5}
connections=${BENCH_CONNECTIONS:-32}
path=/api/tembrix/v2/info

for tool in wrk nginx curl ss; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
build_targets bench_server
build_note_optimised
server_bin=$build_dir/bench/bench_server

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Peak resident memory of a process, in MiB.
peak_mib() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# wrk's requests per second for a URL.
rate() {
  wrk -t2 -c"$connections" -d"${duration}s" "$1" | awk '/Requests\/sec:/ { print $2 }'
}

# Tembrix
"$server_bin" --info-file "$work/info.json" >"$work/server.out" 2>&1 &
pids+=($!)
server_pid=$!
for _ in $(seq 100); do grep -q '^port ' "$work/server.out" 2>/dev/null && break; sleep 0.05; done
tembrix_port=$(awk '/^port / { print $2 }' "$work/server.out")
[ -n "$tembrix_port" ] || { cat "$work/server.out" >&2; exit 1; }

# nginx: one worker (the Tembrix server is one thread), no logging, same bytes and content type.
nginx_port=""
for candidate in $(seq 20080 20180); do
  if ! ss -ltnH "sport = :$candidate" | grep -q .; then nginx_port=$candidate; break; fi
done
[ -n "$nginx_port" ] || { echo "no free loopback port for nginx" >&2; exit 1; }
nginx_conf "$work/nginx" "127.0.0.1:$nginx_port" --single-process --connections 1024 --keepalive 1000000 -- \
  "location = $path {" "  default_type \"application/json; charset=utf-8\";" "  alias $work/info.json;" "}"
nginx_start "$work/nginx"
pids+=("$nginx_pid")

# Same answer bytes from both.
curl -sf "http://127.0.0.1:$tembrix_port$path" >"$work/a.json"
curl -sf "http://127.0.0.1:$nginx_port$path" >"$work/b.json"
cmp -s "$work/a.json" "$work/b.json" || { echo "the two servers answer different bytes" >&2; exit 1; }

echo "GET $path, wrk -t2 -c$connections -d${duration}s, loopback, one after the other"
tembrix_rate=$(rate "http://127.0.0.1:$tembrix_port$path")
nginx_rate=$(rate "http://127.0.0.1:$nginx_port$path")
printf '%-8s %12s req/s   peak RSS %s MiB\n' tembrix "$tembrix_rate" "$(peak_mib "$server_pid")"
printf '%-8s %12s req/s   peak RSS %s MiB\n' nginx "$nginx_rate" "$(peak_mib "$nginx_pid")"
awk -v a="$tembrix_rate" -v b="$nginx_rate" 'BEGIN { printf "ratio tembrix/nginx: %.2f\n", (b > 0 ? a / b : 0) }'
