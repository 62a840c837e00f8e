#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration, e2e, ui).
# TEMBRIX_SANITIZE=1 also builds with AddressSanitizer + UBSan into build-asan/ and runs the
# unit and integration tests there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir "${TEMBRIX_BUILD_DIR:-build}" --output-on-failure --timeout 900
if [ "${TEMBRIX_SANITIZE:-0}" = 1 ]; then
  TEMBRIX_BUILD_DIR=build-asan bash scripts/build.sh -DTEMBRIX_SANITIZE=ON -DTEMBRIX_BUILD_UI=OFF
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan -L 'unit|integration' --output-on-failure --timeout 900
fi
