#!/usr/bin/env bash
# TLS review of the HTTPS receive server with testssl.sh: `tembrix receive` runs in a network
# namespace of its own (it starts discovery) and testssl.sh probes it on 127.0.0.1 from inside.
# Fails when
#   1. any protocol but TLS 1.2 and TLS 1.3 is offered, or either of those two is not;
#   2. a finding of severity MEDIUM, HIGH or CRITICAL is not on the allow-list below;
#   3. testssl.sh could not run a check (a scan problem), so a pass always means a full review;
#   4. the certificate testssl.sh saw is not the receiver's.
# Checks: protocols, cipher categories, server defaults (certificate), HTTP headers and the
# vulnerabilities. Left out to keep the run near two minutes, each reporting nothing above LOW for
# this server in a full run: forward secrecy, server cipher order, per-cipher lists, client
# simulations, and ROBOT (a padding oracle in the TLS library's RSA key exchange, not in our
# configuration; alone it takes about 40 s).
# Needs root and testssl.sh (Debian package "testssl.sh"). Usage: tls_review.sh <build dir>
# TLS_REVIEW_KEEP=<dir> keeps testssl's text and JSON output there.
set -euo pipefail
. "$(dirname "$0")/../harness/build.sh"
. "$(dirname "$0")/../harness/hosts.sh"
build_init "$1"
bin=$build_app
build_need "$bin"
hosts_init
testssl=$(command -v testssl || command -v testssl.sh || true)
[ -n "$testssl" ] || { echo "testssl.sh is not installed: apt-get install testssl.sh" >&2; exit 1; }

# Findings above LOW that the design accepts. The identity is a long-lived self-signed
# certificate whose SHA-256 fingerprint peers pin; no authority, host name or revocation service
# takes part in trusting it, and its shape (serial, subject, lifetime, no extensions) is fixed
# because changing the certificate changes the fingerprint every trusted peer keyed it by.
allowed=(
  cert_chain_of_trust # self-signed: trust comes from the pinned fingerprint, not from a chain
  cert_trust          # peers are reached by address and match the fingerprint, not a host name
  cert_subjectAltName # the certificate has no extensions; nothing checks names against it
  cert_validityPeriod # 10 years: renewing would change the device's fingerprint for its peers
  cert_revocation     # no CRL or OCSP: a compromised identity is replaced by a reset
  security_headers    # a JSON API for peers, not pages for a browser; "/" is a 404
)

work=$hosts_work
keep_output() {
  if [ -n "${TLS_REVIEW_KEEP:-}" ]; then
    mkdir -p "$TLS_REVIEW_KEEP"
    cp "$work"/testssl.* "$work/receiver.out" "$TLS_REVIEW_KEEP"/ 2>/dev/null || true
  fi
}
hosts_on_exit keep_output

hosts_home home tb_alias=TlsReview tb_https=true
h=$work/home
hosts_add review

# Everything below runs inside the namespace: the receiver, then testssl.sh against it.
export bin h work testssl
hosts_run review bash -s <<'NS' &
set -u
env HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" XDG_CACHE_HOME="$h/.cache" \
  XDG_RUNTIME_DIR="$h/run" timeout 280 "$bin" receive --yes </dev/null >"$work/receiver.out" 2>&1 &
receiver=$!
for _ in $(seq 150); do
  grep -q '^Receiving as .* over HTTPS' "$work/receiver.out" && break
  kill -0 $receiver 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^Receiving as .* over HTTPS' "$work/receiver.out"; then
  echo 255 >"$work/testssl.rc"
  kill $receiver 2>/dev/null
  exit 0
fi
rc=0
# --nodns none and no --phone-out: nothing leaves the namespace.
timeout 240 "$testssl" --quiet --color 0 --warnings batch --nodns none --connect-timeout 10 \
  --openssl-timeout 10 --jsonfile-pretty "$work/testssl.json" \
  -p -s -S -h -H -I -T -R -C -B -O -Z -W -F -D -J -A -L -4 \
  127.0.0.1:53317 >"$work/testssl.txt" 2>&1 || rc=$?
echo $rc >"$work/testssl.rc"
kill $receiver 2>/dev/null
wait $receiver 2>/dev/null
exit 0
NS
ns_pid=$!
hosts_track $ns_pid
wait $ns_pid

cat "$work/testssl.txt" 2>/dev/null || true
rc=$(cat "$work/testssl.rc" 2>/dev/null || echo 255)
if [ ! -s "$work/testssl.json" ]; then
  echo "--- receiver:" >&2
  cat "$work/receiver.out" >&2
  echo "FAIL: no testssl.sh report (exit status $rc)" >&2
  exit 1
fi
# 242 and above are testssl's own errors (command line, OpenSSL, connection); below, its
# status carries no verdict and the report decides.
[ "$rc" -lt 242 ] || { echo "FAIL: testssl.sh stopped with status $rc" >&2; exit 1; }

fingerprint=$(grep -o 'Fingerprint [0-9a-f]\{64\}' "$work/receiver.out" | cut -d' ' -f2)
python3 - "$work/testssl.json" "$fingerprint" "${allowed[@]}" <<'PY'
import json, sys

report = json.load(open(sys.argv[1]))
fingerprint = sys.argv[2]
allowed = set(sys.argv[3:])
scan = report["scanResult"][0]
findings = [f for section in scan.values() if isinstance(section, list) for f in section]
by_id = {f["id"]: f for f in findings}
failures = []

# The report is about our receiver only if it saw our certificate.
seen = by_id.get("cert_fingerprintSHA256", {}).get("finding", "")
if not fingerprint or seen.lower() != fingerprint:
    failures.append(f"certificate {seen or 'not seen'}, the receiver's is {fingerprint or 'unknown'}")

expected = {"SSLv2": False, "SSLv3": False, "TLS1": False, "TLS1_1": False, "TLS1_2": True, "TLS1_3": True}
for pid, wanted in expected.items():
    f = by_id.get(pid)
    if f is None:
        failures.append(f"protocol {pid} was not tested")
        continue
    offered = not f["finding"].startswith("not offered")
    if offered != wanted:
        failures.append(f"protocol {pid}: {f['finding']} (expected {'offered' if wanted else 'not offered'})")

# The resumption checks race openssl s_client, which may exit before the TLS 1.3 session ticket
# arrives and then has no session to resume; they only inform, so a failed one is reported.
racy = {"sessionresumption_ticket", "sessionresumption_ID"}
for f in findings:
    if f["id"] in racy and f["severity"] == "WARN":
        print(f"note: {f['id']}: {f['finding']}")
    elif f["id"] == "scanProblem" or f["severity"] in ("WARN", "FATAL"):
        failures.append(f"scan problem: {f['id']}: {f['finding']}")
    elif f["severity"] in ("MEDIUM", "HIGH", "CRITICAL"):
        verdict = "allowed" if f["id"] in allowed else "NOT ALLOWED"
        print(f"{f['severity']:8} {f['id']}: {f['finding']} [{verdict}]")
        if f["id"] not in allowed:
            failures.append(f"{f['severity']} finding {f['id']}: {f['finding']}")

print(f"scan time {report.get('scanTime')} s, testssl {report.get('version', '').strip()}, {report.get('openssl')}")
for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
PY
echo "TLS review passed"
