# shellcheck shell=bash
# The build folders the tests and benchmarks use, and the lock every build on this machine
# takes. Sourced.
#
#   build_init [DIR [CMAKE_ARG...]]
#                                 sets build_dir (DIR, default build/ of the source tree) and
#                                 build_app (the test build of the application, tembrix-test:
#                                 the program with the UI probe and the discovery guard; the
#                                 shipped tembrix has neither). A folder not configured yet is
#                                 configured with CMAKE_ARGs by build_targets.
#   build_bench_init [DIR]        the same for benchmarks of the core alone: DIR defaults to
#                                 build-bench/, an optimised build without the screens
#   build_targets TARGET...       builds them in build_dir under the lock
#   build_need FILE...            exits with a message when one of them is not there
#   build_note_optimised          a note on stderr when build_dir is not an optimised build
#
# build_root is the source tree. TEMBRIX_BIN overrides build_app. Every configure and build
# takes the lock ($TEMBRIX_BUILD_LOCK, /tmp/tembrix-build.lock), so two never run at once.

build_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_lock=${TEMBRIX_BUILD_LOCK:-/tmp/tembrix-build.lock}
build_dir=
build_app=
build_configure=()

build_init() {
  build_dir=$(realpath -m "${1:-$build_root/build}")
  [ $# -eq 0 ] || shift
  build_configure=("$@")
  build_app=${TEMBRIX_BIN:-$build_dir/src/ui/tembrix-test}
}

build_bench_init() {
  build_init "${1:-$build_root/build-bench}" -DCMAKE_BUILD_TYPE=Release -DTEMBRIX_BUILD_UI=OFF
}

build_targets() {
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    flock "$build_lock" cmake -S "$build_root" -B "$build_dir" -G Ninja "${build_configure[@]}" >/dev/null
  fi
  flock "$build_lock" cmake --build "$build_dir" --target "$@" >/dev/null
}

build_need() {
  local f
  for f in "$@"; do
    [ -x "$f" ] || { echo "no $f: build the '$(basename "$f")' target first" >&2; exit 1; }
  done
}

build_note_optimised() {
  grep -q '^CMAKE_BUILD_TYPE:STRING=\(Release\|RelWithDebInfo\)$' "$build_dir/CMakeCache.txt" ||
    echo "note: $build_dir is not an optimised build; figures will be low" >&2
}
