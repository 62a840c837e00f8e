# shellcheck shell=bash
# nginx as the reference server of benchmarks: one worker, no logging, every path private to a
# folder of the caller's, listening on loopback only. Sourced; needs nginx (with the WebDAV
# module for nginx_dav).
#
#   nginx_conf DIR LISTEN [OPTION...] -- SERVER...
#                                 writes DIR/nginx.conf (and DIR's temp folders): one server
#                                 listening on LISTEN (e.g. "127.0.0.1:8080 ssl") whose body is
#                                 the SERVER lines. Options:
#                                   --connections N   worker_connections (64)
#                                   --keepalive N     keepalive_requests
#                                   --single-process  no master process
#                                   --as-root         the worker runs as root (when root)
#                                   --http LINE       one more line in the http block
#   nginx_dav DIR PORT SCHEME [CRT KEY [--verify-client]] [OPTION...]
#                                 the same for a WebDAV PUT server storing into DIR/root, over
#                                 http or https (CRT and KEY its identity; --verify-client asks
#                                 for a client certificate and takes any); the body temp files
#                                 are on the same disk, so the final rename is free
#   nginx_start DIR               starts it (sets nginx_pid) and waits until it listens
#   nginx_stop                    stops it and waits for it to end

nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
nginx_pid=
nginx_listen_port=

nginx_conf() {
  local dir=$1 listen=$2 connections=64 keepalive="" master="" user="" http=()
  shift 2
  while [ $# -gt 0 ]; do
    case $1 in
      --connections) connections=$2; shift 2 ;;
      --keepalive) keepalive="keepalive_requests $2;"; shift 2 ;;
      --single-process) master="master_process off;"; shift ;;
      --as-root) [ "$(id -u)" = 0 ] && user="user root root;"; shift ;; # the folder is private to us
      --http) http+=("$2"); shift 2 ;;
      --) shift; break ;;
      *) echo "nginx_conf: unknown option $1" >&2; return 1 ;;
    esac
  done
  nginx_listen_port=${listen%% *}
  nginx_listen_port=${nginx_listen_port##*:}
  mkdir -p "$dir/tmp/body" "$dir/tmp/proxy" "$dir/tmp/fastcgi" "$dir/tmp/uwsgi" "$dir/tmp/scgi"
  {
    echo "$user"
    echo "daemon off;"
    echo "$master"
    echo "worker_processes 1;"
    echo "pid $dir/nginx.pid;"
    echo "error_log $dir/error.log warn;"
    echo "events { worker_connections $connections; }"
    echo "http {"
    echo "  access_log off;"
    echo "  $keepalive"
    echo "  client_body_temp_path $dir/tmp/body;"
    echo "  proxy_temp_path $dir/tmp/proxy;"
    echo "  fastcgi_temp_path $dir/tmp/fastcgi;"
    echo "  uwsgi_temp_path $dir/tmp/uwsgi;"
    echo "  scgi_temp_path $dir/tmp/scgi;"
    local line
    for line in "${http[@]}"; do echo "  $line"; done
    echo "  server {"
    echo "    listen $listen;"
    for line in "$@"; do echo "    $line"; done
    echo "  }"
    echo "}"
  } >"$dir/nginx.conf"
}

nginx_dav() {
  local dir=$1 port=$2 scheme=$3 listen="127.0.0.1:$2" tls=()
  shift 3
  "$nginx_bin" -V 2>&1 | grep -q -- --with-http_dav_module || { echo "nginx lacks the WebDAV module" >&2; exit 1; }
  local crt="" key="" verify=""
  if [ $# -ge 2 ] && [ "${1#--}" = "$1" ]; then
    crt=$1 key=$2
    shift 2
  fi
  if [ "${1:-}" = --verify-client ]; then
    verify="ssl_verify_client optional_no_ca;"
    shift
  fi
  if [ "$scheme" = https ]; then
    listen="$listen ssl"
    tls=("ssl_certificate $crt;" "ssl_certificate_key $key;" "ssl_protocols TLSv1.2 TLSv1.3;")
    [ -z "$verify" ] || tls+=("$verify")
  fi
  rm -rf "$dir"
  mkdir -p "$dir/root"
  nginx_conf "$dir" "$listen" --as-root --http "client_max_body_size 0;" "$@" -- \
    "${tls[@]}" "root $dir/root;" "location / { dav_methods PUT; }"
}

nginx_start() {
  local dir=$1 _
  "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>"$dir/stderr" &
  nginx_pid=$!
  for _ in $(seq 200); do
    kill -0 "$nginx_pid" 2>/dev/null || break
    (exec 3<>"/dev/tcp/127.0.0.1/$nginx_listen_port") 2>/dev/null && return 0
    sleep 0.05
  done
  cat "$dir/error.log" "$dir/stderr" >&2 2>/dev/null || true
  echo "nginx did not start" >&2
  exit 1
}

nginx_stop() {
  [ -n "$nginx_pid" ] || return 0
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
}
