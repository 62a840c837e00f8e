#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration, e2e, ui), then builds
# the unit and integration tests once more with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs them there. TEMBRIX_SANITIZE=0 leaves the second pass out. The
# sanitizer build runs at low priority while the first build's tests run: those mostly wait on
# clocks and peers, and the build is the longest phase.
# Ends with how long each phase took. TEMBRIX_TEST_JOBS sets how many tests run at once (twice
# the processors by default: most of an e2e test's time is waiting on a fault's clock; tests that
# start an X server take turns). The sanitized tests, slower and busier, run one per processor.
set -euo pipefail
cd "$(dirname "$0")/.."
ci_build=${TEMBRIX_BUILD_DIR:-build}
ci_jobs=${TEMBRIX_TEST_JOBS:-$(($(nproc) * 2))}
ci_phases=()

# ci_phase NAME CMD...: runs CMD and notes its time under NAME.
ci_phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  ci_phases+=("$(printf '%-26s %5d s' "$name" $((SECONDS - start)))")
}

ci_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --timeout 900 "$@"
}

# Every test carries one of the labels the phases run by.
ci_check_labels() {
  local unlabelled
  unlabelled=$(ctest --test-dir "$ci_build" -N -LE '^(unit|integration|e2e|ui)$' | sed -n 's/^Total Tests: //p')
  [ "$unlabelled" = 0 ] || { echo "tests without a label: $unlabelled" >&2; exit 1; }
}

# Line tables only (-g1): enough for the sanitizers' stack traces. -O1, as the sanitizers'
# authors advise: a quarter less to compile than -O2, and the tests run about as fast.
ci_asan_build() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEMBRIX_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DTEMBRIX_SANITIZE=ON -DTEMBRIX_BUILD_UI=OFF >/dev/null
  nice -n 10 cmake --build build-asan --target unit_integration_tests
}

# ci_asan_start / ci_asan_wait: the sanitizer build in the background (its output in
# build-asan.log, shown when it fails), and waiting for it.
ci_asan_pid=
ci_asan_start() {
  set -m # a process group of its own, so that a failing run can stop the whole build
  ci_asan_build >build-asan.log 2>&1 &
  ci_asan_pid=$!
  set +m
}
ci_asan_wait() {
  wait "$ci_asan_pid" || { cat build-asan.log >&2; return 1; }
}

ci_report() {
  local status=$?
  [ -z "$ci_asan_pid" ] || kill -- -"$ci_asan_pid" 2>/dev/null || true
  [ ${#ci_phases[@]} -eq 0 ] || printf '%s\n' "== phases" "${ci_phases[@]}"
  printf '%-26s %5d s\n' total $SECONDS
  exit $status
}
trap ci_report EXIT

ci_phase setup bash scripts/setup.sh
ci_phase "configure and build" bash scripts/build.sh
ci_check_labels
[ "${TEMBRIX_SANITIZE:-1}" != 1 ] || ci_asan_start
ci_phase "unit and integration" ci_ctest "$ci_build" -L '^(unit|integration)$' -j "$ci_jobs"
ci_phase e2e ci_ctest "$ci_build" -L '^e2e$' -j "$ci_jobs"
ci_phase ui ci_ctest "$ci_build" -L '^ui$' -j "$ci_jobs"
if [ "${TEMBRIX_SANITIZE:-1}" = 1 ]; then
  ci_phase "sanitizer build (rest)" ci_asan_wait
  # Any report fails its test. Leaks are not checked: the event loop's objects outlive main.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ci_phase "sanitizer tests" ci_ctest build-asan -L '^(unit|integration)$' -j "$(nproc)"
fi
