#!/usr/bin/env bash
# The real application under a private X server: splash first, then the home page once
# start-up has finished; the navigation's form at 699, 700, 799 and 800 pixels; light and dark
# colours. Screenshots are kept in <build dir>/ui-screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../harness/display.sh"
[ $# -eq 2 ] || { echo "usage: $0 <test build of tembrix> <build dir>" >&2; exit 2; }
bin=$(realpath "$1")
build=$(realpath "$2")
display_sandbox "$0" "$bin" "$build"

shots=$build/ui-screenshots
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_line() { grep -q -- "$2" "$1" || fail "$(basename "$1"): no line matching '$2'"; }
expect_pixel() {
  local png=$1 x=$2 y=$3 want=$4 what=$5 got
  got=$(display_pixel "$png" "$x" "$y")
  [ "$got" = "$want" ] || fail "$(basename "$png") ($x,$y) $what: #$got, expected #$want"
}
line_no() { grep -n -m1 -- "$2" "$1" | cut -d: -f1; }

for scheme in light dark; do
  display_home "$work/$scheme"
  log=$shots/$scheme.log
  rm -f "$shots/$scheme"-*.png
  status=0
  display_probe "$bin" "$log" TEMBRIX_COLOR_SCHEME=$scheme TEMBRIX_UI_PROBE_WIDTHS=699,700,799,800 \
    TEMBRIX_UI_PROBE_GALLERY="$here/support/ComponentGallery.qml" || status=$?
  if [ $status -ne 0 ]; then
    fail "$scheme: exit status $status"
    cat "$log" "$log.err" >&2 || true
    continue
  fi

  expect_line "$log" '^start font=Inter '
  # QML reports broken bindings, loops and missing types on stderr with the file's address.
  if grep -q 'qrc:/' "$log.err"; then
    fail "$scheme: QML warnings:"
    grep 'qrc:/' "$log.err" >&2
  fi
  expect_line "$log.out" '^\[Init\] Tembrix started$'
  # Splash on the first frame; the home page only after start-up has finished, with at least
  # one bare frame in between.
  splash=$(line_no "$log" '^page splash ')
  ready=$(line_no "$log" '^ready ')
  blank=$(line_no "$log" '^page blank ')
  home=$(line_no "$log" '^page home ')
  first_page=$(grep -m1 '^page ' "$log" | cut -d' ' -f2)
  [ "$first_page" = splash ] || fail "$scheme: first page drawn is '$first_page'"
  if [ -z "$splash" ] || [ -z "$ready" ] || [ -z "$blank" ] || [ -z "$home" ]; then
    fail "$scheme: missing splash/ready/blank/home in the probe log"
  elif ! [ "$splash" -lt "$ready" ] || ! [ "$ready" -le "$blank" ] || ! [ "$blank" -lt "$home" ]; then
    fail "$scheme: out of order: splash $splash, ready $ready, blank $blank, home $home"
  fi
  expect_line "$log" '^nav bar width=699 '
  expect_line "$log" '^nav rail-compact width=700 '
  expect_line "$log" '^nav rail-compact width=799 '
  expect_line "$log" '^nav rail-extended width=800 '
  expect_line "$log" '^done code=0 '

  if [ $scheme = light ]; then
    background=F8FAFF surface=FFFFFF
  else
    background=0F1419 surface=1A2332
  fi
  for png in splash home-699 home-700 home-799 home-800 gallery; do
    [ -s "$shots/$scheme-$png.png" ] || fail "$scheme: no screenshot $png"
  done
  p=$shots/$scheme
  [ -s "$p-home-800.png" ] || continue
  # The splash: page background around a centred logo.
  expect_pixel "$p-splash.png" 10 10 $background "page background"
  expect_pixel "$p-splash.png" 500 332 FFFFFF "logo mark at the centre"
  # App bar on the page background at every width.
  for w in 699 700 799 800; do
    expect_pixel "$p-home-$w.png" $((w - 10)) 10 $background "app bar"
  done
  # 699: a bar across the bottom, no rail.
  expect_pixel "$p-home-699.png" 690 715 $surface "bottom bar"
  expect_pixel "$p-home-699.png" 5 600 $background "no rail"
  # 700 and 799: a narrow rail, no bar.
  for w in 700 799; do
    expect_pixel "$p-home-$w.png" 5 600 $surface "compact rail"
    expect_pixel "$p-home-$w.png" 90 600 $background "compact rail is narrow"
    expect_pixel "$p-home-$w.png" $((w - 10)) 715 $background "no bottom bar"
  done
  # 800: a wide rail.
  expect_pixel "$p-home-800.png" 200 600 $surface "extended rail"
  expect_pixel "$p-home-800.png" 790 715 $background "no bottom bar"
  # Send is the tab shown first: its destination carries the indicator, Receive's does not.
  [ "$(display_pixel "$p-home-800.png" 200 104)" != $surface ] || fail "$scheme: Send is not selected"
  expect_pixel "$p-home-800.png" 200 164 $surface "Receive not selected"
  # The logo at 100 in the gallery, at (20, 20): corners cut at radius 22, the image inside.
  expect_pixel "$p-gallery.png" 21 21 $background "logo corner is cut"
  [ "$(display_pixel "$p-gallery.png" 30 70)" != $background ] || fail "$scheme: logo missing at (30,70)"
done

# A preference folder that cannot be created stops start-up with a message, before any window.
display_home "$work/broken"
: >"$work/broken/not-a-folder"
status=0
display_probe "$bin" "$work/broken/probe.log" XDG_CONFIG_HOME="$work/broken/not-a-folder" || status=$?
if [ $status -eq 0 ] || [ $status -ge 124 ]; then
  fail "unwritable preferences: exit status $status, expected a plain failure"
fi
grep -q '^Tembrix could not start: ' "$work/broken/probe.log.err" ||
  fail "unwritable preferences: no message on stderr: $(cat "$work/broken/probe.log.err")"
[ ! -e "$work/broken/probe.log" ] || fail "unwritable preferences: the window came up"

echo "screenshots in $shots"
[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
