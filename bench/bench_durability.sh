#!/usr/bin/env bash
# The cost of making many small received files durable before they are answered: a flush per
# file against flushes shared by the files that finish together, in several ways, each against
# writing the same files with no flush and one sync at the end. No network. Prints seconds and
# the ratio to that reference.
#   usage: bench/bench_durability.sh [build dir (default: build)]
#          (BENCH_DIR=/var/tmp, BENCH_SMALL_COUNT=1000, BENCH_GROUP=6, BENCH_ROUNDS=5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
bin=$build/bench/bench_durability
[ -x "$bin" ] || { echo "no $bin: build the 'bench_durability' target first" >&2; exit 2; }
work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
trap 'rm -rf "$work"' EXIT
"$bin" --dir "$work" --files "${BENCH_SMALL_COUNT:-1000}" --group "${BENCH_GROUP:-6}" --rounds "${BENCH_ROUNDS:-5}"
