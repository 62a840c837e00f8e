#!/usr/bin/env bash
# A real web browser against `tembrix share` and `tembrix receive --web`: headless Chromium
# (driven by Selenium and chromedriver) on a "phone" host, Tembrix on a "laptop" host, the two
# network namespaces joined by a veth pair.
#   share: the printed link opens, each file and the zip download byte for byte;
#   receive: a file and a text message sent from the page arrive byte for byte (--yes);
#   PIN: the wrong one is refused, the right one lets the browser in.
# Screenshots of the pages (phone and desktop width, light and dark) go to
# <build dir>/ui-screenshots/web/. Skips without root, namespaces or Chromium.
# Usage: browser.sh <build dir>   (TEMBRIX_BIN overrides the test build)
set -euo pipefail
support=$(cd "$(dirname "$0")/../harness" && pwd)
helper=$(cd "$(dirname "$0")/support" && pwd)/browser_check.py
. "$support/build.sh"
. "$support/hosts.sh"
build_init "${1:-}"
bin=$build_app
build_need "$bin"

export PATH=$PATH:/usr/sbin:/sbin
# Debian's Python: python3-selenium is installed for it, not for another python3 on the PATH.
py=/usr/bin/python3
if ! command -v chromium >/dev/null || ! command -v chromedriver >/dev/null ||
  ! "$py" -c 'import selenium' 2>/dev/null; then
  echo "skipped: needs chromium, chromium-driver and python3-selenium"
  exit 0
fi
if ! hosts_available; then
  echo "skipped: needs root and network namespaces"
  exit 0
fi

hosts_init
hosts_add laptop
hosts_add phone
hosts_pair laptop phone 10.231.9.1/24 10.231.9.2/24
work=$hosts_work
shots=$build_dir/ui-screenshots/web
mkdir -p "$shots"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

src=$work/src
mkdir -p "$src"
head -c 12345 /dev/urandom >"$src/notes.txt"
head -c $((24 * 1024 * 1024 + 5)) /dev/urandom >"$src/holiday video.mp4"
head -c 70000 /dev/urandom >"$src/Grüße <b>&amp; 写真.jpg"

# serve HOME OUT ARGS...: tembrix ARGS on the laptop until it prints its link; sets link.
serve() {
  local home=$1 out=$2
  shift 2
  hosts_home "$home" tb_alias=Laptop
  hosts_spawn laptop "$home" "$out" timeout 120 "$bin" "$@" </dev/null
  server_pid=$hosts_spawned
  if ! hosts_poll 20 grep -q '^Open http' "$out"; then
    cat "$out" "$out.err" >&2
    fail "no link printed by tembrix $*"
    return 1
  fi
  link=$(sed -n 's/^Open \(http[^ ]*\) on the other device$/\1/p' "$out" | head -1)
  case $link in http://10.231.9.1:*) ;; *) fail "the link is $link" ;; esac
}

# Ctrl-C to the running copy; it must end within 10 s.
stop() {
  local pid
  pid=$(hosts_app_pids laptop)
  [ -z "$pid" ] || kill -INT $pid 2>/dev/null || true
  if ! hosts_poll 10 bash -c "! kill -0 $server_pid 2>/dev/null"; then
    fail "tembrix did not stop on Ctrl-C"
    kill -KILL $(hosts_app_pids laptop) "$server_pid" 2>/dev/null || true
  fi
  wait "$server_pid" 2>/dev/null || true
}

phone() { hosts_run phone env HOME="$work/phone" timeout 80 "$py" "$helper" "$@"; }
mkdir -p "$work/phone"

# ---- share
if serve share "$work/share.out" share "$src/notes.txt" "$src/holiday video.mp4" "$src/Grüße <b>&amp; 写真.jpg" --yes; then
  downloads=$work/downloads
  mkdir -p "$downloads"
  if phone share "$link" "$downloads" "$shots" >"$work/phone-share.out" 2>&1; then
    # Chromium saves "<" and ">" in a name as "_": each file is found by its bytes.
    got=$(sha256sum "$downloads"/* | cut -d' ' -f1)
    for f in "$src"/*; do
      sum=$(sha256sum <"$f" | cut -d' ' -f1)
      grep -qx "$sum" <<<"$got" || fail "$(basename "$f") was not downloaded byte for byte"
    done
    "$py" - "$downloads/Tembrix files.zip" "$src" <<'PY' || fail "the zip does not hold the files"
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = sorted(z.namelist())
want = sorted(os.listdir(sys.argv[2]))
assert names == want, (names, want)
for n in names:
    assert z.read(n) == open(os.path.join(sys.argv[2], n), "rb").read(), n
PY
  else
    cat "$work/phone-share.out" >&2
    fail "the browser could not download the shared files"
  fi
  grep -q 'in (--yes)' "$work/share.out" || fail "the browser was not let in by --yes"
  stop
fi

# ---- receive
if serve recv "$work/recv.out" receive --web --yes; then
  if phone receive "$link" "$src/notes.txt" "Hello from the phone ✓" "$shots" >"$work/phone-recv.out" 2>&1; then
    got=$(find "$work/recv/Downloads/Tembrix" -name 'notes.txt' | head -1)
    [ -n "$got" ] && cmp -s "$src/notes.txt" "$got" || fail "the uploaded file did not arrive byte for byte"
    msg=$(find "$work/recv/Downloads/Tembrix" -name 'message.txt' | head -1)
    [ -n "$msg" ] && [ "$(cat "$msg")" = "Hello from the phone ✓" ] || fail "the message did not arrive"
    grep -q '10.231.9.2' "$work/recv.out" || fail "the receiver did not name the browser's address"
  else
    cat "$work/phone-recv.out" >&2
    fail "the browser could not send"
  fi
  stop
fi

# ---- PIN
if serve pin "$work/pin.out" share "$src/notes.txt" --pin 2468; then
  if ! phone pin "$link" 1111 2468 "$shots" >"$work/phone-pin.out" 2>&1; then
    cat "$work/phone-pin.out" >&2
    fail "the PIN did not work as it should"
  fi
  stop
fi

if [ "$failures" -gt 0 ]; then
  cat "$work"/*.out >&2 || true
  exit 1
fi
echo "browser: share, zip, upload, message and PIN all passed; screenshots in $shots"
