#!/usr/bin/env bash
# Installs what is missing, builds and starts Tembrix.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
app=${TEMBRIX_BUILD_DIR:-build}/src/ui/tembrix
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Tembrix on a virtual X display (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$app"
fi
exec "$app"
