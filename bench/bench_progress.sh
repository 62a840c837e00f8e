#!/usr/bin/env bash
# The cost of one progress step with 1,000 and 10,000 files: a step on the chunked list with its
# sums kept up to date, announced at most twenty times a second, against the step on a plain list
# that copied and summed every file and was announced each time; and the window's comparison of
# consecutive records. No network. Prints "<what> files=<n> before_ns after_ns ratio" lines.
#   usage: bench/bench_progress.sh [build dir (default: build)] [steps per figure (default: 20000)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
steps=${2:-20000}
bin=$build/bench/bench_progress
[ -x "$bin" ] || { echo "no $bin: build the 'bench_progress' target first" >&2; exit 2; }
"$bin" --steps "$steps"
