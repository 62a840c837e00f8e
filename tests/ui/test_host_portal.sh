#!/usr/bin/env bash
# The desktop host pieces against a stand-in desktop on a private session bus: the portal's file
# chooser hands back the picked paths, tells a dismissal from a failure, and says it cannot ask
# when no portal runs; notifications reach the notification service, replace one another, are
# withdrawn, report the user's click, and escape markup in their bodies where the service renders
# it. The application itself does not run here.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <tembrix binary> <build dir>" >&2; exit 2; }
dir=$(dirname "$(realpath "$1")")
portal=$dir/tembrix_fake_portal
probe=$dir/tembrix_host_probe
for helper in "$portal" "$probe"; do
  [ -x "$helper" ] || { echo "no $helper: build the '$(basename "$helper")' target" >&2; exit 1; }
done

work=$(mktemp -d)
bus_pid=
fake_pid=
cleanup() {
  [ -z "$fake_pid" ] || kill "$fake_pid" 2>/dev/null || true
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A bus of our own that knows no services to start: whatever answers on it, this test started.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
{ read -r address && read -r bus_pid; } < <(dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$address
log=$work/portal.log
export TEMBRIX_FAKE_PORTAL_LOG=$log

# Polls (every 0.1 s, at most $1 seconds) until the command succeeds.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
portal_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.portal.Desktop 2>/dev/null |
    grep -q 'boolean true'
}
portal_gone() { ! portal_up; }
logged() { grep -qxF "$1" "$log" 2>/dev/null; }

# Starts the fake desktop with the given environment (VAR=VALUE...), replacing the one before.
start_fake() {
  stop_fake
  rm -f "$log"
  env "$@" "$portal" &
  fake_pid=$!
  wait_for 10 portal_up || { echo "FAIL: the fake portal did not come up" >&2; exit 1; }
}
stop_fake() {
  [ -n "$fake_pid" ] || return 0
  kill "$fake_pid"
  wait "$fake_pid" || true
  fake_pid=
  wait_for 10 portal_gone
}

# Runs the probe over the given commands (fields split by tabs) and prints its answers.
probe_run() {
  printf '%s\n' "$@" | timeout 30 "$probe"
}

failures=0
check() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" != "$actual" ]; then
    printf 'FAIL: %s\n  expected: %q\n  got:      %q\n' "$what" "$expected" "$actual" >&2
    failures=$((failures + 1))
  fi
}

files=$work/files
mkdir -p "$files"
touch "$files/first report.pdf" "$files/notes.docx"
filters=$'Documents (*.pdf *.docx)\tImages (*.png *.jpg)\tVideos (video/*)\tAll files (*)'

# No desktop at all: nothing to ask, and the chooser says so at once instead of waiting.
check "without a portal" $'available false\nnotify false\nfailed' \
  "$(probe_run available $'notify\tSummary\tBody' $'open\tPick')"

start_fake "TEMBRIX_FAKE_PICK=$files/first report.pdf:$files/notes.docx"
check "two files picked" \
  "available true"$'\n'"picked 2"$'\n'"path $files/first report.pdf"$'\n'"path $files/notes.docx" \
  "$(probe_run available $'open\tSend files\t'"$filters")"
# Three filters reach the portal in its own shape: the one for every file is no filter.
check "the portal's log of a pick" $'OpenFile\tSend files\t3' "$(cat "$log")"

start_fake
check "dialog dismissed" "dismissed" "$(probe_run $'open\tSend files\tAll files (*)')"
check "the portal's log of a dismissal" $'OpenFile\tSend files\t0' "$(cat "$log")"

start_fake TEMBRIX_FAKE_RESPONSE=2 "TEMBRIX_FAKE_PICK=$files/notes.docx"
check "portal failure" "failed" "$(probe_run $'open\tSend files\tDocuments (*.docx)')"

say() { printf '%s\n' "$1" >&"${PROBE[1]}"; }
answer() {
  local line=
  read -r -t 20 -u "${PROBE[0]}" line || true
  printf '%s' "$line"
}
end_probe() {
  local input=${PROBE[1]}
  exec {input}>&-
  wait "$PROBE_PID" || { echo "FAIL: the probe did not end cleanly" >&2; failures=$((failures + 1)); }
}

# The portal goes away while its dialog is open: no answer will come, and the chooser stops
# waiting for one.
start_fake TEMBRIX_FAKE_RESPONSE=none
coproc PROBE { timeout 60 "$probe"; }
say $'open\tSend files'
wait_for 10 logged $'OpenFile\tSend files\t0' || true
stop_fake
check "portal gone during the dialog" "failed" "$(answer)"
end_probe

# Notifications, driven step by step: each step waits for what the service saw.
start_fake
coproc PROBE { timeout 60 "$probe"; }
say $'notify\tFirst\tone'
check "notify with a service" "notify true" "$(answer)"
# Asked again at once, before the first id came back: it must still replace, not add.
say $'notify\tSecond\ttwo'
check "second notify" "notify true" "$(answer)"
wait_for 10 logged $'Notify\tSecond\ttwo' || true
say withdraw
check "withdraw" "withdrawn" "$(answer)"
wait_for 10 logged $'Close\t1' || true
check "the service's log of replace and withdraw" $'Notify\tFirst\tone\nNotify\tSecond\ttwo\nClose\t1' "$(cat "$log")"

say $'notify\tThird\tthree'
check "notify after withdraw" "notify true" "$(answer)"
wait_for 10 logged $'Notify\tThird\tthree' || true
# The first notification was withdrawn, so this one got the next id.
dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
  org.tembrix.FakeNotifications.Click uint32:2 >/dev/null
check "click" "activated" "$(answer)"
end_probe

# A peer's text in a body: escaped for a server that renders markup, as it is for one that
# does not; either way one line, and bounded.
for markup in 1 0; do
  start_fake TEMBRIX_FAKE_BODY_MARKUP=$markup
  coproc PROBE { timeout 60 "$probe"; }
  say $'notify\tIncoming\t<img src="http://127.0.0.1:9/x">Kim & <b>co</b>'
  check "notify, markup $markup" "notify true" "$(answer)"
  wait_for 10 grep -q '^Notify' "$log" || true
  end_probe
  if [ "$markup" = 1 ]; then
    body='&lt;img src=&quot;http://127.0.0.1:9/x&quot;&gt;Kim &amp; &lt;b&gt;co&lt;/b&gt;'
  else
    body='<img src="http://127.0.0.1:9/x">Kim & <b>co</b>'
  fi
  check "the body a server with markup $markup gets" $'Notify\tIncoming\t'"$body" "$(cat "$log")"
done

[ $failures -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
