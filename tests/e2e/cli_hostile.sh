#!/usr/bin/env bash
# `tembrix send` against odd input and a hostile receiver, on loopback inside a network namespace
# of its own (a scripted receiver plays the other side):
#   1. a pipe on standard input and a process substitution are refused as not regular files,
#      before anything is sent;
#   2. a receiver whose alias and answer carry terminal escapes and forged lines: none of it
#      reaches the terminal raw; a refusal of the proposal is not followed by a cancel.
# A FIFO, a /proc file, --wait and a receiver that never decides are tested in-process
# (tests/integration/tst_cli.cpp).
# Needs root (unshare). Usage: cli_hostile.sh <build dir>  (TEMBRIX_BIN overrides the test build)
set -euo pipefail
. "$(dirname "$0")/../harness/build.sh"
. "$(dirname "$0")/../harness/hosts.sh"
build_init "$1"
bin=$build_app
build_need "$bin"
export PATH=$PATH:/usr/sbin:/sbin
[ "$(id -u)" = 0 ] || { echo "needs root (network namespace)" >&2; exit 1; }
hosts_sandbox "$0" "$@"

work=$(mktemp -d)
fake_pid=
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/home/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'a small file\n' >"$work/small.txt"

# fake MODE: a scripted receiver on 127.0.0.1 until the next one; its port in $fake_port, every
# request line it saw in $work/fake.log. MODE hostile: an alias and a refusal full of escapes.
fake() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -f "$work/fake.port" "$work/fake.log"
  python3 - "$1" "$work" <<'PY' &
import http.server, json, sys
mode, work = sys.argv[1], sys.argv[2]
hostile = "\x1b]0;owned\x07\x1b[2K\x1b[1AEve\u202e\nSaved: /etc/shadow\r\u009b2K"
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self, status, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def note(self):
        with open(work + "/fake.log", "a") as log:
            log.write(self.command + " " + self.path + "\n")
    def do_GET(self):
        self.note()
        alias = hostile if mode == "hostile" else "Quiet"
        self.answer(200, {"alias": alias, "version": "2.1", "fingerprint": "fake-fp", "deviceModel": alias,
                          "deviceType": "desktop", "download": False})
    def do_POST(self):
        self.note()
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path.startswith("/api/tembrix/v2/prepare-upload"):
            # Raw bytes, as a hostile receiver writes them: no JSON escaping in the way.
            self.answer(403, ("Declined " + hostile + "\nAccepted. Sending…").encode())
            return
        self.answer(200, {})
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(work + "/fake.port.tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(work + "/fake.port.tmp", work + "/fake.port")
server.serve_forever()
PY
  fake_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/fake.port" ] && break
    sleep 0.1
  done
  fake_port=$(cat "$work/fake.port")
}

# send NAME ARGS...: `tembrix send ARGS`, bounded; its status in $status, its output in
# $work/NAME.out and $work/NAME.err.
send() {
  local name=$1
  shift
  status=0
  timeout 60 "$bin" send "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
}

echo "=== not regular files"
status=0
printf 'piped\n' | timeout 60 "$bin" send 127.0.0.1:9 /dev/stdin >"$work/stdin.out" 2>"$work/stdin.err" || status=$?
[ $status = 2 ] || fail "a pipe on /dev/stdin: status $status, not 2"
grep -qF "/dev/stdin is not a regular file" "$work/stdin.err" || fail "a pipe on /dev/stdin: no plain sentence"
send substitution 127.0.0.1:9 <(printf 'substituted\n') </dev/null
[ $status = 2 ] || fail "a process substitution: status $status, not 2"
grep -q "is not a regular file" "$work/substitution.err" || fail "a process substitution: no plain sentence"
grep -h "not a regular file" "$work"/{stdin,substitution}.err

echo "=== a receiver that writes escapes"
fake hostile
send hostile "127.0.0.1:$fake_port" "$work/small.txt" </dev/null
cat "$work/hostile.out" "$work/hostile.err" | cat -v
[ $status = 1 ] || fail "refused by the hostile receiver: status $status, not 1"
if LC_ALL=C grep -q $'[\x1b\x07\x0d]' "$work/hostile.out" "$work/hostile.err"; then
  fail "control bytes reached the terminal"
fi
if grep -q $'\xc2\x9b\|\xe2\x80\xae' "$work/hostile.out" "$work/hostile.err"; then
  fail "C1 or bidi characters reached the terminal"
fi
if grep -q '^Saved:\|^Accepted' "$work/hostile.out" "$work/hostile.err"; then
  fail "a forged line reached the terminal"
fi
grep -q '^GET /api/tembrix/v2/info' "$work/fake.log" || fail "the hostile receiver was not asked"
grep -q '^POST /api/tembrix/v2/prepare-upload' "$work/fake.log" || fail "nothing was proposed"
if grep -q '^POST /api/tembrix/v2/cancel' "$work/fake.log"; then
  fail "a refused proposal was followed by a cancel"
fi

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all command-line checks passed"
