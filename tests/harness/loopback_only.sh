#!/usr/bin/env bash
# Runs CMD ARGS... in a network namespace of its own with only loopback up: for a test program
# that starts discovery or takes fixed ports, so that nothing it sends leaves this process's own
# loopback. Needs root. Usage: loopback_only.sh CMD [ARGS...]
set -euo pipefail
exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
