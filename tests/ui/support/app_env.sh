# Shared by the UI tests and the start-up benchmark: runs the real application in a sandbox
# of its own, never on the machine's real network, display or settings.
#
#   tembrix_sandbox "$0" "$@"   re-runs the calling script inside a fresh network namespace
#                               (only loopback, up) and a private X server; returns in the
#                               sandboxed copy, never in the original.
#   tembrix_home DIR            points HOME and the XDG folders into DIR (created)
#   tembrix_probe BIN LOG [VAR=VALUE...]
#                               runs BIN once with the UI probe logging to LOG; stdout and
#                               stderr go to LOG.out / LOG.err; returns BIN's exit status
#   png_pixel PNG X Y           the pixel's colour as RRGGBB (upper case)

tembrix_sandbox() {
  local script=$1
  shift
  if [ "${TEMBRIX_SANDBOXED:-}" = 1 ]; then
    return 0
  fi
  local unshare=(unshare -n)
  [ "$(id -u)" = 0 ] || unshare=(unshare -rn)
  export TEMBRIX_SANDBOXED=1
  # The application starts discovery: it must only ever see this namespace's loopback.
  exec "${unshare[@]}" bash -c '
    set -e
    ip link set lo up
    unset DBUS_SESSION_BUS_ADDRESS
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$@"
  ' sandbox "$script" "$@"
}

tembrix_home() {
  local dir=$1
  mkdir -p "$dir/.config" "$dir/.local/share" "$dir/.cache" "$dir/run" "$dir/Downloads"
  chmod 700 "$dir/run"
  export HOME=$dir
  export XDG_CONFIG_HOME=$dir/.config
  export XDG_DATA_HOME=$dir/.local/share
  export XDG_CACHE_HOME=$dir/.cache
  export XDG_RUNTIME_DIR=$dir/run
}

tembrix_probe() {
  local bin=$1 log=$2
  shift 2
  rm -f "$log" "$log.out" "$log.err"
  local status=0
  env LIBGL_ALWAYS_SOFTWARE=1 TEMBRIX_UI_PROBE="$log" "$@" \
    timeout 120 "$bin" >"$log.out" 2>"$log.err" || status=$?
  return $status
}

png_pixel() {
  convert "$1" -format "%[hex:u.p{$2,$3}]" info: | cut -c1-6
}
