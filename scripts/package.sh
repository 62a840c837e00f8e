#!/usr/bin/env bash
# Builds the Debian package dist/tembrix_VERSION_amd64.deb from the build folder (build/, or the
# one named): the program is built there if it is missing or out of date, never from scratch
# when a build exists, then cpack packs what `cmake --install` installs.
# Usage: package.sh [BUILD_DIR [OUT_DIR]]     (OUT_DIR defaults to dist/ in the source tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../tests/harness/build.sh
source "$root/tests/harness/build.sh"
out=$(realpath -m "${2:-$root/dist}")

if [ ! -f "$(realpath -m "${1:-$root/build}")/CMakeCache.txt" ]; then
  # A fresh checkout: what the build needs, and the same configuration as scripts/build.sh.
  bash "$root/scripts/setup.sh"
  build_init "${1:-$root/build}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEMBRIX_WERROR=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
else
  build_init "${1:-$root/build}"
fi
for tool in cpack dpkg-shlibdeps dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "package.sh needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
build_targets tembrix

# Installed files get the modes a package wants whatever the caller's umask.
umask 022
staging=$build_dir/package
rm -rf "$staging"
flock "$build_lock" cpack --config "$build_dir/CPackConfig.cmake" -B "$staging" >"$build_dir/cpack.log" 2>&1 ||
  { cat "$build_dir/cpack.log" >&2; exit 1; }
debs=("$staging"/tembrix_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "cpack made no single package in $staging" >&2; exit 1; }
mkdir -p "$out"
cp "${debs[0]}" "$out/"
echo "$out/$(basename "${debs[0]}")"
