#!/usr/bin/env bash
# Start-up time of the real application: from process start to the first frame (the splash)
# and to the first frame of the home page, on a first start (the identity's RSA key is
# generated) and on a start with an existing identity. Reference: `openssl genrsa 2048`, the
# key generation on its own. Runs in a private network namespace and X server with a temporary
# HOME.
#   usage: bench/bench_startup.sh [build dir (default: build)] [runs per case (default: 5)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/display.sh"
build=$(realpath "${1:-$root/build}")
runs=${2:-5}
. "$root/tests/harness/build.sh"
build_init "$build"
bin=$build_app
[ -x "$bin" ] || { echo "no $bin: build the 'tembrix-test' target first" >&2; exit 2; }
display_sandbox "$0" "$build" "$runs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now_ms() { date +%s%3N; }
probe_ms() { grep -m1 "^$2 " "$1" | sed -n 's/.*epoch_ms=\([0-9]*\).*/\1/p'; }

# One start; appends "<to first frame> <to home page>" in ms to $3.
measure() {
  local home=$1 tag=$2 out=$3 log start
  display_home "$home"
  log=$work/$tag.log
  start=$(now_ms)
  display_probe "$bin" "$log" || { echo "run $tag failed:" >&2; cat "$log.err" >&2; exit 1; }
  echo "$(($(probe_ms "$log" 'page splash') - start)) $(($(probe_ms "$log" 'page home') - start))" >>"$out"
}

stats() { # column of file -> "median mean min max"
  awk -v c="$2" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1; s += $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%7.0f %7.0f %7.0f %7.0f", m, s / NR, v[1], v[NR] }'
}

# Warm-up (file cache, fontconfig cache) and the identity that the "existing" case reuses.
measure "$work/existing" warmup /dev/null
: >"$work/first.txt"
: >"$work/existing.txt"
: >"$work/genrsa.txt"
for i in $(seq "$runs"); do
  measure "$work/first-$i" "first-$i" "$work/first.txt"
  measure "$work/existing" "existing-$i" "$work/existing.txt"
  start=$(now_ms)
  openssl genrsa -out "$work/key.pem" 2048 2>/dev/null
  echo "$(($(now_ms) - start))" >>"$work/genrsa.txt"
done

echo "start-up, $runs runs each, milliseconds         median    mean     min     max"
printf "first start:    to first frame (splash)       %s\n" "$(stats "$work/first.txt" 1)"
printf "first start:    to home page                  %s\n" "$(stats "$work/first.txt" 2)"
printf "existing:       to first frame (splash)       %s\n" "$(stats "$work/existing.txt" 1)"
printf "existing:       to home page                  %s\n" "$(stats "$work/existing.txt" 2)"
printf "reference:      openssl genrsa 2048           %s\n" "$(stats "$work/genrsa.txt" 1)"
awk 'FNR == 1 { f++ } f == 1 { a += $2; n++ } f == 2 { b += $2 } f == 3 { g += $1 }
  END { printf "ratio first/existing (home page): %.2f; first minus existing: %.0f ms = %.2f x genrsa\n",
        a / b, (a - b) / n, (a - b) / g }' "$work/first.txt" "$work/existing.txt" "$work/genrsa.txt"
