#!/usr/bin/env bash
# Runs a command in a private mount namespace whose /qivapp is an empty tmpfs,
# so that the service's fixed paths (certificates, device-API socket, log file)
# never reach the machine's own /qivapp. With --net, the command also gets a
# private network namespace with only loopback up: port 3000 is its own and
# nothing outside can reach it (install from npm before, not inside).
#
#   tests/support/private-ns.sh [--net] -- command args...
#
# Inside, ORVIK_PRIVATE_MNT_NS (and with --net ORVIK_PRIVATE_NET_NS) name the
# namespaces made here, as /proc/self/ns/mnt (net) reads in them: a program
# that finds its own namespace there knows its /qivapp (port 3000) is private.
#
# Exits with the command's status, or 77 after saying why when no namespace
# can be made (not root, unshare missing or refused here): ctest reads 77 as
# "skipped" where SKIP_RETURN_CODE says so.
#
# The mount point /qivapp is made when the machine has none, and removed again
# when the last command run through this script ends, provided this script
# made it and it is still empty. Concurrent runs share it under a lock.
#
# Stopping: signal the process group (Ctrl-C does); this script waits for the
# command to end before it tidies up. Killed outright, it leaves at most the
# empty mount point, which the next run removes.
set -euo pipefail

me=${0##*/}
usage() {
  echo "usage: $me [--net] -- command args..." >&2
  exit 2
}
cannot() {
  echo "$me: no private namespace: $*" >&2
  exit 77
}

net=
while [ $# -gt 0 ]; do
  case $1 in
    --net) net=n ;;
    --) shift && break ;;
    *) usage ;;
  esac
  shift
done
[ $# -gt 0 ] || usage

[ "$(id -u)" -eq 0 ] || cannot "needs root to make a mount namespace"
for tool in unshare flock ${net:+ip}; do
  command -v "$tool" >/dev/null || cannot "$tool is not installed"
done
if ! why=$(unshare -m$net --propagation private true 2>&1); then
  cannot "unshare is refused here: $why"
fi

# Two locks: "gate" serialises making and removing the mount point; every run
# holds "users" shared while its command runs, so the last one out can tell.
state=/run/lock/orvik-private-ns
made=$state/made-qivapp
mkdir -p "$state"
exec {gate}>"$state/gate" {users}>"$state/users"

flock "$gate"
if [ ! -e /qivapp ]; then
  mkdir /qivapp
  : >"$made"
fi
flock -s "$users"
flock -u "$gate"

tidy() {
  flock "$gate"
  flock -u "$users"
  if flock -xn "$users" && [ -e "$made" ]; then
    rmdir /qivapp 2>/dev/null || true
    rm -f "$made"
  fi
  flock -u "$gate"
}

# A handler (not an ignore, which the command would inherit) so that this
# script outlives Ctrl-C and tidies up once the command has ended.
trap : INT TERM HUP
status=0
# shellcheck disable=SC2016 # expanded by the inner shell
unshare -m$net --propagation private -- sh -c '
  net=$1
  shift
  mount -t tmpfs -o mode=0755 orvik-private /qivapp || exit 1
  ORVIK_PRIVATE_MNT_NS=$(readlink /proc/self/ns/mnt) || exit 1
  export ORVIK_PRIVATE_MNT_NS
  unset ORVIK_PRIVATE_NET_NS
  if [ -n "$net" ]; then
    ip link set lo up || exit 1
    ORVIK_PRIVATE_NET_NS=$(readlink /proc/self/ns/net) || exit 1
    export ORVIK_PRIVATE_NET_NS
  fi
  exec "$@"' sh "$net" "$@" {gate}>&- {users}>&- || status=$?
tidy
exit "$status"
