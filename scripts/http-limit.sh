# shellcheck shell=bash
# Sourced by scripts/bench: this machine's HTTP limit, an nginx answering a
# fixed reply from memory on loopback (bench/http_limit/nginx_conf.mjs). It
# runs from a scratch prefix made with mktemp (its configuration, pid file,
# error log and temporary paths), in the foreground among $pids, so that
# stand-in.sh's stop() ends it; the prefix is removed when the script exits.
# The machine's /etc/nginx and its nginx service are neither read nor
# signalled. Expects $script and $pids (stand-in.sh).

http_limit_package="nginx-light"

# Sets $nginx_bin, or fails naming the package that brings it.
require_nginx() {
  nginx_bin=$(PATH=$PATH:/usr/sbin command -v nginx || true)
  # command -v also names a file that is there but cannot run.
  if [ ! -f "$nginx_bin" ] || [ ! -x "$nginx_bin" ]; then
    echo "$script: nginx is not installed; it measures this machine's HTTP limit" \
      "(Debian package $http_limit_package: scripts/bench installs it when run as root)" >&2
    exit 1
  fi
}

# The first TCP port from $1 up that nothing on this machine listens on.
free_port() {
  local port=$1
  while [ -n "$(ss -Hltn "sport = :$port")" ]; do port=$((port + 1)); done
  echo "$port"
}

# Starts nginx on free port $2 or above answering the bytes of file $1 to
# /mcp; sets $http_limit_pid and $http_limit_port. Fails, with nginx's own
# words, when it does not start or does not answer exactly those bytes.
start_http_limit() {
  local reply=$1
  require_nginx
  http_limit_prefix=$(mktemp -d "${TMPDIR:-/tmp}/orvik-http-limit.XXXXXX")
  trap 'stop; rm -rf "$http_limit_prefix"' INT TERM EXIT
  http_limit_port=$(free_port "$2")
  local conf=$http_limit_prefix/nginx.conf
  local nginx=("$nginx_bin" -p "$http_limit_prefix/" -c "$conf" -e "$http_limit_prefix/error.log")
  node bench/http_limit/nginx_conf.mjs "$http_limit_prefix" "$http_limit_port" "$reply" >"$conf"
  if ! "${nginx[@]}" -t -q; then
    echo "$script: nginx refuses the configuration bench/http_limit/nginx_conf.mjs wrote (its reason above)" >&2
    exit 1
  fi
  "${nginx[@]}" &
  http_limit_pid=$!
  pids+=("$http_limit_pid")
  wait_listening "$http_limit_pid" "$http_limit_port"
  local answered=$http_limit_prefix/answered
  node bench/http_limit/reply.mjs --stateless "http://127.0.0.1:$http_limit_port/mcp" >"$answered"
  if ! cmp -s "$reply" "$answered"; then
    echo "$script: nginx does not answer the reply it was given byte for byte:" >&2
    cmp "$reply" "$answered" >&2 || true
    exit 1
  fi
}
