#!/usr/bin/env bash
# The window without a pointer: two copies of the real application on two hosts (network
# namespaces joined by a veth pair), driven only through the accessibility tree (AT-SPI, as a
# screen reader or a switch device drives it, tests/harness/atspi.py) and the keyboard. A changes
# tabs by the tabs' default action, by Ctrl+2 and by the arrows on the rail; picks a file (Ctrl+O) and
# sends it to B by pressing "Send to Bravo"; B accepts its prompt by its Accept action; A leaves
# the progress page with Escape and opens the pair page, which without a camera shows its code.
# No pointer event is sent. Needs root. Usage: test_access.sh <test build of tembrix> <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 <test build of tembrix> <build dir>" >&2; exit 2; }
display_bin=$(realpath "$1")
build=$(realpath "$2")
display_portal=$(dirname "$display_bin")/tembrix_fake_portal
# A folder of its own: the other flows name their logs alike.
display_logs=$build/ui-screenshots/access
. "$here/../harness/hosts.sh"
. "$here/../harness/display.sh"
# The Debian interpreter: pyatspi is a Debian package, not on a private Python's path.
python=/usr/bin/python3
"$python" -c 'import pyatspi' 2>/dev/null || { echo "needs python3-pyatspi (scripts/setup.sh)" >&2; exit 1; }
# Qt joins the accessibility bus of the session without waiting for a screen reader to ask.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
display_init

started=$SECONDS
step() { echo "=== $* ($((SECONDS - started)) s)"; }

# spi HOST COMMAND...: atspi.py on HOST's session bus.
spi() {
  local h=$1
  shift
  host_run "$h" "$python" "$here/../harness/atspi.py" "$@"
}
# expect HOST ROLE NAME [SECONDS] WHAT: dies unless the object shows within SECONDS.
expect() {
  spi "$1" wait "$2" "$3" "${4:-10}" || die "$1: no $2 '$3' after $5"
}
# key HOST KEYS: KEYS pressed in HOST's window. With no window manager nothing gives the window
# the X input focus (a click would): give it first, as the desktop does on activation.
key() {
  host_run "$1" xdotool search --onlyvisible --name '^Tembrix$' windowfocus --sync key "$2"
}

name="access sample.bin"
mkdir -p "$hosts_work/payload"
sample=$hosts_work/payload/$name
head -c $((256 * 1024)) /dev/urandom >"$sample"

step "two hosts start"
host_start a Alpha 10.231.27.1/24 TEMBRIX_FAKE_PICK="$sample"
host_start b Bravo 10.231.27.2/24
host_wait_home a
host_wait_home b
expect a "page tab" Send 20 "start-up: the window is not in the accessibility tree"

step "tabs by their default action"
# The first action an assistive technology finds is the one it runs by default.
[ "$(spi a get "page tab" Transfers actions | cut -d, -f1)" = Press ] ||
  die "a: the Transfers tab's default action is '$(spi a get "page tab" Transfers actions)', not Press"
spi a act "page tab" Transfers || die "a: the Transfers tab has no action"
expect a "radio button" All 10 "the Transfers tab's default action"
[ "$(spi a get "radio button" All checked)" = 1 ] || die "a: the All filter does not report itself checked"
spi a act "radio button" Received
hosts_poll 5 test "$(spi a get "radio button" Received checked)" = 1 || die "a: the Received filter's action did not check it"
spi a act "radio button" All

step "tabs by keys: Ctrl+2, then the arrows on the rail"
key a ctrl+2
expect a label "No files yet" 10 "Ctrl+2"
# The selected destination is where Tab lands in the navigation; focus it, then walk down.
spi a act "page tab" Receive SetFocus || die "a: the Receive tab takes no focus"
hosts_poll 5 test "$(spi a get "page tab" Receive focused)" = 1 || die "a: the Receive tab did not take the focus"
key a Down
expect a "radio button" All 10 "Down on the rail from Receive"
key a Up
key a Up
expect a "push button" Other 10 "Up twice on the rail from Transfers"

step "A picks a file and sends it to B, by actions"
# Ctrl+O: the file dialog of the Other tile (the portal picks $name).
key a ctrl+o
expect a label "$name" 20 "Ctrl+O (the portal picks $name)"
expect a "push button" "Send to Bravo" 60 "discovery: B is not listed"
spi a act "push button" "Send to Bravo" || die "a: 'Send to Bravo' has no action"

step "B accepts by the Accept action"
expect b "push button" Accept 30 "A's proposal"
# Accept does nothing for the prompt's first second: press until the prompt is gone.
accepted() {
  spi b act "push button" Accept 2>/dev/null || true
  spi b gone "push button" Accept 1
}
hosts_poll 15 accepted || die "b: the prompt is still up after pressing Accept"
expect a label "Transfer complete" 60 "the accepted transfer"
saved=${host_dir[b]}/Downloads/Tembrix/other/$name
[ -f "$saved" ] && cmp "$sample" "$saved" || die "b: $saved is missing or differs from what A sent"

step "Escape leaves the progress page; the pair page opens on this device's code"
key a Escape
expect a "push button" Pair 10 "Escape on the progress page"
spi a act "push button" Pair || die "a: Pair has no action"
expect a "page tab" "My QR" 10 "pressing Pair"
# Xvfb has no camera: the page shows this device's code first.
expect a image "Pairing QR code" 10 "opening the pair page without a camera"
spi a act "push button" Back || die "a: Back has no action"
expect a "push button" Pair 10 "pressing Back on the pair page"

step "both windows close"
host_stop a
host_stop b
failures=0
for h in a b; do
  # QML reports broken bindings, loops and missing types on stderr with the file's address.
  if grep -q 'qrc:/' "$(host_log "$h").err"; then
    echo "FAIL: $h: QML warnings:" >&2
    grep 'qrc:/' "$(host_log "$h").err" >&2
    failures=$((failures + 1))
  fi
done
[ $failures = 0 ] || exit 1
echo "all checks passed ($((SECONDS - started)) s)"
