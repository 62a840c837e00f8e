#!/usr/bin/env bash
# Tembrix in a desktop's tray, on the real application under a private X server in a network
# namespace, with a stand-in for the desktop's tray host (a StatusNotifierWatcher on a private
# session bus): the icon appears; closing the window leaves Tembrix receiving; a proposal
# brings the window back; the tooltip follows the transfer ("incoming transfer", "receiving
# N %"); a click on the icon shows the window; "Quit" in its menu ends Tembrix.
# Needs python3 with dbus (python3-dbus, python3-gi). Usage: test_tray.sh <test build of tembrix> <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../harness/display.sh"
[ $# -eq 2 ] || { echo "usage: $0 <test build of tembrix> <build dir>" >&2; exit 2; }
bin=$(realpath "$1")
build=$(realpath "$2")
display_sandbox "$0" "$bin" "$build"

py=/usr/bin/python3
"$py" -c 'import dbus, dbus.mainloop.glib; from gi.repository import GLib' 2>/dev/null ||
  { echo "needs python3-dbus and python3-gi" >&2; exit 1; }
shots=$build/ui-screenshots
mkdir -p "$shots"
log=$shots/tray.log
rm -f "$log" "$log.out" "$log.err" "$shots"/tray-*.png
work=$(mktemp -d)
app=
pids=()
cleanup() {
  local pid
  for pid in $app "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in $app "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
display_home "$work/home"
items=$work/items
commands=$work/commands
: >"$commands"
. "$here/support/probe_session.sh"
unlisted() { ! listed "$@"; }
alive() { kill -0 "$app" 2>/dev/null; }
click() {
  local x y w h
  read -r x y w h _ < <(awk -F '\t' -v r="$1" -v n="$2" '$1 == r && $2 == n { print $3, $4, $5, $6, $7; exit }' "$items")
  [ -n "${x:-}" ] || die "no $1 '$2' to click"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}

# The desktop's side: a session bus with a tray host on it.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
dbus-daemon --session --fork --address="$DBUS_SESSION_BUS_ADDRESS" --print-pid >"$work/bus.pid"
pids+=("$(cat "$work/bus.pid")")
cat >"$work/watcher.py" <<'PY'
# Stands in for the desktop's tray: takes item registrations and writes each item's bus name.
import sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
IFACE = "org.kde.StatusNotifierWatcher"

class Watcher(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        name = sender if service.startswith("/") else service
        self.items.append(name)
        with open(sys.argv[1], "a") as out:
            out.write(name + "\n")
        self.StatusNotifierItemRegistered(name)

    @dbus.service.method(IFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    # Qt reads the watcher's properties through an interface built from this description;
    # dbus-python leaves properties out of its own.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>"""

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

watcher = Watcher()
name = dbus.service.BusName(IFACE, bus)
GLib.MainLoop().run()
PY
cat >"$work/tray.py" <<'PY'
# The user's side of the tray icon: its tooltip, a click on it, a click on one of its menu items.
import sys
import dbus

bus = dbus.SessionBus()
item = bus.get_object(sys.argv[1], "/StatusNotifierItem")
what = sys.argv[2]
SNI = "org.kde.StatusNotifierItem"
if what == "tooltip":
    print(item.Get(SNI, "ToolTip", dbus_interface=dbus.PROPERTIES_IFACE)[2])
elif what == "activate":
    item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=SNI)
elif what == "menu":
    menu = bus.get_object(sys.argv[1], item.Get(SNI, "Menu", dbus_interface=dbus.PROPERTIES_IFACE))
    _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                               dbus_interface="com.canonical.dbusmenu")
    labels = {str(props.get("label", "")): int(cid) for cid, props, _ in layout[2]}
    if len(sys.argv) == 3:
        print("|".join(sorted(labels)))
    else:
        menu.Event(dbus.Int32(labels[sys.argv[3]]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                   dbus_interface="com.canonical.dbusmenu")
PY
"$py" "$work/watcher.py" "$work/registered" >"$work/watcher.out" 2>&1 &
pids+=($!)
watcher_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q 'boolean true'
}
poll 10 watcher_up || die "the stand-in tray host did not come up: $(cat "$work/watcher.out")"

echo "=== Tembrix starts with its icon in the tray"
env LIBGL_ALWAYS_SOFTWARE=1 TEMBRIX_UI_PROBE="$log" TEMBRIX_UI_PROBE_STAY=1 TEMBRIX_UI_PROBE_ITEMS="$items" \
  TEMBRIX_UI_PROBE_COMMANDS="$commands" timeout 300 "$bin" >"$log.out" 2>"$log.err" &
app=$!
poll 60 grep -qs '^done code=0' "$log" || die "the home page did not come up within 60 s"
poll 10 test -s "$work/registered" || die "no tray icon registered within 10 s"
tray=$(head -1 "$work/registered")
tooltip() { "$py" "$work/tray.py" "$tray" tooltip 2>/dev/null; }
tooltip_is() { [ "$(tooltip)" = "$1" ]; }
tooltip_matches() { [[ "$(tooltip)" =~ $1 ]]; }
tooltip_is Tembrix || fail "tooltip at rest: '$(tooltip)'"
menu=$("$py" "$work/tray.py" "$tray" menu)
[ "$menu" = "Quit|Show Tembrix" ] || fail "tray menu: '$menu'"

echo "=== closing the window leaves Tembrix receiving"
command quit
poll 10 unlisted PageTab Send || die "the window still shows its page after it was closed"
info() { curl -sf --max-time 5 http://127.0.0.1:53317/api/tembrix/v2/info >/dev/null; }
info || fail "the receive server does not answer with the window closed"
alive || die "Tembrix ended when its window was closed, with a tray to stay in"

echo "=== a proposal brings the window back; the tooltip follows the transfer"
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/big.bin"
"$py" - >"$work/proposal.json" <<'PY'
import json
info = {"alias": "Sender", "version": "2.1", "fingerprint": "tray-test-sender", "port": 53317,
        "deviceType": "desktop", "protocol": "http", "download": False}
files = {"big": {"id": "big", "fileName": "big.bin", "size": 2 * 1024 * 1024, "fileType": "application/octet-stream"}}
print(json.dumps({"info": info, "files": files}))
PY
curl -sf --max-time 60 -X POST http://127.0.0.1:53317/api/tembrix/v2/prepare-upload \
  -H 'Content-Type: application/json' --data-binary @"$work/proposal.json" >"$work/answer.json" &
pids+=($!)
poll 20 listed Button Accept || die "the window did not come back with the prompt"
poll 10 tooltip_is "Tembrix — incoming transfer" || fail "tooltip while a proposal waits: '$(tooltip)'"
command "shot prompt"
# Accept is held back for a moment after the prompt opens.
accept_enabled() { awk -F '\t' '$1 == "Button" && $2 == "Accept" && $7 == 1 { found = 1 } END { exit !found }' "$items"; }
poll 10 accept_enabled || die "Accept did not become enabled"
click Button Accept
poll 20 test -s "$work/answer.json" || die "no answer to the proposal after Accept"
read -r sid token < <("$py" -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["sessionId"], d["files"]["big"])' "$work/answer.json")
# Slow enough that the tooltip is seen part-way.
curl -sf --max-time 60 --limit-rate 256K -X POST -T "$work/big.bin" \
  "http://127.0.0.1:53317/api/tembrix/v2/upload?sessionId=$sid&fileId=big&token=$token" >/dev/null &
upload=$!
pids+=($upload)
poll 20 tooltip_matches '^Tembrix — receiving [0-9]+ %$' || fail "tooltip while receiving: '$(tooltip)'"
wait "$upload" || fail "the upload failed"
poll 10 tooltip_is Tembrix || fail "tooltip after the transfer: '$(tooltip)'"
cmp -s "$work/big.bin" "$HOME/Downloads/Tembrix/other/big.bin" || fail "the received file differs from the one sent"

echo "=== a click on the icon shows the closed window"
command quit
poll 10 unlisted PageTab Send || die "the window still shows its page after it was closed again"
"$py" "$work/tray.py" "$tray" activate
poll 10 listed PageTab Send || die "a click on the tray icon did not bring the window back"
command "shot shown-from-tray"

echo "=== \"Quit\" in the tray menu ends Tembrix"
"$py" "$work/tray.py" "$tray" menu Quit
for _ in $(seq 150); do
  alive || break
  sleep 0.1
done
alive && die "still running 15 s after Quit"
status=0
wait "$app" || status=$?
app=
[ $status = 0 ] || fail "exit status $status after Quit"
if grep -q 'qrc:/' "$log.err"; then
  fail "QML warnings:"
  grep 'qrc:/' "$log.err" >&2
fi

echo "screenshots in $shots (tray-*.png)"
if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
