#!/usr/bin/env bash
# Pairing between two copies of the real application that cannot find each other (no multicast
# on their link, and each outside the subnet the other scans), driven through their windows with
# real X input. First A pairs with B by typing B's address; then, on a fresh pair of hosts, A
# pairs with B by B's QR code: a screenshot of B's "My QR" tab handed to A's "Scan from image…"
# through the desktop portal. Each time B ends up in A's list and remembered in A's preferences
# as a manual device, and A in B's list. Screenshots go to <build dir>/ui-screenshots/pair.
# Needs root. Usage: test_pair_flow.sh <test build of tembrix> <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 <test build of tembrix> <build dir>" >&2; exit 2; }
display_bin=$(realpath "$1")
build=$(realpath "$2")
display_portal=$(dirname "$display_bin")/tembrix_fake_portal
# A folder of its own: the other flows name their logs and shots alike.
display_logs=$build/ui-screenshots/pair
. "$here/../harness/hosts.sh"
. "$here/../harness/display.sh"

started=$SECONDS
step() { echo "=== $* ($((SECONDS - started)) s)"; }
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

a_address=10.231.8.1
b_address=10.231.9.2
# B's window with its code, where the probe saves the shot "pair-my-qr".
qr_shot=$display_logs/flow-b-pair-my-qr.png

# Two hosts on one link that discovery cannot bridge: multicast is off on the link, and each
# host's own /24 (the one a subnet scan covers) holds only itself; a route makes them reachable.
start_hosts() {
  display_init
  local h
  for h in a b; do hosts_link $h eth0 multicast off; done
  host_start a Alpha "$a_address/24" "$@"
  host_start b Bravo "$b_address/24"
  hosts_run a ip route add 10.231.9.0/24 dev eth0
  hosts_run b ip route add 10.231.8.0/24 dev eth0
  host_wait_home a
  host_wait_home b
}

# manual_devices HOST: the manual devices in HOST's preference file, "alias ip port https" a line.
manual_devices() {
  python3 - "${host_dir[$1]}/.config/Tembrix/Tembrix.conf" "$here/../harness" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[2])
from prefs import read
text = read(sys.argv[1], "tb_manual_devices")
for d in json.loads(text) if text else []:
    print(d.get("alias"), d.get("ip"), d.get("port"), "1" if d.get("https") else "0")
PY
}
has_manual_device() { [ "$(manual_devices "$1")" = "$2" ]; }

# paired HOW: B in A's list, A in B's, and B remembered by A.
paired() {
  host_wait a Button "Send to Bravo" 30
  host_wait b Button "Send to Alpha" 30
  # Preferences are written off the window's thread: give the write a moment to land.
  hosts_poll 10 has_manual_device a "Bravo $b_address 53317 0" ||
    fail "$1: A remembers '$(manual_devices a)', expected 'Bravo $b_address 53317 0'"
  [ -z "$(manual_devices b)" ] || fail "$1: B remembers '$(manual_devices b)', expected nothing"
}

# Stops both windows and reports QML warnings (broken bindings, missing types) from their logs.
stop_hosts() {
  host_stop a
  host_stop b
  local h
  for h in a b; do
    if grep -q 'qrc:/' "$(host_log "$h").err"; then
      fail "$h: QML warnings:"
      grep 'qrc:/' "$(host_log "$h").err" >&2
    fi
  done
}

step "two hosts that cannot find each other"
start_hosts
host_item_name a Button "Send to " >/dev/null && die "a lists a device before pairing"

step "A pairs with B by address"
host_click a Button Pair
host_click a PageTab "Enter IP"
host_click a EditableText "IP address"
host_type a "$b_address"
host_command a "shot pair-address"
host_click a Button Connect
paired "by address"
host_command a "shot pair-address-done"
stop_hosts
# The next hosts' start clears flow-a-*.png: keep these under names of their own.
for f in "$display_logs"/flow-a-pair-address*.png; do mv "$f" "$display_logs/pair-flow-${f#"$display_logs"/flow-}"; done
hosts_cleanup

step "two fresh hosts; A's file dialog will pick B's screenshot"
start_hosts TEMBRIX_FAKE_PICK="$qr_shot"
host_item_name a Button "Send to " >/dev/null && die "a lists a device before pairing"

step "B shows its code"
host_click b Button Pair
host_click b PageTab "My QR"
host_wait b Graphic "Pairing QR code"
host_command b "shot pair-my-qr"
[ -s "$qr_shot" ] || die "b: no screenshot $qr_shot"

step "A scans B's code from the screenshot"
host_click a Button Pair
# Without a camera the page opens on My QR.
host_click a PageTab "Scan QR"
host_click a Button "Scan from image…"
# A scanned code names its device and connects only once the user confirms it.
host_wait a Button Connect 30
host_command a "shot pair-qr-confirm"
host_click a Button Connect
host_wait a Button "Send to Bravo" 30
# B's list is under its pair page.
host_click b Button Back
paired "by QR code"
grep -q "^OpenFile" "${host_dir[a]}/portal.log" || fail "a: the portal's file chooser was not asked"
host_command a "shot pair-qr-done"
stop_hosts

echo "screenshots in $display_logs (pair-flow-*, flow-a-pair-*, flow-b-pair-*); $((SECONDS - started)) s"
if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
