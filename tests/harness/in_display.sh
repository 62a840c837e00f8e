#!/usr/bin/env bash
# Runs a command in a network namespace of its own (loopback only, up) with a private X server,
# so component tests render with OpenGL like the application and never touch the real network.
set -euo pipefail
if [ "${TEMBRIX_IN_DISPLAY:-}" != 1 ]; then
  unshare=(unshare -n)
  [ "$(id -u)" = 0 ] || unshare=(unshare -rn)
  export TEMBRIX_IN_DISPLAY=1
  exec "${unshare[@]}" bash "$0" "$@"
fi
ip link set lo up
unset DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
