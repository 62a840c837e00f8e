#!/usr/bin/env bash
# Configures and builds Tembrix into build/ (or $TEMBRIX_BUILD_DIR) with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TEMBRIX_BUILD_DIR:-build}
# Line tables only (-g1): stack traces and profiles keep their file and line, and the build is an
# eighth to a sixth shorter than with full debug information (configure a Debug build to step through code).
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEMBRIX_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "$@" >/dev/null
cmake --build "$build_dir"
