#!/usr/bin/env bash
# The sender against the wire: one large file from one host to another (two network namespaces
# on a veth pair), Tembrix to Tembrix over HTTP and HTTPS against a raw TCP pipe (socat, the
# reference every other figure is divided by), curl uploading to nginx (WebDAV PUT) over HTTP and
# HTTPS, scp, and rsync over ssh where installed; then many small files for Tembrix, curl to
# nginx and scp -r. Every case runs BENCH_ROUNDS times, the cases taking turns; the best is shown
# with the spread (worst / best). Every timing ends with `sync` on the receiving side, so the
# bytes are on disk. With the disk (or a busy machine) as the limit, the sender's own CPU time
# (user + system, the least of the rounds) is what tells how cheaply it feeds the wire.
#
#   bench/bench_wire.sh [build-dir]   (BENCH_SIZE_MIB=1024, BENCH_SMALL_COUNT=1000,
#                                      BENCH_ROUNDS=3, BENCH_DIR=/var/tmp, BENCH_ONLY="pipe http"
#                                      runs only those cases; TEMBRIX_BIN overrides the test build,
#                                      TEMBRIX_RECV_BIN the receiver's alone; needs root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
. "$root/tests/harness/certs.sh"
. "$root/tests/harness/nginx.sh"
build_init "${1:-}"
size_mib=${BENCH_SIZE_MIB:-1024}
small_count=${BENCH_SMALL_COUNT:-1000}
rounds=${BENCH_ROUNDS:-3}
only=${BENCH_ONLY:-}
[ -n "${TEMBRIX_BIN:-}" ] || build_targets tembrix-test
bin=$build_app
# Another build as the receiver keeps it fixed while the sender changes.
recv_bin=${TEMBRIX_RECV_BIN:-$bin}
build_need "$bin" "$recv_bin"
build_note_optimised
for tool in socat nginx curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
have_ssh=false
command -v scp >/dev/null && command -v ssh-keygen >/dev/null && [ -x /usr/sbin/sshd ] && have_ssh=true
have_rsync=false
$have_ssh && command -v rsync >/dev/null && have_rsync=true

hosts_init
recv_addr=10.233.7.1
send_addr=10.233.7.2
hosts_add recv
hosts_add send
hosts_pair recv send $recv_addr/24 $send_addr/24
work=$hosts_work
data=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
hosts_on_exit --after rm -rf "$data"
pipe_port=41401
dav_port=41402
ssh_port=41403

wanted() { [ -z "$only" ] || [[ " $only " == *" $1 "* ]]; }

echo "Preparing ${size_mib} MiB and ${small_count} x 4 KiB in $data"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$data/big.bin"
mkdir -p "$data/small" "$data/in"
for i in $(seq -w 1 "$small_count"); do head -c 4096 /dev/urandom >"$data/small/f$i.dat"; done
sync

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# listening HOST PORT: waits until something listens on PORT in HOST, without connecting (a
# one-shot listener would take the probe for the transfer).
listens() { [ -n "$(hosts_run "$1" ss -Hltn "sport = :$2")" ]; }
listening() { hosts_poll 10 listens "$1" "$2" || { echo "nothing listens on port $2" >&2; exit 1; }; }
# Times a command up to its bytes being on disk: the previous case's output is flushed first.
# The receiving side shares this kernel, so `sync` here is the receiver's.
timed() {
  sync
  local t0
  t0=$(now)
  "$@"
  sync
  elapsed=$(secs "$t0" "$(now)")
}
same() { cmp -s "$1" "$2" || { echo "$3: the received file differs" >&2; exit 1; }; }

# The sending command runs under this; its CPU time (children included) lands in $work/cpu.
cpu=(/usr/bin/time -f '%U %S' -o "$work/cpu")
declare -A best worst cpu_best
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
record() { # case seconds; the sender's CPU time from $work/cpu
  best[$1]=$(least "${best[$1]:-}" "$2")
  worst[$1]=$(awk -v a="${worst[$1]:-}" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }')
  cpu_best[$1]=$(least "${cpu_best[$1]:-}" "$(awk '{ printf "%.2f", $1 + $2 }' "$work/cpu")")
}

# --- raw pipe: socat with 1 MiB buffers, into a file.
pipe_once() {
  rm -f "$data/in/big.bin"
  ip netns exec "$(hosts_ns recv)" socat -u -b 1048576 "TCP-LISTEN:$pipe_port,bind=$recv_addr,reuseaddr" \
    "OPEN:$data/in/big.bin,creat,trunc" &
  local listener=$!
  hosts_track $listener
  listening recv $pipe_port
  timed pipe_send $listener
  same "$data/big.bin" "$data/in/big.bin" pipe
  rm -f "$data/in/big.bin"
}
pipe_send() {
  hosts_run send "${cpu[@]}" socat -u -b 1048576 "OPEN:$data/big.bin" "TCP:$recv_addr:$pipe_port"
  wait "$1"
}

# --- Tembrix: `tembrix receive --yes` on one host, `tembrix send` on the other.
receiver=
start_receiver() { # scheme
  local h=recv-$1
  [ -d "$work/$h" ] || hosts_home "$h" tb_alias=WireReceiver "tb_https=$([ "$1" = https ] && echo true || echo false)"
  rm -f "$work/$h.out"
  hosts_spawn recv "$h" "$work/$h.out" "$recv_bin" receive --yes </dev/null
  receiver=$hosts_spawned
  hosts_poll 20 grep -qs '^Receiving as' "$work/$h.out" || { cat "$work/$h.out"* >&2; exit 1; }
}
stop_receiver() {
  kill -INT $(build_app=$recv_bin hosts_app_pids recv) 2>/dev/null || true
  wait "$receiver" 2>/dev/null || true
}
tembrix_send() { # files...
  [ -d "$work/sender" ] || hosts_home sender tb_alias=WireSender
  hosts_exec send sender "${cpu[@]}" "$bin" send $recv_addr "$@" </dev/null >"$work/send.out" 2>"$work/send.err" ||
    { cat "$work/send.out" "$work/send.err" >&2; exit 1; }
}
tembrix_once() { # scheme
  local got=$work/recv-$1/Downloads/Tembrix
  rm -rf "$got"
  timed tembrix_send "$data/big.bin"
  record "tembrix_$1" "$elapsed"
  same "$data/big.bin" "$(find "$got" -name big.bin)" "Tembrix $1"
  rm -rf "$got"
  timed tembrix_send "$data"/small/*.dat
  record "tembrix_small_$1" "$elapsed"
  [ "$(find "$got" -type f | wc -l)" = "$small_count" ] || { echo "Tembrix $1: small files missing" >&2; exit 1; }
  rm -rf "$got"
}

# Started with `ip netns exec` itself rather than hosts_run, so that $! is the server.
# --- curl to nginx, WebDAV PUT on the receiving host, one kept-alive connection for the small files.
certs_make "$work" server
for f in "$data"/small/*.dat; do
  printf 'upload-file = "%s"\nurl = "SCHEME://%s:%s/small/%s"\noutput = /dev/null\n' \
    "$f" "$recv_addr" "$dav_port" "$(basename "$f")"
done >"$work/curl-small.cfg"
nginx_once() { # scheme
  nginx_dav "$work/nginx" "$dav_port" "$1" "$work/server.crt" "$work/server.key" --keepalive 100000
  sed -i "s/listen 127\.0\.0\.1:/listen $recv_addr:/" "$work/nginx/nginx.conf"
  mkdir -p "$work/nginx/root/small"
  ip netns exec "$(hosts_ns recv)" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  local server=$!
  hosts_track $server
  listening recv $dav_port
  timed hosts_run send "${cpu[@]}" curl -sfk -T "$data/big.bin" "$1://$recv_addr:$dav_port/big.bin" -o /dev/null
  record "nginx_$1" "$elapsed"
  same "$data/big.bin" "$work/nginx/root/big.bin" "nginx $1"
  rm -f "$work/nginx/root/big.bin"
  sed "s/SCHEME/$1/" "$work/curl-small.cfg" >"$work/curl-small-$1.cfg"
  timed hosts_run send "${cpu[@]}" curl -sfk -K "$work/curl-small-$1.cfg"
  record "nginx_small_$1" "$elapsed"
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}

# --- scp and rsync over ssh to an sshd of its own on the receiving host.
if $have_ssh; then
  mkdir -p "$work/ssh" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client_key"
  cp "$work/ssh/client_key.pub" "$work/ssh/authorized_keys"
  cat >"$work/ssh/sshd_config" <<CONF
Port $ssh_port
ListenAddress $recv_addr
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd.pid
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
CONF
  ip netns exec "$(hosts_ns recv)" /usr/sbin/sshd -D -f "$work/ssh/sshd_config" -E "$work/ssh/sshd.log" &
  hosts_track $!
  listening recv $ssh_port
fi
ssh_opts=(-i "$work/ssh/client_key" -o LogLevel=ERROR -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null)
target="$(id -un)@$recv_addr:$data/in"
scp_once() {
  timed hosts_run send "${cpu[@]}" scp -q "${ssh_opts[@]}" -P $ssh_port "$data/big.bin" "$target/big.bin"
  record scp "$elapsed"
  same "$data/big.bin" "$data/in/big.bin" scp
  rm -f "$data/in/big.bin"
  timed hosts_run send "${cpu[@]}" scp -q -r "${ssh_opts[@]}" -P $ssh_port "$data/small" "$target/"
  record scp_small "$elapsed"
  rm -rf "$data/in/small"
}
rsync_once() {
  timed hosts_run send "${cpu[@]}" rsync -q -e "ssh -q ${ssh_opts[*]} -p $ssh_port" "$data/big.bin" "$target/big.bin"
  record rsync "$elapsed"
  same "$data/big.bin" "$data/in/big.bin" rsync
  rm -f "$data/in/big.bin"
}

# Identities are made on first start: one text message each way warms both up, untimed.
for scheme in http https; do
  wanted $scheme || continue
  start_receiver $scheme
  tembrix_send --text warm-up
  stop_receiver
done

for round in $(seq "$rounds"); do
  echo "Round $round of $rounds"
  if wanted pipe; then
    pipe_once
    record pipe "$elapsed"
  fi
  for scheme in http https; do
    wanted $scheme || continue
    start_receiver $scheme
    tembrix_once $scheme
    stop_receiver
  done
  for scheme in http https; do
    wanted nginx_$scheme && nginx_once $scheme
  done
  $have_ssh && wanted scp && scp_once
  $have_rsync && wanted rsync && rsync_once
done

mibs() { awk -v s="$1" -v m="$2" 'BEGIN { printf "%.0f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
small_mib=$(awk -v n="$small_count" 'BEGIN { printf "%.3f", n * 4 / 1024 }')
# show LABEL CASE MIB REFERENCE
show() {
  [ -n "${best[$2]:-}" ] || return 0
  local against="-"
  [ -z "${best[$4]:-}" ] || against=$(ratio "${best[$2]}" "${best[$4]}")
  local cpu_against="-"
  [ -z "${cpu_best[$4]:-}" ] || cpu_against=$(ratio "${cpu_best[$2]}" "${cpu_best[$4]}")
  printf '  %-22s %7s s %5s MiB/s  spread %4s  x %-5s  sender CPU %5s s  x %s\n' "$1" "${best[$2]}" \
    "$(mibs "${best[$2]}" "$3")" "$(ratio "${worst[$2]}" "${best[$2]}")" "$against" "${cpu_best[$2]}" "$cpu_against"
}
echo
echo "One file of ${size_mib} MiB over the veth pair, best of $rounds (spread = worst / best; x = against the"
echo "raw pipe: time / its time, and the sender's CPU time / socat's):"
show "raw pipe (socat)" pipe "$size_mib" pipe
show "Tembrix HTTP" tembrix_http "$size_mib" pipe
show "Tembrix HTTPS" tembrix_https "$size_mib" pipe
show "curl -> nginx HTTP" nginx_http "$size_mib" pipe
show "curl -> nginx HTTPS" nginx_https "$size_mib" pipe
show "scp" scp "$size_mib" pipe
show "rsync over ssh" rsync "$size_mib" pipe
$have_rsync || echo "  (rsync not installed)"
echo "${small_count} files of 4 KiB, best of $rounds (x = against curl -> nginx HTTP):"
show "Tembrix HTTP" tembrix_small_http "$small_mib" nginx_small_http
show "Tembrix HTTPS" tembrix_small_https "$small_mib" nginx_small_http
show "curl -> nginx HTTP" nginx_small_http "$small_mib" nginx_small_http
show "curl -> nginx HTTPS" nginx_small_https "$small_mib" nginx_small_http
show "scp -r" scp_small "$small_mib" nginx_small_http
