#!/usr/bin/env bash
# Configures and builds Tembrix into build/ (or $TEMBRIX_BUILD_DIR) with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TEMBRIX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEMBRIX_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir"
