#!/bin/sh
# in-private-ns.sh -- CMD ARGS...
# Runs CMD as root in a private mount and network namespace: a loopback of its
# own (up; 127.0.0.2 and the rest of 127/8 serve as further client addresses)
# and a tmpfs over /qivapp, so that the machine's /qivapp and port 3000 are
# never touched. Exits 77 (ctest's skip code) with the reason when that cannot
# be done here.
set -eu

if [ "${1:-}" = "--" ]; then shift; fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 -- CMD ARGS..." >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (a private network namespace and a tmpfs over /qivapp)"
  exit 77
fi
if ! command -v unshare >/dev/null 2>&1; then
  echo "skipped: unshare (util-linux) is not installed"
  exit 77
fi

# The mount point must exist; an empty one made here is removed afterwards.
made_mount_point=0
if [ ! -d /qivapp ]; then
  mkdir /qivapp
  made_mount_point=1
fi

# The harness compares its own network namespace with this one.
ORVIK_OUTER_NETNS=$(readlink /proc/self/ns/net)
export ORVIK_OUTER_NETNS

status=0
unshare -mn --propagation private sh -euc '
  ip link set lo up
  mount -t tmpfs -o mode=0755 tmpfs /qivapp
  exec "$@"
' in-private-ns "$@" || status=$?

if [ "$made_mount_point" -eq 1 ]; then rmdir /qivapp 2>/dev/null || true; fi
exit "$status"
