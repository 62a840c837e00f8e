#!/usr/bin/env bash
# Crowds and slow clients against `tembrix receive`, on two hosts (network namespaces joined by
# a veth pair): the receiver on B; the attacker and a real sender on A. The attacker speaks
# from an address of its own (the server gives one address 32 connections), and the 50
# proposers from 50 addresses, as 50 devices would.
#   1. A table of attacks, each bounded in connections, requests and seconds, each against a
#      fresh receiver (accepting with --yes). While the attack is under way a real `tembrix
#      send` of 8 MiB arrives byte for byte; the receiver's peak memory (VmHWM) stays under
#      256 MiB; afterwards it is alive, answers /info and has closed every connection.
#   2. 50 senders propose at once to a receiver that asks on a terminal: one proposal is held
#      for the decision, the other 49 are answered 409 at once, none hangs; once the held one's
#      sender gives up, the next proposal (a real send) is asked about, accepted and arrives.
# The limits the cases lean on: request line and headers 64 KiB and complete within 30 s of
# the connection (or of the previous answer); 512 open connections, 32 from one address; 1 MiB
# of unread body per request; JSON bodies read whole up to 64 KiB (register) and 16 MiB
# (prepare-upload), at most 16 MiB held per address and 64 MiB in all while they arrive; 1,000
# nearby devices; a multicast backlog of 256 KiB looked at 16 datagrams per loop turn, with 32
# answers in flight; one proposal held at a time. Peak memory bound of this test: 256 MiB,
# about 40 MiB at rest plus the nearby list at its cap (1,000 registrations of 64 KiB, ~128
# MiB) plus room for transfers.
# Needs root, slowhttptest, curl, script and python3. Takes about three minutes.
# Usage: load_faults.sh <build dir>  (TEMBRIX_BIN overrides the test build; LOAD_CASES="name..."
# runs only those attacks, LOAD_CASES=none only the proposals)
set -euo pipefail
support=$(cd "$(dirname "$0")/support" && pwd)
. "$(dirname "$0")/../harness/build.sh"
. "$(dirname "$0")/../harness/hosts.sh"
build_init "$1"
bin=$build_app
build_need "$bin"
hosts_init
for tool in slowhttptest curl script python3 sha256sum; do
  command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
clients=$support/load_clients.py

rss_bound_mib=256
addr_a=10.213.12.1
addr_b=10.213.12.2
# The attacker's own address on A, and the address of B it attacks (routed from it).
addr_attacker=10.213.12.3
addr_b_attacked=10.213.12.4
# The first of the 50 proposers' addresses on A.
addr_proposers=10.213.12.100
port=53317
work=$hosts_work
pids=()
hosts_on_exit 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done'

hosts_add a
hosts_add b
hosts_pair a b $addr_a/24 $addr_b/24
hosts_address a eth0 $addr_attacker/24
hosts_address b eth0 $addr_b_attacked/24
for i in $(seq 0 49); do hosts_address a eth0 "${addr_proposers%.*}.$((${addr_proposers##*.} + i))/24"; done
hosts_run a ip route add $addr_b_attacked/32 dev eth0 src $addr_attacker

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# home NAME [KEY=VALUE...]: a fresh HOME with these preferences, and the identity made once.
home() {
  hosts_home "$@"
  [ ! -s "$work/identity" ] || cat "$work/identity" >>"$work/$1/.config/Tembrix/Tembrix.conf"
}

# poll TENTHS CMD...: true as soon as CMD is (checked every 0.1 s).
poll() {
  local n=$1 _
  shift
  for _ in $(seq "$n"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

started_listening() { grep -q '^Receiving as' "$1" 2>/dev/null; }

# start_receiver HOME [ARGS...]: `tembrix receive` on B until it listens; sets receiver_pid.
start_receiver() {
  local h=$1
  shift
  hosts_exec b "$h" timeout 100 "$bin" receive "$@" </dev/null >"$work/$h.out" 2>"$work/$h.err" &
  pids+=("$!")
  receiver_wrapper=$!
  if ! poll 150 started_listening "$work/$h.out"; then
    cat "$work/$h.out" "$work/$h.err" >&2
    fail "receiver $h did not start"
    return 1
  fi
  receiver_pid=$(hosts_app_pids b)
}

stop_receiver() {
  local pid
  for pid in $(hosts_app_pids b); do kill -INT "$pid" 2>/dev/null || true; done
  poll 50 eval '[ -z "$(hosts_app_pids b)" ]' || for pid in $(hosts_app_pids b); do kill -9 "$pid"; done
  wait "$receiver_wrapper" 2>/dev/null || true
}

# Connections B's server holds: open, or closed by the peer and not yet by B.
connections() {
  hosts_run b ss -Htn state established state close-wait "( sport = :$port )" 2>/dev/null | wc -l || true
}
mib() { awk -v k="$2:" '$1 == k { printf "%.0f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || true; }
# UDP counters of B: "InDatagrams RcvbufErrors".
udp_counters() {
  hosts_run b awk '$1 == "Udp:" && $2 ~ /^[0-9]/ { print $2, $6 }' /proc/net/snmp
}

info_answers() { # PROTOCOL
  hosts_run a curl -ksS -m 5 "$1://$addr_b:$port/api/tembrix/v2/info" 2>/dev/null | grep -q '"fingerprint"'
}

# The identities: made by one run of each side, copied into every later HOME.
home sender tb_alias=Sender
home template tb_alias=Receiver tb_https=false
start_receiver template || exit 1
stop_receiver
sed -n '/^tb_security_context=/p' "$work/template/.config/Tembrix/Tembrix.conf" >"$work/identity"
[ -s "$work/identity" ] || { echo "the receiver made no identity" >&2; exit 1; }
hosts_exec a sender timeout 60 "$bin" send 127.0.0.1:9 --text warm-up >/dev/null 2>&1 || true

payload=$work/payload.bin
head -c $((8 * 1024 * 1024 + 13)) /dev/urandom >"$payload"
payload_sum=$(sha256sum <"$payload")

# ---- attacks ------------------------------------------------------------------------------

# Each attack starts in the background from A: attack_KIND NAME PROTOCOL ARGUMENTS...
#
# slowhttp NAME PROTOCOL MODE CONNECTIONS SECONDS [ROUTE BODY_BYTES]: slowhttptest, a
# follow-up every 5 s; slow headers ask for /info, slow bodies post ROUTE declaring BODY_BYTES.
attack_slowhttp() {
  local name=$1 protocol=$2 mode=$3 connections=$4 seconds=$5 route=${6:-info} bytes=${7:-4096}
  local extra=()
  [ "$mode" = -B ] && extra=(-t POST -f application/json -s "$bytes")
  hosts_run a timeout $((seconds + 20)) slowhttptest "$mode" -c "$connections" -r 200 -i 5 \
    -l "$seconds" -p 3 -g -o "$work/$name" "${extra[@]}" -u "$protocol://$addr_b_attacked:$port/api/tembrix/v2/$route" \
    >"$work/$name.attack" 2>&1 &
}

# hold NAME http CONNECTIONS ROUTE BYTES SECONDS: bodies sent whole but their last byte, then
# held.
attack_hold() {
  hosts_run a timeout $(($6 + 30)) python3 "$clients" hold $addr_b_attacked $port "/api/tembrix/v2/$4" "$3" "$5" "$6" \
    >"$work/$1.attack" 2>&1 &
}

# register NAME http COUNT THREADS ALIAS_BYTES SECONDS: made-up devices registering at full
# speed, at most COUNT of them.
attack_register() {
  hosts_run a timeout $(($6 + 20)) python3 "$clients" register $addr_b_attacked $port "$3" "$4" "$5" "$6" \
    >"$work/$1.attack" 2>&1 &
}

# multicast NAME PROTOCOL COUNT SECONDS: announcements, valid and not, to the group.
attack_multicast() {
  hosts_run a timeout $(($4 + 20)) python3 "$clients" multicast $addr_a "$3" "$4" >"$work/$1.attack" 2>&1 &
}

# The attack has taken hold: its connections are open at the receiver (all of them, or every
# slot there is), its bodies are held, its datagrams arrive.
attack_under_way() { # KIND ARGS...
  case $1 in
    slowhttp) [ "$(connections)" -ge $(($4 * 9 / 10 < 30 ? $4 * 9 / 10 : 30)) ] ;;
    hold) grep -q '^phase=held' "$work/$name.attack" ;;
    register) [ "$(connections)" -ge $(($4 * 9 / 10)) ] ;;
    multicast) [ "$(($(udp_counters | cut -d' ' -f1) - udp_before))" -ge 200 ] ;;
    none) true ;;
  esac
}

# One line on what the attacker saw.
attack_evidence() { # KIND NAME
  local csv=$work/$2.csv
  case $1 in
    slowhttp)
      [ -s "$csv" ] || { echo "no report"; return; }
      # Columns: second, closed, pending, connected, and the probe's answer (0: none).
      awk -F, 'NR > 1 { if ($4 > c) c = $4; if ($5 == 0) down++; if ($2 > 0 && first == "") first = $1 }
        END { printf "at most %d open; first closed at s %s; probe unanswered %d s",
              c, first == "" ? "-" : first, down }' "$csv"
      if grep -aq 'No open connections left' "$work/$2.attack"; then
        echo "; all closed by B before the attack's end"
      else
        echo "; open until the attack's end"
      fi
      ;;
    none) echo "-" ;;
    *) tr '\n' ' ' <"$work/$2.attack" | sed 's/ $//'; echo ;;
  esac
}

# name                 protocol kind      arguments
attacks=(
  "baseline              http  none"
  "slowloris             http  slowhttp  -H 300 45"
  "slowloris-tls         https slowhttp  -H 300 10"
  "slowloris-past-cap    http  slowhttp  -H 600 10"
  "slow-body-register    http  slowhttp  -B 300 10 register 60000"
  "slow-body-proposal    http  slowhttp  -B 300 10 prepare-upload 16777216"
  "held-proposal-bodies  http  hold      24 prepare-upload 16777216 8"
  "register-flood        http  register  30000 16 40 8"
  "register-big-aliases  http  register  4000 16 60000 8"
  "multicast-flood       http  multicast 6000 6"
)

rows=()
echo "=== 1. attacks; a real transfer during each"
for entry in "${attacks[@]}"; do
  read -r name protocol kind args <<<"$entry"
  [ -z "${LOAD_CASES:-}" ] || [[ " $LOAD_CASES " == *" $name "* ]] || continue
  read -r -a argv <<<"$args"
  echo "--- $name: $kind ${args:-}"
  https=false
  [ "$protocol" = https ] && https=true
  home "recv-$name" tb_alias=Receiver tb_https=$https
  start_receiver "recv-$name" --yes || continue
  udp_before=$(udp_counters | cut -d' ' -f1)
  drops_before=$(udp_counters | cut -d' ' -f2)
  attack_pid=
  if [ "$kind" != none ]; then
    "attack_$kind" "$name" "$protocol" "${argv[@]}"
    attack_pid=$!
    pids+=("$attack_pid")
  fi
  # The most connections B held at once while the case runs.
  echo 0 >"$work/$name.connections"
  (
    peak=0
    while kill -0 "$receiver_pid" 2>/dev/null; do
      n=$(connections)
      [ "$n" -le "$peak" ] || { peak=$n; echo "$peak" >"$work/$name.connections"; }
      sleep 0.2
    done
  ) &
  sampler=$!
  pids+=("$sampler")
  under_way=yes
  if ! poll 150 attack_under_way "$kind" "$name" "${argv[@]}"; then
    under_way=no
    fail "$name: the attack did not take hold within 15 s; the case proves nothing"
  fi

  sent_from=$(date +%s.%N)
  status=0
  hosts_exec a sender timeout 60 "$bin" send $addr_b "$payload" </dev/null >"$work/send-$name.out" 2>&1 || status=$?
  send_s=$(awk -v a="$sent_from" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  saved=$(find "$work/recv-$name/Downloads" -type f -name payload.bin | head -1)
  transfer="ok, ${send_s} s"
  if [ $status != 0 ]; then
    transfer="FAILED (exit $status: $(grep -v '^Progress' "$work/send-$name.out" | tail -2 | tr '\n' ' '))"
    fail "$name: the transfer failed with exit $status"
  elif [ -z "$saved" ] || [ "$(sha256sum <"$saved")" != "$payload_sum" ]; then
    transfer="DIFFERS"
    fail "$name: the file did not arrive byte for byte"
  fi

  [ -z "$attack_pid" ] || wait "$attack_pid" 2>/dev/null || true
  alive=yes
  kill -0 "$receiver_pid" 2>/dev/null || { alive=no; fail "$name: the receiver is gone"; }
  info=yes
  [ $alive = no ] || info_answers "$protocol" || { info=no; fail "$name: the receiver does not answer /info"; }
  sockets_back=yes
  if [ $alive = yes ] && ! poll 100 eval '[ "$(connections)" = 0 ]'; then
    sockets_back=no
    fail "$name: B still holds $(connections) connections 10 s after the attack"
  fi
  peak_mib=$(mib "$receiver_pid" VmHWM)
  rss_mib=$(mib "$receiver_pid" VmRSS)
  if [ -n "$peak_mib" ] && [ "$peak_mib" -gt $rss_bound_mib ]; then
    fail "$name: peak memory $peak_mib MiB, over the $rss_bound_mib MiB bound"
  fi
  read -r udp_after drops_after <<<"$(udp_counters)"
  evidence=$(attack_evidence "$kind" "$name")
  if [ "$kind" = multicast ]; then
    evidence="$evidence; B took $((udp_after - udp_before)) datagrams,"
    evidence="$evidence its socket buffers dropped $((drops_after - drops_before))"
  fi
  if [ "$kind" = slowhttp ] && [ "${argv[0]}" = -H ] && [ "${argv[2]}" -gt 35 ]; then
    grep -aq 'No open connections left' "$work/$name.attack" || fail "$name: B kept slow headers past its 30 s time-out"
  fi
  echo "    attack:   $evidence"
  echo "    transfer: $transfer"
  peak_connections=$(cat "$work/$name.connections")
  echo "    receiver: peak ${peak_mib:-?} MiB, ${rss_mib:-?} MiB after; at most $peak_connections connections;" \
    "alive $alive, /info $info, connections closed $sockets_back"
  rows+=("$(printf '%-22s %-5s %-5s %-20s %8s %6s %6s %5s %6s' "$name" "$protocol" "$under_way" "${transfer%% (*}" \
    "${peak_mib:-?}" "${rss_mib:-?}" "$peak_connections" "$info" "$sockets_back")")
  kill "$sampler" 2>/dev/null || true
  stop_receiver
done

echo
printf '%-22s %-5s %-5s %-20s %8s %6s %6s %5s %6s\n' case proto under transfer "peak" "after" "conns" "/info" closed
printf '%-22s %-5s %-5s %-20s %8s %6s %6s %5s %6s\n' "" "" way "(8 MiB)" MiB MiB peak "" after
printf '%s\n' "${rows[@]}"
echo "(peak memory bound $rss_bound_mib MiB)"

echo
echo "=== 2. 50 proposals at once; the receiver asks on a terminal"
home recv-ask tb_alias=Receiver tb_https=false
mkfifo "$work/answers"
# `script` gives the receiver a terminal; what the test writes to the fifo is typed into it.
hosts_exec b recv-ask timeout 100 script -qfec "$bin receive" /dev/null <"$work/answers" >"$work/recv-ask.out" 2>&1 &
pids+=("$!")
exec 7>"$work/answers"
poll 150 started_listening "$work/recv-ask.out" || fail "the asking receiver did not start"
prompts() { grep -c 'Accept? \[y/N\]' "$work/recv-ask.out" 2>/dev/null || true; }
hosts_run a timeout 60 python3 "$clients" proposals $addr_b $port 50 5 2 $addr_proposers >"$work/proposals.out" 2>&1 || true
cat "$work/proposals.out"
grep -q '^proposals=50 statuses=409:49,none:1 ' "$work/proposals.out" ||
  fail "not one proposal held and 49 refused with 409"
grep -q '^held=1 after_held=still-open:1$' "$work/proposals.out" || fail "the held proposal was not still held 7 s on"
[ "$(prompts)" = 1 ] || fail "$(prompts) prompts for 50 proposals, expected 1"
withdrawn() { grep -q 'The sender withdrew the proposal' "$work/recv-ask.out"; }
poll 50 withdrawn || fail "the receiver did not see the held proposal's sender go"
hosts_exec a sender timeout 60 "$bin" send $addr_b "$payload" </dev/null >"$work/send-ask.out" 2>&1 &
sender=$!
pids+=("$sender")
poll 100 eval '[ "$(prompts)" -ge 2 ]' || fail "the next proposal was not asked about"
echo y >&7
status=0
wait $sender || status=$?
exec 7>&-
[ $status = 0 ] || { cat "$work/send-ask.out" >&2; fail "the send after the crowd exited $status"; }
saved=$(find "$work/recv-ask/Downloads" -type f -name payload.bin | head -1)
{ [ -n "$saved" ] && [ "$(sha256sum <"$saved")" = "$payload_sum" ]; } || fail "the send after the crowd did not arrive"
for pid in $(hosts_app_pids b); do kill -INT "$pid" 2>/dev/null || true; done
grep -v '^Progress' "$work/recv-ask.out" | tail -12

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all load checks passed"
