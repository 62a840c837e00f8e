#!/usr/bin/env bash
# One selection to two devices at once, between three copies of the real application, each on a
# host of its own (network namespaces on one bridge), driven through their windows with real X
# input: A picks a file, chooses "Select several", ticks Bravo and Charlie and sends; Bravo
# accepts, Charlie rejects. A's group page shows "Done" and "Declined" and Bravo holds the file
# byte for byte. Then A sends to both again and quits while both prompts wait: both prompts end.
# The second choice is made through the accessibility tree (AT-SPI), as a screen reader makes it.
# Every stage is photographed light and dark at 1000x720 and 600x800 into
# <build dir>/ui-screenshots/multi/flow-<host>-*.png.
# Needs root. Usage: test_multi_send.sh <test build of tembrix> <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 <test build of tembrix> <build dir>" >&2; exit 2; }
display_bin=$(realpath "$1")
build=$(realpath "$2")
display_portal=$(dirname "$display_bin")/tembrix_fake_portal
# A folder of its own: the other flows name their logs alike.
display_logs=$build/ui-screenshots/multi
. "$here/../harness/hosts.sh"
. "$here/../harness/display.sh"
# The Debian interpreter: pyatspi is a Debian package, not on a private Python's path.
python=/usr/bin/python3
"$python" -c 'import pyatspi' 2>/dev/null || { echo "needs python3-pyatspi (scripts/setup.sh)" >&2; exit 1; }
# Qt joins the accessibility bus of the session without waiting for a screen reader to ask.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# display_init joins two hosts by a veth pair; three need a segment. The same checks, then each
# host's eth0 on the bridge without an address (host_start gives it one).
hosts_init
for tool in xvfb-run dbus-daemon dbus-send xdotool python3; do
  command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
[ -x "$display_bin" ] || { echo "no $display_bin" >&2; exit 1; }
[ -x "$display_portal" ] || { echo "no $display_portal: build the 'tembrix_fake_portal' target" >&2; exit 1; }
hosts_on_exit --after display_cleanup_locks
mkdir -p "$display_logs"
hosts_segment lan
for h in a b c; do
  hosts_add "$h"
  ip -n "$(hosts_ns "$h")" link add eth0 type veth peer name "$h-eth0" netns "$hosts_switch"
  ip -n "$hosts_switch" link set "$h-eth0" master lan
  ip -n "$hosts_switch" link set "$h-eth0" up
  ip -n "$(hosts_ns "$h")" link set eth0 up
done

started=$SECONDS
step() { echo "=== $* ($((SECONDS - started)) s)"; }
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

name="multi sample.bin"
mkdir -p "$hosts_work/payload"
sample=$hosts_work/payload/$name
head -c $((2 * 1024 * 1024)) /dev/urandom >"$sample"

# shots STAGE HOST...: each host's window light and dark, at 1000x720 and at 600x800.
shots() {
  local stage=$1 h
  shift
  for h in "$@"; do
    host_send "$h" "shot $stage-light-1000x720"
    host_send "$h" "resize 600 800"
    host_send "$h" "shot $stage-light-600x800"
  done
  for h in "$@"; do host_acked "$h"; done
  for h in "$@"; do host_scheme "$h" dark; done
  for h in "$@"; do
    host_send "$h" "shot $stage-dark-600x800"
    host_send "$h" "resize 1000 720"
    host_send "$h" "shot $stage-dark-1000x720"
  done
  for h in "$@"; do host_acked "$h"; done
  for h in "$@"; do host_scheme "$h" light; done
}

# answer HOST BUTTON: presses Accept or Reject until the prompt is gone (the prompt ignores its
# buttons for its first second).
prompt_gone() { ! host_item "$1" Button Accept >/dev/null; }
answer() {
  local h=$1 button=$2 _
  for _ in $(seq 10); do
    host_click "$h" Button "$button"
    hosts_poll 2 prompt_gone "$h" && return 0
  done
  die "$h: the prompt is still up after pressing $button"
}

# spi HOST COMMAND...: atspi.py on HOST's session bus.
spi() {
  local h=$1
  shift
  host_run "$h" "$python" "$here/../harness/atspi.py" "$@"
}
ticked() { [ "$(spi a get "check box" "$1" checked)" = "$2" ]; }

# choose_both mouse|reader: on A's send tab, into choosing, both peers ticked (clicked, or by
# the check boxes' actions as a screen reader runs them), then the send.
choose_both() {
  host_reveal a Button "Select several"
  if [ "$1" = mouse ]; then
    host_click a Button "Select several"
    host_wait a CheckBox Bravo 10
    host_reveal a CheckBox Bravo
    host_click a CheckBox Bravo
    host_click a CheckBox Charlie
  else
    spi a act "push button" "Select several" || die "a: 'Select several' has no action"
    spi a wait "check box" Bravo 10 || die "a: no check box 'Bravo' for a screen reader"
    ticked Bravo 0 || die "a: Bravo's check box reports itself ticked before any tick"
    spi a act "check box" Bravo Toggle || die "a: Bravo's check box has no Toggle action"
    spi a act "check box" Charlie || die "a: Charlie's check box has no action"
  fi
  host_wait a Button "Send to 2 devices" 10
  hosts_poll 5 ticked Bravo 1 || die "a: Bravo's check box does not report itself ticked"
  ticked Charlie 1 || die "a: Charlie's check box does not report itself ticked"
}

step "three hosts start"
host_start a Alpha 10.231.37.1/24 TEMBRIX_FAKE_PICK="$sample"
host_wait_home a
# One at a time: a display number is free only once the previous X server holds its own.
host_start b Bravo 10.231.37.2/24
host_wait_home b
host_start c Charlie 10.231.37.3/24
host_wait_home c

step "A lists both and picks a file"
both_listed() { host_item a Button "Send to Bravo" >/dev/null && host_item a Button "Send to Charlie" >/dev/null; }
hosts_poll 60 both_listed || die "a: Bravo and Charlie not both listed within 60 s"
host_reveal a Button Other
host_click a Button Other
host_wait a StaticText "$name" 20

step "A chooses both devices"
choose_both mouse
shots choosing a
# Escape leaves choosing and clears the ticks; choosing again starts from none.
host_run a xdotool search --onlyvisible --name '^Tembrix$' windowfocus --sync key Escape
left() { host_item a Button "Send to Bravo" >/dev/null && ! host_item a CheckBox Bravo >/dev/null; }
hosts_poll 5 left || die "a: Escape did not leave choosing"
choose_both reader
host_click a Button "Send to 2 devices"

step "Bravo accepts, Charlie rejects"
host_wait b Button Accept 30
host_wait c Button Reject 30
host_wait a StaticText "Waiting for decision" 10
shots waiting a b
answer c Reject
host_wait a StaticText Declined 20
answer b Accept
host_wait a StaticText Done 60
host_wait a Button Close 10
shots finished a b c

step "what arrived"
saved=${host_dir[b]}/Downloads/Tembrix/other/$name
if [ -f "$saved" ]; then
  cmp "$sample" "$saved" || fail "b: $saved differs from what A sent"
else
  fail "b: no $saved; received: $(find "${host_dir[b]}/Downloads" -type f 2>/dev/null | tr '\n' ' ')"
fi
stray=$(find "${host_dir[c]}/Downloads" -type f 2>/dev/null | tr '\n' ' ')
[ -z "$stray" ] || fail "c rejected, yet holds: $stray"

step "A closes the page, sends again and quits while both prompts wait"
host_click a Button Close
hosts_poll 10 host_item a Button "Select several" >/dev/null || die "a: not back on the send tab after Close"
# One device declined: the selection stays for another try.
host_item a StaticText "$name" >/dev/null || fail "a: the selection was emptied though Charlie lacks the file"
choose_both mouse
host_click a Button "Send to 2 devices"
host_wait b Button Accept 30
host_wait c Button Accept 30
host_stop a
# Each receiver's prompt goes and it says why (it says so too for a sender that vanished: the
# window cannot tell a quit's cancel from a crash).
told() { prompt_gone "$1" && host_item "$1" StaticText "Transfer was cancelled by sender" >/dev/null; }
for h in b c; do
  hosts_poll 15 told "$h" || fail "$h: no 'Transfer was cancelled by sender' and the prompt gone within 15 s of the sender quitting"
done
shots after-quit b c

step "the receivers close"
host_stop b
host_stop c
for h in a b c; do
  # QML reports broken bindings, loops and missing types on stderr with the file's address.
  if grep -q 'qrc:/' "$(host_log "$h").err"; then
    fail "$h: QML warnings:"
    grep 'qrc:/' "$(host_log "$h").err" >&2
  fi
done

echo "screenshots in $display_logs (flow-a-*, flow-b-*, flow-c-*); $((SECONDS - started)) s"
if [ $failures -gt 0 ]; then
  for h in a b c; do host_dump "$h"; done
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
