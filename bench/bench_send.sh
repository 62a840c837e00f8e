#!/usr/bin/env bash
# Sending speed and memory: Tembrix to Tembrix (two real processes, `tembrix receive --yes` and
# `tembrix send`) against tools that move the same bytes on the same machine, in one run:
# cp, curl uploading to nginx (WebDAV PUT), and scp to a local sshd; over HTTP and HTTPS; one
# large file and many small ones. Every timing ends with `sync`, so the bytes are on disk.
# Prints seconds, MiB/s, the ratios against each reference, and both Tembrix processes' peak
# memory above their idle peak.
# Runs inside its own network namespace (loopback only): the receiver's discovery stays there.
#
#   bench/bench_send.sh [build-dir]   (BENCH_SIZE_MIB=1024, BENCH_SMALL_COUNT=1000,
#                                      BENCH_DIR=/var/tmp, TEMBRIX_BIN overrides the test build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/harness/build.sh"
. "$root/tests/harness/hosts.sh"
. "$root/tests/harness/certs.sh"
. "$root/tests/harness/nginx.sh"
hosts_sandbox "$0" "$@"
build_init "${1:-}"
size_mib=${BENCH_SIZE_MIB:-1024}
size=$((size_mib * 1024 * 1024))
small_count=${BENCH_SMALL_COUNT:-1000}
[ -n "${TEMBRIX_BIN:-}" ] || build_targets tembrix-test
bin=$build_app
[ -x "$bin" ] || { echo "no $bin" >&2; exit 1; }
for tool in nginx curl scp ssh-keygen /usr/sbin/sshd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
port=53317
dav_port=41319
ssh_port=41320

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
peak_of() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
wait_port() { # $1: port, $2: process that must stay alive meanwhile
  for _ in $(seq 200); do
    kill -0 "$2" 2>/dev/null || return 1
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
# Times a command up to its bytes being on disk: the previous run's output is flushed first.
timed() {
  sync
  local t0 t1
  t0=$(now)
  "$@"
  sync
  t1=$(now)
  elapsed=$(secs "$t0" "$t1")
}

echo "Preparing ${size_mib} MiB and ${small_count} x 4 KiB in $work"
head -c "$size" /dev/urandom >"$work/big.bin"
mkdir -p "$work/small"
for i in $(seq -w 1 "$small_count"); do head -c 4096 /dev/urandom >"$work/small/f$i.dat"; done
sync

# --- Tembrix: a receiver and a sender with homes of their own.
home() { # $1: name, rest: preferences
  local h=$work/$1
  shift
  rm -rf "$h"
  mkdir -p "$h/.config/Tembrix" "$h/Downloads" "$h/run"
  chmod 700 "$h/.config/Tembrix" "$h/run"
  { echo "[General]"; local p; for p in "$@"; do echo "$p"; done; } >"$h/.config/Tembrix/Tembrix.conf"
  chmod 600 "$h/.config/Tembrix/Tembrix.conf"
}
env_of() { # $1: home
  local h=$work/$1
  echo HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" XDG_CACHE_HOME="$h/.cache" \
    XDG_RUNTIME_DIR="$h/run"
}
start_receiver() {
  rm -rf "$work/recv/Downloads/Tembrix"
  # env execs the binary: $! is the receiver itself, which gets the SIGINT that stops it.
  env $(env_of recv) "$bin" receive --yes </dev/null >"$work/recv.out" 2>"$work/recv.err" &
  receiver=$!
  pids+=("$receiver")
  wait_port $port "$receiver" || { cat "$work/recv.err" >&2; exit 1; }
  receiver_idle=$(peak_of "$receiver")
}
stop_receiver() {
  receiver_peak=$(peak_of "$receiver")
  kill -INT "$receiver"
  wait "$receiver" 2>/dev/null || true
}
send() { # files...; the sender's peak resident memory (KiB) goes to $work/send.rss
  env $(env_of send) /usr/bin/time -f %M -o "$work/send.rss" "$bin" send 127.0.0.1 "$@" </dev/null \
    >"$work/send.out" 2>"$work/send.err" || { cat "$work/send.out" "$work/send.err" >&2; exit 1; }
}
sender_peak() { awk '{ printf "%.1f", $1 / 1024 }' "$work/send.rss"; }

declare -A t mem
for scheme in http https; do
  https=false
  [ $scheme = https ] && https=true
  home recv tb_alias=BenchReceiver tb_https=$https
  home send tb_alias=BenchSender
  # Identities are made on first start; a text message warms both up and gives the idle peaks.
  start_receiver
  send --text warm-up
  mem[send_idle_$scheme]=$(sender_peak)
  stop_receiver
  mem[recv_idle_$scheme]=$receiver_idle

  start_receiver
  timed send "$work/big.bin"
  t[tembrix_$scheme]=$elapsed
  mem[send_$scheme]=$(sender_peak)
  stop_receiver
  mem[recv_$scheme]=$receiver_peak
  cmp -s "$work/big.bin" "$work/recv/Downloads/Tembrix/other/big.bin" || { echo "received file differs" >&2; exit 1; }
  rm -rf "$work/recv/Downloads/Tembrix"

  start_receiver
  timed send "$work"/small/*.dat
  t[tembrix_small_$scheme]=$elapsed
  stop_receiver
  [ "$(find "$work/recv/Downloads/Tembrix" -type f | wc -l)" = "$small_count" ] ||
    { echo "small files missing" >&2; exit 1; }
  rm -rf "$work/recv/Downloads/Tembrix"
done

# --- cp to the same disk.
timed cp "$work/big.bin" "$work/copy.bin"
t[cp]=$elapsed
rm -f "$work/copy.bin"
timed cp -r "$work/small" "$work/small-copy"
t[cp_small]=$elapsed
rm -rf "$work/small-copy"

# --- curl to nginx: WebDAV PUT, one worker, body temp files on the same disk as the target.
certs_make "$work" server
run_nginx() { # $1: scheme
  nginx_dav "$work/nginx" "$dav_port" "$1" "$work/server.crt" "$work/server.key" --keepalive 100000
  mkdir -p "$work/nginx/root/small"
  nginx_start "$work/nginx"
  pids+=("$nginx_pid")
}
stop_nginx() { nginx_stop; rm -rf "$work/nginx"; }
for scheme in http https; do
  run_nginx $scheme
  timed curl -sfk -T "$work/big.bin" "$scheme://127.0.0.1:$dav_port/big.bin" -o /dev/null
  t[nginx_$scheme]=$elapsed
  cmp -s "$work/big.bin" "$work/nginx/root/big.bin" || { echo "nginx: stored file differs" >&2; exit 1; }
  # One curl, one kept-alive connection, every small file.
  for f in "$work"/small/*.dat; do
    printf 'upload-file = "%s"\nurl = "%s://127.0.0.1:%s/small/%s"\noutput = /dev/null\n' \
      "$f" "$scheme" "$dav_port" "$(basename "$f")"
  done >"$work/curl-small.cfg"
  timed curl -sfk -K "$work/curl-small.cfg"
  t[nginx_small_$scheme]=$elapsed
  stop_nginx
done

# --- scp to a local sshd (its own host key and config; key login for this user).
mkdir -p "$work/ssh" "$work/scp-dest" /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client_key"
cp "$work/ssh/client_key.pub" "$work/ssh/authorized_keys"
cat >"$work/ssh/sshd_config" <<CONF
Port $ssh_port
ListenAddress 127.0.0.1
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
/usr/sbin/sshd -D -f "$work/ssh/sshd_config" -E "$work/ssh/sshd.log" &
sshd_pid=$!
pids+=("$sshd_pid")
wait_port $ssh_port "$sshd_pid" || { cat "$work/ssh/sshd.log" >&2; exit 1; }
scp_opts=(-q -i "$work/ssh/client_key" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -P "$ssh_port")
timed scp "${scp_opts[@]}" "$work/big.bin" "$(id -un)@127.0.0.1:$work/scp-dest/big.bin"
t[scp]=$elapsed
cmp -s "$work/big.bin" "$work/scp-dest/big.bin" || { echo "scp: copy differs" >&2; exit 1; }
rm -f "$work/scp-dest/big.bin"
timed scp -r "${scp_opts[@]}" "$work/small" "$(id -un)@127.0.0.1:$work/scp-dest/"
t[scp_small]=$elapsed
kill "$sshd_pid"

mibs() { awk -v s="$1" -v m="$2" 'BEGIN { printf "%.0f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a - b }'; }
line() { printf '  %-28s %8s s %7s MiB/s\n' "$1" "$2" "$(mibs "$2" "$3")"; }
small_mib=$(awk -v n="$small_count" 'BEGIN { printf "%.3f", n * 4 / 1024 }')

echo
echo "One file of ${size_mib} MiB:"
line "cp" "${t[cp]}" "$size_mib"
for scheme in http https; do
  line "Tembrix -> Tembrix $scheme" "${t[tembrix_$scheme]}" "$size_mib"
  line "curl -> nginx PUT $scheme" "${t[nginx_$scheme]}" "$size_mib"
done
line "scp -> sshd" "${t[scp]}" "$size_mib"
echo "${small_count} files of 4 KiB:"
line "cp -r" "${t[cp_small]}" "$small_mib"
for scheme in http https; do
  line "Tembrix -> Tembrix $scheme" "${t[tembrix_small_$scheme]}" "$small_mib"
  line "curl -> nginx PUT $scheme" "${t[nginx_small_$scheme]}" "$small_mib"
done
line "scp -r -> sshd" "${t[scp_small]}" "$small_mib"

echo
echo "Ratios (time / time; below 1 means Tembrix is faster):"
printf '  Tembrix HTTP  / cp              %s   (target <= 1.2)\n' "$(ratio "${t[tembrix_http]}" "${t[cp]}")"
printf '  Tembrix HTTPS / cp              %s   (target <= 1.5)\n' "$(ratio "${t[tembrix_https]}" "${t[cp]}")"
printf '  Tembrix HTTP  / nginx HTTP      %s   (target < 1)\n' "$(ratio "${t[tembrix_http]}" "${t[nginx_http]}")"
printf '  Tembrix HTTPS / nginx HTTPS     %s   (target < 1)\n' "$(ratio "${t[tembrix_https]}" "${t[nginx_https]}")"
printf '  scp / Tembrix HTTPS             %s   (target >= 2.5)\n' "$(ratio "${t[scp]}" "${t[tembrix_https]}")"
printf '  scp / Tembrix HTTP              %s   (target >= 2.5)\n' "$(ratio "${t[scp]}" "${t[tembrix_http]}")"
printf '  small: Tembrix HTTP  / cp -r    %s\n' "$(ratio "${t[tembrix_small_http]}" "${t[cp_small]}")"
printf '  small: Tembrix HTTP  / nginx    %s\n' "$(ratio "${t[tembrix_small_http]}" "${t[nginx_small_http]}")"
printf '  small: Tembrix HTTPS / nginx    %s\n' "$(ratio "${t[tembrix_small_https]}" "${t[nginx_small_https]}")"
printf '  small: scp -r / Tembrix HTTPS   %s\n' "$(ratio "${t[scp_small]}" "${t[tembrix_small_https]}")"

echo
echo "Peak memory, ${size_mib} MiB file (MiB; idle = the same process for a short text message):"
for scheme in http https; do
  printf '  %-5s sender   %7s  idle %7s  above idle %6s   (target < 64)\n' "$scheme" "${mem[send_$scheme]}" \
    "${mem[send_idle_$scheme]}" "$(above "${mem[send_$scheme]}" "${mem[send_idle_$scheme]}")"
  printf '  %-5s receiver %7s  idle %7s  above idle %6s   (target < 64)\n' "$scheme" "${mem[recv_$scheme]}" \
    "${mem[recv_idle_$scheme]}" "$(above "${mem[recv_$scheme]}" "${mem[recv_idle_$scheme]}")"
done
