# Shared by the single-window UI tests that talk to the UI probe: checks that fail or stop the
# test, polling, the probe's item map ($items) and its command file ($commands, acknowledged in
# $log). Source it after setting items, commands and log.
sent=0
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
die() {
  echo "FAIL: $*" >&2
  echo "--- item map" >&2
  cat "$items" >&2 2>/dev/null || true
  echo "--- probe log (last 20 lines)" >&2
  tail -20 "$log" >&2 2>/dev/null || true
  echo "--- stdout and stderr (last 20 lines)" >&2
  tail -20 "$log.out" "$log.err" >&2 2>/dev/null || true
  exit 1
}
# Polls every 0.1 s, at most $1 seconds, until the command succeeds.
poll() {
  local limit=$(($1 * 10)) _
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}
# listed ROLE NAME: whether the item map shows such an item.
listed() { awk -F '\t' -v r="$1" -v n="$2" '$1 == r && $2 == n { found = 1 } END { exit !found }' "$items" 2>/dev/null; }
has_ack() { grep -qs "^ack $1 " "$log"; }
# command TEXT: one probe command, waited for.
command() {
  sent=$((sent + 1))
  echo "$1" >>"$commands"
  poll 20 has_ack "$sent" || die "probe command '$1' not acknowledged"
}
