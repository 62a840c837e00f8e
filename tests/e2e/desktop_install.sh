#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the program, a desktop entry that the desktop's
# validator accepts and that offers Tembrix under "Open with" (%U, the generic type and concrete
# ones only), and the icon where the hicolor theme looks for it, at its stated size. What is
# installed is the shipped program: the UI probe and the test build stay out of it.
# Usage: desktop_install.sh <build dir>
set -euo pipefail
build=$(realpath "$1")
command -v desktop-file-validate >/dev/null || { echo "needs desktop-file-validate (desktop-file-utils)" >&2; exit 1; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
entry=$prefix/share/applications/tembrix.desktop
for f in bin/tembrix share/applications/tembrix.desktop share/icons/hicolor/256x256/apps/tembrix.png \
  share/icons/hicolor/scalable/apps/tembrix.svg; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/tembrix" ] || fail "bin/tembrix is not executable"
[ ! -e "$prefix/bin/tembrix-test" ] || fail "the test build is installed"
! grep -q TEMBRIX_UI_PROBE "$prefix/bin/tembrix" || fail "the installed program carries the UI probe"
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
  key() { sed -n "s/^$1=//p" "$entry"; }
  [ "$(key Exec)" = "tembrix %U" ] || fail "Exec is '$(key Exec)'"
  [ "$(key Icon)" = tembrix ] || fail "Icon is '$(key Icon)'"
  [ "$(key Name)" = Tembrix ] || fail "Name is '$(key Name)'"
  types=$(key MimeType)
  case ";$types" in *";application/octet-stream;"*) ;; *) fail "MimeType lacks application/octet-stream" ;; esac
  case "$types" in *'*'*) fail "MimeType has a wildcard: $types" ;; esac
  for t in text/plain application/pdf application/zip image/jpeg image/png video/mp4 audio/mpeg; do
    case ";$types" in *";$t;"*) ;; *) fail "MimeType lacks $t" ;; esac
  done
fi
png=$prefix/share/icons/hicolor/256x256/apps/tembrix.png
if [ -f "$png" ] && command -v identify >/dev/null; then
  size=$(identify -format '%wx%h' "$png")
  [ "$size" = 256x256 ] || fail "the 256x256 icon is $size"
fi
if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
