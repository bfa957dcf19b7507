#!/usr/bin/env bash
# cmake --install of the build tree into an empty prefix puts there exactly
# the service binary (sbin) and its systemd unit, whose ExecStart is that
# binary; the installed binary runs.
#
#   install_tree_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

expected="d 755 lib
d 755 lib/systemd
d 755 lib/systemd/system
f 644 lib/systemd/system/orvik-mcp.service
d 755 sbin
f 755 sbin/orvik-mcp"
actual=$(cd "$prefix" && find . -mindepth 1 -printf '%y %m %P\n' | sort -k3)
if [ "$actual" != "$expected" ]; then
  echo "install tree differs (- expected, + installed):" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi

unit=$prefix/lib/systemd/system/orvik-mcp.service
if ! grep -qx "ExecStart=$prefix/sbin/orvik-mcp" "$unit"; then
  echo "the unit does not run the installed binary:" >&2
  grep -n '^ExecStart=' "$unit" >&2
  exit 1
fi
if grep -nE '@[A-Z_]+@' "$unit" >&2; then
  echo "the unit has a template variable left" >&2
  exit 1
fi

# A malformed listen address makes sure that nothing is served should the
# argument ever be ignored.
version=$(ORVIK_MCP_LISTEN=- "$prefix/sbin/orvik-mcp" --version)
case $version in
  "orvik-mcp "[0-9]*) ;;
  *) echo "installed orvik-mcp --version printed: $version" >&2 && exit 1 ;;
esac
echo "install tree: $(echo "$actual" | awk '{print $3}' | tr '\n' ' ')"
