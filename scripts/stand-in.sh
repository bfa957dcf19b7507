# shellcheck shell=bash
# Sourced by the scripts that run the service against the appliance stand-in
# on the service's fixed paths, with mutual TLS. Expects $build and $script
# (the caller's path from the top of the tree, for messages and to run it
# again).
#
# The machine's own /qivapp (on an appliance: its credentials and the real
# gateway's socket) is never read or written: the caller runs itself again
# through tests/support/private-ns.sh, in a private mount namespace whose
# /qivapp is an empty tmpfs, with a host directory bind-mounted as the
# service's log directory so that the log outlives the run. The network is the
# machine's own: the service's port is reachable from the host.

certs=/qivapp/run/certs
socket=/qivapp/run/sys/qiv-apis.socket
logs=/qivapp/var/logs

require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$script: run as root (the service's paths are fixed under /qivapp; they are made private to this run)" >&2
    exit 1
  fi
}

# Fails, naming the listener, when something on this machine listens on one of
# the TCP ports.
require_free_ports() {
  local port
  for port; do
    if [ -n "$(ss -Hltn "sport = :$port")" ]; then
      echo "$script: port $port is taken on this machine:" >&2
      ss -Hltnp "sport = :$port" >&2
      exit 1
    fi
  done
}

# True inside the namespace that tests/support/private-ns.sh made for this run.
in_private_qivapp() {
  [ -n "${ORVIK_PRIVATE_MNT_NS:-}" ] && [ "$(readlink /proc/self/ns/mnt)" = "$ORVIK_PRIVATE_MNT_NS" ]
}

# Runs the calling script again, with the same arguments, in a private /qivapp
# whose log directory is the host directory $1; returns its status.
run_in_private_qivapp() {
  local logdir=$1
  shift
  mkdir -p "$logdir"
  ORVIK_STAND_IN_LOGS=$(realpath "$logdir") tests/support/private-ns.sh -- "$script" "$@"
}

# Every process started here is stopped when the script ends.
pids=()
stop() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# Inside the private /qivapp: the log directory, development certificates and
# the socket's directory.
prepare_stand_in() {
  if ! in_private_qivapp || [ -z "${ORVIK_STAND_IN_LOGS:-}" ]; then
    echo "$script: not in a private /qivapp; refusing to write there" >&2
    exit 1
  fi
  trap stop INT TERM EXIT
  mkdir -p "$logs" "$(dirname "$socket")"
  mount --bind "$ORVIK_STAND_IN_LOGS" "$logs"
  scripts/dev-certs "$certs"
}

start_box_sim() {
  "$build/tools/box-sim/orvik-box-sim" --listen "unix://$socket" \
    --cert "$certs/gateway.crt" --key "$certs/gateway.key" --ca "$certs/box.crt" &
  pids+=($!)
}

# Waits until the process $1 listens on port $2 of loopback; fails if it ends
# first or takes 20 s.
wait_listening() {
  local pid=$1 port=$2
  for _ in $(seq 200); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$script: the server for port $port ended before listening" >&2
      exit 1
    fi
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$script: nothing listens on port $port" >&2
  exit 1
}
