# Sourced by the scripts that run the service against the appliance stand-in
# on the real device-API socket with mutual TLS. Expects $build and $script
# (the caller's name for messages).

certs=/qivapp/run/certs
socket=/qivapp/run/sys/qiv-apis.socket

require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$script: run as root (the service's paths are fixed under /qivapp)" >&2
    exit 1
  fi
}

# Development certificates when none are there, and a free socket path.
prepare_stand_in() {
  if [ ! -f "$certs/app.crt" ] || [ ! -f "$certs/gateway.crt" ]; then
    echo "$script: making development certificates in $certs"
    scripts/dev-certs "$certs"
  fi
  mkdir -p "$(dirname "$socket")"
  rm -f "$socket"
}

# Every process started here is stopped when the script ends.
pids=()
stop() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop INT TERM EXIT

start_box_sim() {
  "$build/tools/box-sim/orvik-box-sim" --listen "unix://$socket" \
    --cert "$certs/gateway.crt" --key "$certs/gateway.key" --ca "$certs/box.crt" &
  pids+=($!)
}
