#!/usr/bin/env bash
# The browser link from the real window, with curl as the browser on a second host (network
# namespaces joined by a veth pair; nothing on the machine's own interfaces). A picks two files
# through the desktop portal and shares them via a link; the sheet names the link; the browser
# opening it waits at the door until A's user allows it through the accessibility tree, then
# downloads each file and the zip byte for byte. Stop ends the link. Then A receives from a
# browser: the browser is allowed in, uploads a file and a message, A accepts on the incoming
# prompt and holds both. The sheet is photographed light and dark at 1000x720 and 420x800 into
# <build dir>/ui-screenshots/flow-a-web-*.png.
# Needs root. Usage: test_web_share.sh <test build of tembrix> <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 <test build of tembrix> <build dir>" >&2; exit 2; }
display_bin=$(realpath "$1")
build=$(realpath "$2")
display_portal=$(dirname "$display_bin")/tembrix_fake_portal
display_logs=$build/ui-screenshots
. "$here/../harness/hosts.sh"
. "$here/../harness/display.sh"
command -v curl >/dev/null || { echo "needs curl" >&2; exit 1; }
display_init

started=$SECONDS
step() { echo "=== $* ($((SECONDS - started)) s)"; }

name="shared sample.bin"
mkdir -p "$hosts_work/payload" "$hosts_work/browser"
sample=$hosts_work/payload/$name
head -c $((3 * 1024 * 1024 + 17)) /dev/urandom >"$sample"
notes=$hosts_work/payload/notes.txt
printf 'two lines\nof notes\n' >"$notes"
agent="Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0"
jar=$hosts_work/browser/cookies

# browser ARGS...: curl on host b as one browser (its cookies kept), bounded in time.
browser() { hosts_run b curl -sS --max-time 20 -A "$agent" -c "$jar" -b "$jar" "$@"; }

# shots STAGE: A's window light and dark, at 1000x720 and at 420x800.
shots() {
  local stage=$1
  host_send a "shot $stage-light-1000x720"
  host_send a "resize 420 800"
  host_send a "shot $stage-light-420x800"
  host_acked a
  host_scheme a dark
  host_send a "shot $stage-dark-420x800"
  host_send a "resize 1000 720"
  host_send a "shot $stage-dark-1000x720"
  host_acked a
  host_scheme a light
}

# Whether A's sheet shows a link (its accessible name is the link).
link_shown() { host_item_name a EditableText "http://10.232.5.1:" >/dev/null; }

step "A starts; B is a browser with no Tembrix"
host_start a Alpha 10.232.5.1/24 TEMBRIX_FAKE_PICK="$sample:$notes"
hosts_address b eth0 10.232.5.2/24
host_wait_home a

step "A shares a file via a link"
host_reveal a Button Other
host_click a Button Other
host_wait a StaticText "$name" 20
host_click a Button "Share via link"
hosts_poll 20 link_shown || die "a: no link on the sheet within 20 s"
link=$(host_item_name a EditableText "http://10.232.5.1:")
echo "link: $link"

step "the browser waits at the door until A allows it"
page=$(browser "$link") || die "b: the link did not answer"
case $page in *"$name"*) die "b: the file is listed before the browser was let in" ;; esac
allow="Allow Firefox on Linux at 10.232.5.2"
host_wait a Button "$allow" 20
shots web-share-waiting
host_click a Button "$allow"
gone() { ! host_item a Button "$allow" >/dev/null; }
hosts_poll 10 gone || die "a: the browser's row stays after Allow"

step "the browser downloads each file and the zip"
page=$(browser -L "$link") || die "b: the link did not answer once let in"
origin=$(sed -E 's#^(https?://[^/]+).*#\1#' <<<"$link")
# "NAME<TAB>HREF" for each download on the page, and "*<TAB>HREF" for the zip.
downloads_on() {
  python3 -c '
import html.parser, sys
class P(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        label, href = a.get("aria-label", ""), a.get("href", "")
        if tag == "a" and label.startswith("Download "):
            print(label[len("Download "):] + "\t" + href)
        elif tag == "a" and href.endswith("/all.zip"):
            print("*\t" + href)
P().feed(sys.stdin.read())'
}
listed=$(downloads_on <<<"$page")
for f in "$sample" "$notes"; do
  href=$(awk -F '\t' -v n="$(basename "$f")" '$1 == n { print $2 }' <<<"$listed")
  [ -n "$href" ] || die "b: no download of $(basename "$f") on the page: $listed"
  browser -o "$hosts_work/browser/got" "$origin$href" || die "b: the download of $(basename "$f") failed"
  cmp "$f" "$hosts_work/browser/got" || die "b: the downloaded $(basename "$f") differs"
done
zip=$(awk -F '\t' '$1 == "*" { print $2 }' <<<"$listed")
[ -n "$zip" ] || die "b: no zip link on the page: $listed"
browser -o "$hosts_work/browser/all.zip" "$origin$zip" || die "b: the zip download failed"
python3 - "$hosts_work/browser/all.zip" "$sample" "$notes" <<'PY' || die "b: the zip does not hold both files byte for byte"
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            if z.read(os.path.basename(path)) != f.read():
                sys.exit(1)
PY

step "Escape hides the sheet; the link stays open until Stop"
host_run a xdotool key Escape
sheet_gone() { ! link_shown; }
hosts_poll 10 sheet_gone || die "a: the sheet stays after Escape"
host_wait a Button "Show the link" 10
browser -o /dev/null -L "$link" || die "b: the link closed when the sheet was hidden"
shots web-share-bar
host_click a Button "Stop sharing"
stopped() { ! browser -o /dev/null "$link" 2>/dev/null; }
hosts_poll 10 stopped || die "b: the link still answers after Stop"
bar_gone() { ! host_item a Button "Show the link" >/dev/null; }
hosts_poll 5 bar_gone || die "a: the bar stays after Stop"

step "A receives from a browser"
host_click a PageTab Receive
host_click a Button "Receive from a browser"
hosts_poll 20 link_shown || die "a: no link on the receive sheet within 20 s"
link=$(host_item_name a EditableText "http://10.232.5.1:")
rm -f "$jar"
browser -o /dev/null "$link" || die "b: the receive link did not answer"
host_wait a Button "$allow" 20
host_click a Button "$allow"
hosts_poll 10 gone || die "a: the browser's row stays after Allow"
page=$(browser -L "$link") || die "b: the receive page did not answer"
csrf=$(grep -o 'name="csrf" value="[^"]*"' <<<"$page" | sed 's/.*value="//; s/"$//') || true
action=$(grep -o 'action="[^"]*/upload"' <<<"$page" | sed 's/^action="//; s/"$//') || true
[ -n "$csrf" ] && [ -n "$action" ] || die "b: no upload form on the page: $page"
shots web-receive
# The upload waits for A's answer: in the background, bounded.
browser -o "$hosts_work/browser/upload.out" -w '%{http_code}' -F "csrf=$csrf" -F "files=@$sample" \
  -F "message=Hello from a browser" "$origin$action" >"$hosts_work/browser/upload.code" 2>&1 &
upload=$!
host_wait a Button Accept 30
host_click a Button Accept
wait "$upload" || die "b: the upload failed: $(cat "$hosts_work/browser/upload.code")"

step "what arrived"
downloads=${host_dir[a]}/Downloads/Tembrix
saved=$(find "$downloads" -type f -name "$name" | head -1)
[ -n "$saved" ] || die "a: no $name received; got: $(find "$downloads" -type f 2>/dev/null | tr '\n' ' ')"
cmp "$sample" "$saved" || die "a: the uploaded file differs"
grep -rqx "Hello from a browser" "$downloads" || die "a: the message did not arrive"
host_wait a Button "Show the link" 20
host_click a Button "Stop receiving"
hosts_poll 10 stopped || die "b: the receive link still answers after Stop"
echo "PASS: $((SECONDS - started)) s"
