#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration, e2e, ui), then builds
# the unit and integration tests once more with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs them there. TEMBRIX_SANITIZE=0 leaves the second pass out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir "${TEMBRIX_BUILD_DIR:-build}" --output-on-failure --timeout 900
if [ "${TEMBRIX_SANITIZE:-1}" = 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEMBRIX_WERROR=ON \
    -DTEMBRIX_SANITIZE=ON -DTEMBRIX_BUILD_UI=OFF >/dev/null
  cmake --build build-asan --target unit_integration_tests
  # Any report fails its test. Leaks are not checked: the event loop's objects outlive main.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan -L 'unit|integration' --output-on-failure --timeout 900
fi
