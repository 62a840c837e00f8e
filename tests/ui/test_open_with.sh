#!/usr/bin/env bash
# Files handed to Tembrix by the desktop, on the real application under a private X server in
# a network namespace: a start with a file opens the window with it selected; later starts
# hand their files (a file: URI, a path relative to their own folder, 10,000 at once) to the
# running window and end; a start without files ends and leaves the window; a socket file
# left behind by a dead instance is replaced. The local socket takes nothing from another
# user, nor a message above its size limit. Screenshots go to <build dir>/ui-screenshots.
# Another user's client runs through setpriv: as root only, else that case is skipped.
# Usage: test_open_with.sh <test build of tembrix> <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../harness/display.sh"
[ $# -eq 2 ] || { echo "usage: $0 <test build of tembrix> <build dir>" >&2; exit 2; }
bin=$(realpath "$1")
build=$(realpath "$2")
display_sandbox "$0" "$bin" "$build"

shots=$build/ui-screenshots
mkdir -p "$shots"
log=$shots/open-with.log
rm -f "$log" "$log.out" "$log.err" "$shots"/open-with-*.png
work=$(mktemp -d)
app=
cleanup() {
  if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
display_home "$work/home"
socket=$XDG_RUNTIME_DIR/tembrix-$(id -u)
items=$work/items
commands=$work/commands
: >"$commands"
. "$here/support/probe_session.sh"
wait_listed() { poll "$3" listed "$1" "$2" || die "no $1 '$2' on screen within $3 s"; }
alive() { kill -0 "$app" 2>/dev/null || die "the running window ended: $(tail -5 "$log.err")"; }
# start_later DIR ARGS...: a later start, from DIR, with at most 60 s to end.
start_later() {
  local dir=$1
  shift
  (cd "$dir" && LIBGL_ALWAYS_SOFTWARE=1 timeout 60 "$bin" "$@" >"$work/later.out" 2>"$work/later.err")
}
# One framed message on the socket, as a start would send it: a 4-byte big-endian length and
# the body. Prints the running instance's answer (the number of paths taken) or "closed".
cat >"$work/client.py" <<'PY'
import socket, struct, sys
path, mode = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(20)
s.connect(path)
if mode == "oversized":
    s.sendall(struct.pack(">I", 100 * 1024 * 1024) + b"\0" * 4096)
else:
    files = [f.encode() for f in sys.argv[3:]]
    body = struct.pack(">IIIII", 0x54425831, 0, 0, 0, len(files))
    body += b"".join(struct.pack(">I", len(f)) + f for f in files)
    try:
        s.sendall(struct.pack(">I", len(body)) + body)
    except (BrokenPipeError, ConnectionResetError):
        print("closed")
        sys.exit(0)
answer = b""
try:
    while len(answer) < 4:
        chunk = s.recv(4 - len(answer))
        if not chunk:
            break
        answer += chunk
except ConnectionResetError:
    pass
print(struct.unpack(">I", answer)[0] if len(answer) == 4 else "closed")
PY

mkdir -p "$work/files" "$work/elsewhere" "$work/many"
echo one >"$work/files/first.txt"
echo two >"$work/files/second file.pdf"
echo three >"$work/elsewhere/third.txt"
echo four >"$work/files/from-socket.txt"
(cd "$work/many" && seq -f 'f%05g.bin' 1 10000 | xargs touch)

echo "=== a socket file left by a dead instance"
python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$socket"
[ -S "$socket" ] || die "could not leave a socket file behind"

echo "=== the first start, with a relative path"
(cd "$work/files" && exec env LIBGL_ALWAYS_SOFTWARE=1 TEMBRIX_UI_PROBE="$log" TEMBRIX_UI_PROBE_STAY=1 \
  TEMBRIX_UI_PROBE_ITEMS="$items" TEMBRIX_UI_PROBE_COMMANDS="$commands" \
  timeout 300 "$bin" first.txt >"$log.out" 2>"$log.err") &
app=$!
poll 60 grep -qs '^done code=0' "$log" || die "the home page did not come up within 60 s"
wait_listed StaticText first.txt 20
wait_listed StaticText "1 file ready" 5
# Tall enough for three rows of the selection to be on screen.
command "resize 1000 1000"
command "shot first"

# third.txt is only in the later start's folder, not in the running window's.
echo "=== a later start with a file URI, a path relative to its own folder and a missing file"
uri="file://$work/files/second%20file.pdf"
status=0
start_later "$work/elsewhere" "$uri" third.txt missing.txt || status=$?
[ $status = 0 ] || die "the later start ended with status $status: $(cat "$work/later.err")"
alive
wait_listed StaticText "3 files ready" 20
# The rows follow the title as the list lays them out.
poll 10 listed StaticText "second file.pdf" || fail "'second file.pdf' (from $uri) is not in the selection"
poll 10 listed StaticText third.txt || fail "third.txt is not in the selection"
listed StaticText first.txt || fail "first.txt left the selection"
wait_listed StaticText "1 file could not be opened and was left out." 10
command "shot handed-over"

echo "=== a later start with 10,000 files"
status=0
(cd "$work/many" && LIBGL_ALWAYS_SOFTWARE=1 timeout 60 "$bin" f*.bin >"$work/later.out" 2>"$work/later.err") || status=$?
[ $status = 0 ] || die "the start with 10,000 files ended with status $status: $(cat "$work/later.err")"
alive
wait_listed StaticText "10003 files ready" 60
command "shot ten-thousand"

echo "=== a later start without files"
status=0
start_later "$work/elsewhere" || status=$?
[ $status = 0 ] || fail "the start without files ended with status $status: $(cat "$work/later.err")"
alive
listed StaticText "10003 files ready" || fail "the start without files changed the selection"

echo "=== another user's message is refused"
# Needs a process of another user: root can make one (not root in a user namespace).
if setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
  # The socket is ours alone, in a folder that is ours alone: another user cannot even reach it.
  answer=$(setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 - "$socket" files "$work/files/from-socket.txt" <"$work/client.py" 2>&1) &&
    fail "user nobody reached the socket: '$answer'"
  # Opened up on purpose (a link in an open folder, the socket's mode widened), the server still
  # hears nobody but this user: it checks each peer's user id.
  mode=$(stat -c %a "$socket")
  open=$(mktemp -d /tmp/tembrix-open.XXXXXX)
  chmod 755 "$open"
  ln "$socket" "$open/socket"
  chmod 777 "$socket"
  answer=$(setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 - "$open/socket" files "$work/files/from-socket.txt" <"$work/client.py") ||
    answer="client failed"
  chmod "$mode" "$socket"
  rm -rf "$open"
  [ "$answer" = closed ] || fail "a message from user nobody was answered '$answer', not refused"
  poll 5 grep -q 'Refused a start handed over by user 65534' "$log.out" || fail "no refusal of user 65534 logged"
else
  echo "skipped: no process of another user can be started here (needs root)"
fi
# The same message from this user is taken: the refusal was for the user, not the message.
answer=$(python3 "$work/client.py" "$socket" files "$work/files/from-socket.txt")
[ "$answer" = 1 ] || fail "this user's message was answered '$answer', expected 1"
wait_listed StaticText "10004 files ready" 20
alive

echo "=== a message above the size limit is refused unread"
answer=$(python3 "$work/client.py" "$socket" oversized)
[ "$answer" = closed ] || fail "an oversized message was answered '$answer'"
poll 5 grep -q 'above the limit' "$log.out" || fail "no refusal of the oversized message logged"
alive
listed StaticText "10004 files ready" || fail "the selection changed after refused messages"

echo "=== closing the window (no tray here) ends Tembrix"
command quit
for _ in $(seq 150); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && die "still running 15 s after its window was closed"
status=0
wait "$app" || status=$?
app=
[ $status = 0 ] || fail "exit status $status after the window was closed"
[ -e "$socket" ] && fail "the socket file is still there after the window closed"
if grep -q 'qrc:/' "$log.err"; then
  fail "QML warnings:"
  grep 'qrc:/' "$log.err" >&2
fi

echo "screenshots in $shots (open-with-*.png)"
if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
