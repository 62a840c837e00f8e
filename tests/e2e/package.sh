#!/usr/bin/env bash
# The Debian package, made by scripts/package.sh from the build given: it carries the shipped
# program and only it, with its entry, icons, metainfo, man page and completion; its Depends name
# every QML module the window imports (no linker sees those) besides the libraries; the metainfo
# validates, the man page renders without a warning and covers every command and option, the
# completion offers them; and the unpacked program prints its version and opens its window with
# the system's Qt (offscreen, in a network namespace of its own: the window starts discovery).
# Usage: package.sh <build dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
for tool in dpkg-deb appstreamcli man; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
app=
cleanup() {
  [ -z "$app" ] || kill "$app" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

version=$(sed -n 's/^project(Tembrix VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
bash "$root/scripts/package.sh" "$build" "$work/dist" >/dev/null
deb=$work/dist/tembrix_${version}_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no $deb" >&2; ls "$work/dist" >&2; exit 1; }

# Contents.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
metainfo=/usr/share/metainfo/org.tembrix.Tembrix.metainfo.xml
for f in /usr/bin/tembrix /usr/share/applications/tembrix.desktop \
  /usr/share/icons/hicolor/256x256/apps/tembrix.png /usr/share/icons/hicolor/scalable/apps/tembrix.svg \
  "$metainfo" /usr/share/man/man1/tembrix.1.gz /usr/share/bash-completion/completions/tembrix \
  /usr/share/doc/tembrix/copyright /usr/share/doc/tembrix/changelog.gz; do
  grep -qxF "$f" "$work/contents" || fail "the package lacks $f"
done
grep -Ei 'tembrix-test|/tests?/|tst_|probe' "$work/contents" && fail "the package carries test files"
grep -v '^/usr/' "$work/contents" | grep -v '^/$' && fail "files outside /usr"

# Depends: the libraries (from dpkg-shlibdeps) and the package of every QML module imported.
depends=$(dpkg-deb -f "$deb" Depends)
has_dep() { case ", $depends," in *", $1 "* | *", $1,"*) return 0 ;; esac; return 1; }
for p in libqt6core6 libqt6quick6 libssl3; do has_dep "$p" || fail "Depends lacks $p: $depends"; done
qml=$(qtpaths6 --query QT_INSTALL_QML)
for module in $(grep -rhoE '^import [A-Za-z0-9_.]+' "$root/src/ui" --include='*.qml' | awk '{print $2}' | sort -u); do
  [ "$module" = Tembrix ] && continue # ours, compiled into the program
  qmldir=$qml/${module//.//}/qmldir
  owner=$(dpkg -S "$qmldir" 2>/dev/null | cut -d: -f1) || true
  if [ -z "$owner" ]; then
    fail "no package here holds $qmldir (import $module)"
  elif ! has_dep "$owner"; then
    fail "Depends lacks $owner (import $module)"
  fi
done

dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin/tembrix

# The version, everywhere it is written.
[ "$("$bin" --version)" = "tembrix $version" ] || fail "tembrix --version printed '$("$bin" --version)'"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
grep -q "<release version=\"$version\"" "$work/root$metainfo" || fail "the metainfo has no release $version"
zcat "$work/root/usr/share/man/man1/tembrix.1.gz" | head -1 | grep -qF "\"Tembrix $version\"" ||
  fail "the man page is not of version $version"

# Metainfo: valid, names the installed entry, and its screenshots are in the repository.
appstreamcli validate --no-net "$work/root$metainfo" >"$work/validate" 2>&1 || {
  cat "$work/validate" >&2
  fail "appstreamcli rejects the metainfo"
}
grep -q '<launchable type="desktop-id">tembrix.desktop</launchable>' "$work/root$metainfo" ||
  fail "the metainfo does not launch tembrix.desktop"
shots=$(grep -o 'assets/screenshots/[a-z0-9_-]*\.png' "$work/root$metainfo" || true)
[ "$(echo "$shots" | grep -c png)" -ge 2 ] || fail "fewer than two screenshots"
for s in $shots; do [ -f "$root/$s" ] || fail "the metainfo shows $s, which is not in the repository"; done

# The commands and options, as the program's help lists them.
mapfile -t commands < <("$bin" --help | sed -n 's/^  \([a-z]\+\) .*/\1/p')
[ ${#commands[@]} -ge 3 ] || fail "tembrix --help lists ${#commands[@]} commands"
options_of() { "$bin" "$@" --help | grep -oE -- '--[a-z][a-z-]*' | grep -vx -- --help | sort -u; }

# Man page: renders without a warning and covers every command and option.
page=$work/root/usr/share/man/man1/tembrix.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
MANWIDTH=80 man -l "$page" 2>/dev/null | col -b >"$work/page"
grep -q '^THE WINDOW' "$work/page" || fail "the man page has no section on the window"
for c in "${commands[@]}"; do
  grep -qE "^       $c( |$)" "$work/page" || fail "the man page does not describe the command $c"
  for o in $(options_of "$c"); do grep -qF -- "$o" "$work/page" || fail "the man page lacks $c $o"; done
done
grep -qF -- --version "$work/page" || fail "the man page lacks --version"

# Completion: loads, and offers the commands and each command's options.
completion=$work/root/usr/share/bash-completion/completions/tembrix
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _tembrix
           printf "%s\n" "${COMPREPLY[@]}" | sort -u' sh "$completion" "$@"
}
[ "$(bash -c 'source "$1" && complete -p tembrix' sh "$completion")" = "complete -F _tembrix tembrix" ] ||
  fail "the completion does not register for tembrix"
for c in "${commands[@]}"; do
  complete_words tembrix "" | grep -qx "$c" || fail "the completion does not offer $c"
  offered=$(complete_words tembrix "$c" -- | grep -vx -- --help || true)
  [ "$offered" = "$(options_of "$c")" ] || fail "the completion offers '$offered' for $c, its help '$(options_of "$c" | tr '\n' ' ')'"
done
complete_words tembrix -- | grep -qx -- --version || fail "the completion does not offer --version"

# The unpacked program opens its window with the system's Qt and QML modules.
home=$work/home
mkdir -p "$home/run" && chmod 700 "$home/run"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run QT_QPA_PLATFORM=offscreen \
  bash "$root/tests/harness/loopback_only.sh" "$bin" >"$work/app.log" 2>&1 &
app=$!
started=
for _ in $(seq 200); do
  grep -q '^\[Init\] Tembrix started' "$work/app.log" && { started=1; break; }
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
[ -n "$started" ] || { cat "$work/app.log" >&2; fail "the unpacked program did not start its window"; }
grep -E 'is not installed|could not start|Cannot load' "$work/app.log" && fail "the window reported missing parts"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
