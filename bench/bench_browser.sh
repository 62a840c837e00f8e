#!/usr/bin/env bash
# A web share in both directions, against nginx in the same run. Down: one file (1 GiB by
# default) fetched by curl from `tembrix share` and from nginx, and by headless Chromium from
# the share when Chromium and Selenium are installed. Up: the same file posted by curl as a
# browser's form to `tembrix receive --web --yes`, against a WebDAV PUT of it to nginx. Best of
# two runs each; prints seconds, MiB/s, Tembrix's peak memory and the ratios. Runs inside its
# own network namespace (loopback only).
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
rm -f "$work/out/got.bin"

# ---- up: a browser's form to tembrix receive --web --yes, and a PUT to nginx
up_runs=()
for _ in 1 2; do
  rm -rf "$work/home/Downloads" "$work/recv.out"
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home/run \
    "$build_app" receive --web --yes </dev/null >"$work/recv.out" 2>"$work/recv.err" &
  app=$!
  for _ in $(seq 200); do grep -q '^Open http' "$work/recv.out" && break; sleep 0.05; done
  link=$(sed -n 's/^Open \(http[^ ]*\) on the other device$/\1/p' "$work/recv.out")
  [ -n "$link" ] || { cat "$work/recv.out" "$work/recv.err" >&2; exit 1; }
  rm -f "$work/cookies"
  curl -s -o /dev/null "$link" # asks to come in; --yes lets it
  for _ in $(seq 100); do grep -q 'in (--yes)' "$work/recv.out" && break; sleep 0.05; done
  curl -s -c "$work/cookies" -o /dev/null "$link"
  csrf=$(curl -s -b "$work/cookies" "$link" | grep -o 'name="csrf" value="[0-9a-f]*"' | sed 's/.*value="//; s/"$//')
  [ -n "$csrf" ] || { echo "no upload form" >&2; exit 1; }
  t0=$(now)
  # As the page's script sends it: the file announced first, so its bytes stream into saving.
  manifest="{\"files\":[{\"name\":\"big.bin\",\"size\":$((size_mib * 1024 * 1024))}]}"
  curl -s -b "$work/cookies" -o /dev/null -F "csrf=$csrf" --form-string "manifest=$manifest" \
    -F "files=@$work/www/big.bin" "${link}upload"
  up_runs+=("$(secs "$t0" "$(now)")")
  up_peak=$(awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$app/status")
  cmp -s "$work/www/big.bin" "$work/home/Downloads/Tembrix/other/big.bin" || { echo "the upload arrived changed" >&2; exit 1; }
  kill -INT "$app"
  wait "$app" 2>/dev/null || true
  app=""
done
tembrix_up_s=$(best "${up_runs[@]}")
dav_port=41321
nginx_dav "$work/dav" "$dav_port" http
nginx_start "$work/dav"
up_runs=()
for _ in 1 2; do
  t0=$(now)
  curl -s -o /dev/null -T "$work/www/big.bin" "http://127.0.0.1:$dav_port/big.bin"
  up_runs+=("$(secs "$t0" "$(now)")")
  rm -f "$work/dav/root/big.bin"
done
nginx_stop
nginx_up_s=$(best "${up_runs[@]}")

echo
printf '%-34s %8s s %7s MiB/s\n' "curl from nginx" "$nginx_s" "$(rate "$nginx_s")"
printf '%-34s %8s s %7s MiB/s   peak memory %s MiB\n' "curl from tembrix share" "$tembrix_s" "$(rate "$tembrix_s")" "$peak"
[ -z "$browser_s" ] ||
  printf '%-34s %8s s %7s MiB/s   (start of Chromium included)\n' "Chromium from tembrix share" "$browser_s" "$(rate "$browser_s")"
printf '%-34s %8s s %7s MiB/s\n' "PUT to nginx (WebDAV)" "$nginx_up_s" "$(rate "$nginx_up_s")"
printf '%-34s %8s s %7s MiB/s   peak memory %s MiB\n' "form post to tembrix receive --web" "$tembrix_up_s" "$(rate "$tembrix_up_s")" "$up_peak"
awk -v t="$tembrix_s" -v n="$nginx_s" 'BEGIN { printf "down: tembrix / nginx time ratio: %.2f\n", t / n }'
awk -v t="$tembrix_up_s" -v n="$nginx_up_s" 'BEGIN { printf "up: tembrix / nginx time ratio: %.2f\n", t / n }'
[ -z "$browser_s" ] || awk -v t="$browser_s" -v n="$nginx_s" 'BEGIN { printf "chromium+tembrix / curl+nginx time ratio: %.2f\n", t / n }'
