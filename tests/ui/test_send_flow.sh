#!/usr/bin/env bash
# A send between two copies of the real application, each on a host of its own (network
# namespaces joined by a veth pair), driven through their windows with real X input: A finds B,
# picks a file through the desktop portal, composes a text message, sends both to B; B accepts
# on its prompt; A shows the transfer complete and returns home. B holds the file byte for byte
# and the message, and both preference files record the transfer. Every stage is photographed
# light and dark at 1000x720 and 600x800 into <build dir>/ui-screenshots/flow-<host>-*.png.
# Needs root. Usage: test_send_flow.sh <test build of tembrix> <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 <test build of tembrix> <build dir>" >&2; exit 2; }
display_bin=$(realpath "$1")
build=$(realpath "$2")
display_portal=$(dirname "$display_bin")/tembrix_fake_portal
display_logs=$build/ui-screenshots
. "$here/../harness/hosts.sh"
. "$here/../harness/display.sh"
display_init

started=$SECONDS
step() { echo "=== $* ($((SECONDS - started)) s)"; }

# The file A sends: random bytes under a name with a space, which lands in "other".
name="flow sample.bin"
mkdir -p "$hosts_work/payload"
sample=$hosts_work/payload/$name
head -c $((1024 * 1024)) /dev/urandom >"$sample"
message="Hello from A"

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

step "two hosts start"
host_start a Alpha 10.231.7.1/24 TEMBRIX_FAKE_PICK="$sample"
host_start b Bravo 10.231.7.2/24
host_wait_home a
host_wait_home b

step "A finds B"
peer_listed() { host_item_name a Button "Send to " >/dev/null; }
hosts_poll 60 peer_listed || die "a: no device listed ('Send to …') within 60 s"
peer=$(host_item_name a Button "Send to ")
[ "$peer" = "Send to Bravo" ] || die "a lists '$peer', expected 'Send to Bravo'"
# The map a resize acknowledges already shows the new form: the bar below 700 pixels, the rail
# from there.
host_command a "resize 600 800"
read -r x y _ <<<"$(host_item a PageTab Send)"
[ "${y:-0}" -ge 700 ] 2>/dev/null || die "a at 600x800: 'Send' listed at (${x:-}, ${y:-}), not in the bottom bar"
host_command a "resize 1000 720"
read -r x y _ <<<"$(host_item a PageTab Send)"
{ [ "${x:-}" = 0 ] && [ "${y:-720}" -lt 400 ]; } 2>/dev/null || die "a at 1000x720: 'Send' listed at (${x:-}, ${y:-}), not in the rail"
shots home a b

step "A picks a file"
host_reveal a Button Other
host_click a Button Other
host_wait a StaticText "$name" 20
shots picked a

step "A composes a text message"
host_reveal a Button "Add text message"
host_click a Button "Add text message"
host_click a EditableText "Type a message…"
host_type a "$message"
shots message a
host_click a Button Add
composer_closed() { ! host_item a EditableText "Type a message…" >/dev/null; }
hosts_poll 10 composer_closed || die "a: the composer is still open after Add"
shots selection a

step "A sends to B; B accepts"
host_reveal a Button "$peer"
host_click a Button "$peer"
host_wait b Button Accept 30
shots prompt a b
host_click b Button Accept

step "the transfer completes"
host_wait a StaticText "Transfer complete" 60
shots complete a b
host_click a Button Done
# Back home, with the selection emptied.
home_emptied() { ! host_item a StaticText "$name" >/dev/null && host_item a Button "$peer" >/dev/null; }
hosts_poll 10 home_emptied || die "a: not back on the send tab with an empty selection after Done"
shots after a b

step "what arrived and what was recorded"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
downloads=${host_dir[b]}/Downloads/Tembrix
saved=$downloads/other/$name
if [ -f "$saved" ]; then
  cmp "$sample" "$saved" || fail "b: $saved differs from what a sent"
else
  fail "b: no $saved; received: $(find "$downloads" -type f 2>/dev/null | tr '\n' ' ')"
fi
note=$downloads/documents/message.txt
if [ -f "$note" ]; then
  [ "$(cat "$note")" = "$message" ] || fail "b: the message reads '$(cat "$note")'"
else
  fail "b: no $note"
fi

# history HOST: the newest entry of HOST's stored history as "direction outcome peer files"
# (file names sorted, joined by |), and the number of entries.
history() {
  python3 - "${host_dir[$1]}/.config/Tembrix/Tembrix.conf" "$here/../harness" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[2])
from prefs import read
text = read(sys.argv[1], "tb_transfer_history")
entries = json.loads(text) if text else []
if entries:
    e = entries[0]
    names = sorted(f["fileName"] for f in e.get("files", []))
    print(e.get("direction"), e.get("outcome"), e.get("peerAlias"), "|".join(names), len(entries))
PY
}
has_history() { [ "$(history "$1")" = "$2" ]; }
# Preferences are written off the window's thread: give the write a moment to land.
for expected in "a:sent completed Bravo $name|message.txt 1" "b:received completed Alpha $name|message.txt 1"; do
  h=${expected%%:*}
  hosts_poll 10 has_history "$h" "${expected#*:}" ||
    fail "$h history: '$(history "$h")', expected '${expected#*:}'"
done

step "both histories on screen; A resets itself"
setting() { python3 "$here/../harness/prefs.py" "${host_dir[$1]}/.config/Tembrix/Tembrix.conf" "$2"; }
for h in a b; do host_click "$h" PageTab Transfers; done
host_wait a StaticText Completed 10
shots history a b
fingerprint_before=$(setting a tb_fingerprint)
host_click a PageTab Settings
shots settings a
host_reveal a Button "Reset app"
host_click a Button "Reset app"
host_wait a Button Reset 10
host_click a Button Reset
host_wait a StaticText "App reset to defaults" 60
reset_done() {
  [ -n "$(setting a tb_fingerprint)" ] && [ "$(setting a tb_fingerprint)" != "$fingerprint_before" ] &&
    [ "$(setting a tb_transfer_history)" = "[]" ]
}
hosts_poll 15 reset_done ||
  fail "a after reset: fingerprint '$(setting a tb_fingerprint)' (was '$fingerprint_before'), history '$(setting a tb_transfer_history)'"
host_click a PageTab Transfers
host_wait a StaticText "No transfers yet" 10

step "both windows close"
host_stop a
host_stop b
for h in a b; do
  # QML reports broken bindings, loops and missing types on stderr with the file's address.
  if grep -q 'qrc:/' "$(host_log "$h").err"; then
    fail "$h: QML warnings:"
    grep 'qrc:/' "$(host_log "$h").err" >&2
  fi
done

echo "screenshots in $display_logs (flow-a-*, flow-b-*); $((SECONDS - started)) s"
if [ $failures -gt 0 ]; then
  for h in a b; do host_dump "$h"; done
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
