#!/usr/bin/env bash
# Downloading from a web share: one file (1 GiB by default) fetched by curl from
# `tembrix share` and, in the same run, the same file from nginx; then the same file by headless
# Chromium from `tembrix share` when Chromium and Selenium are installed. Best of two runs each;
# prints seconds, MiB/s, Tembrix's peak memory and the ratios. Runs inside its own network
# namespace (loopback only).
#
#   bench/bench_browser.sh [build-dir]      (BENCH_SIZE_MIB=1024 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
. "$root/tests/harness/nginx.sh"
hosts_sandbox "$0" "$@"
build_init "${1:-}"
build_need "$build_app"
size_mib=${BENCH_SIZE_MIB:-1024}
py=/usr/bin/python3

work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
app=""
cleanup() {
  [ -n "$app" ] && kill -INT "$app" 2>/dev/null
  nginx_stop 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "Preparing a ${size_mib} MiB file in $work"
mkdir -p "$work/www" "$work/home/.config/Tembrix" "$work/home/run" "$work/out"
chmod 700 "$work/home/run"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/big.bin"
sync

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
rate() { awk -v s="$1" -v m="$size_mib" 'BEGIN { printf "%.0f", m / s }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

# ---- Tembrix
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home/run \
  "$build_app" share "$work/www/big.bin" --pin 1234 </dev/null >"$work/share.out" 2>"$work/share.err" &
app=$!
for _ in $(seq 200); do grep -q '^Open http' "$work/share.out" && break; sleep 0.05; done
link=$(sed -n 's/^Open \(http[^ ]*\) on the other device$/\1/p' "$work/share.out")
[ -n "$link" ] || { cat "$work/share.out" "$work/share.err" >&2; exit 1; }
curl -s -c "$work/cookies" -o /dev/null -d pin=1234 "${link}pin"
file=$(curl -s -b "$work/cookies" "$link" | grep -o 'href="[^"]*/f/[0-9a-f]*"' | head -1 | sed 's/^href="//; s/"$//')
[ -n "$file" ] || { echo "no file link on the page" >&2; exit 1; }
url=${link%%/s/*}$file

runs=()
for _ in 1 2; do
  t0=$(now)
  curl -s -b "$work/cookies" -o "$work/out/got.bin" "$url"
  runs+=("$(secs "$t0" "$(now)")")
done
cmp -s "$work/www/big.bin" "$work/out/got.bin" || { echo "Tembrix served other bytes" >&2; exit 1; }
rm -f "$work/out/got.bin"
tembrix_s=$(best "${runs[@]}")
peak=$(awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$app/status")

# ---- the browser, from the same share
browser_s=""
if command -v chromium >/dev/null && "$py" -c 'import selenium' 2>/dev/null; then
  runs=()
  for _ in 1 2; do
    rm -rf "$work/out" && mkdir -p "$work/out"
    t0=$(now)
    "$py" "$root/tests/e2e/support/browser_check.py" fetch "$link" 1234 "$work/out" >/dev/null
    runs+=("$(secs "$t0" "$(now)")")
  done
  cmp -s "$work/www/big.bin" "$work/out/big.bin" || { echo "the browser saved other bytes" >&2; exit 1; }
  rm -rf "$work/out" && mkdir -p "$work/out"
  browser_s=$(best "${runs[@]}")
fi
kill -INT "$app"
wait "$app" 2>/dev/null || true
app=""

# ---- nginx, the same file
nginx_port=41320
nginx_conf "$work/nginx" "127.0.0.1:$nginx_port" --single-process --as-root -- "location / { root $work/www; }"
nginx_start "$work/nginx"
runs=()
for _ in 1 2; do
  t0=$(now)
  curl -s -o "$work/out/got.bin" "http://127.0.0.1:$nginx_port/big.bin"
  runs+=("$(secs "$t0" "$(now)")")
done
cmp -s "$work/www/big.bin" "$work/out/got.bin" || { echo "nginx served other bytes" >&2; exit 1; }
nginx_stop
nginx_s=$(best "${runs[@]}")

echo
printf '%-34s %8s s %7s MiB/s\n' "curl from nginx" "$nginx_s" "$(rate "$nginx_s")"
printf '%-34s %8s s %7s MiB/s   peak memory %s MiB\n' "curl from tembrix share" "$tembrix_s" "$(rate "$tembrix_s")" "$peak"
[ -z "$browser_s" ] ||
  printf '%-34s %8s s %7s MiB/s   (start of Chromium included)\n' "Chromium from tembrix share" "$browser_s" "$(rate "$browser_s")"
awk -v t="$tembrix_s" -v n="$nginx_s" 'BEGIN { printf "tembrix / nginx time ratio: %.2f\n", t / n }'
[ -z "$browser_s" ] || awk -v t="$browser_s" -v n="$nginx_s" 'BEGIN { printf "chromium+tembrix / curl+nginx time ratio: %.2f\n", t / n }'
