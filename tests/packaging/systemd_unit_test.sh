#!/usr/bin/env bash
# The installed systemd unit passes `systemd-analyze verify` without a single
# remark, and its sandbox keeps `systemd-analyze security` exposure at 2.0 or
# below ("OK"). Skipped (77) where systemd's tools are absent.
#
#   systemd_unit_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2

if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed (Debian package systemd): the unit is not checked"
  exit 77
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/orvik-mcp.service

# verify reads the unit as systemd would (ExecStart must exist) and reports
# unknown keys and bad values as remarks, exiting 0 all the same.
if ! remarks=$(systemd-analyze verify "$unit" 2>&1) || [ -n "$remarks" ]; then
  echo "systemd-analyze verify $unit:" >&2
  echo "$remarks" >&2
  exit 1
fi

# --threshold is in tenths of the exposure level.
report=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1) || {
  echo "$report" >&2
  echo "exposure above 2.0: a sandbox setting was lost or weakened" >&2
  exit 1
}
echo "$report" | grep -E '✗|Overall'
