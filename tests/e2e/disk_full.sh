#!/usr/bin/env bash
# A receive folder on a full disk: runs the receive test for it against a 1 MiB tmpfs in a
# private mount namespace (needs root, as CI has). Usage: disk_full.sh <build dir>
set -euo pipefail
build_dir=$1
mnt=$(mktemp -d)
trap 'rmdir "$mnt" 2>/dev/null || true' EXIT
exec unshare -m sh -c "mount -t tmpfs -o size=1m tmpfs '$mnt' && TEMBRIX_TEST_TMPFS='$mnt' '$build_dir/tests/tst_receive' diskFull proposalLargerThanFreeSpace"
