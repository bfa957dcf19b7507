#!/usr/bin/env bash
# cpack -G DEB on the build tree makes orvik-mcp_<version>_<arch>.deb holding
# the stripped binary in /usr/sbin and the unit in /usr/lib/systemd/system
# (running /usr/sbin/orvik-mcp), with the maintainer scripts, and with
# dependencies computed: the C library alone for the static build, the
# shared libraries' packages otherwise. Skipped (77) without dpkg-dev or file.
#
#   deb_package_test.sh CPACK BUILD_DIR VERSION STATIC(0|1)
set -euo pipefail
cpack=$1 build=$2 version=$3 static=$4

# CPack computes dependencies with dpkg-shlibdeps and finds the binaries
# to give it with file.
for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "${tool%%:*} is not installed (Debian package ${tool#*:}): no package is made"
    exit 77
  fi
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! log=$("$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" 2>&1); then
  echo "$log" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$out/orvik-mcp_${version}_${arch}.deb
[ -f "$deb" ] || { echo "no $deb; cpack said:" >&2 && echo "$log" >&2 && exit 1; }

fail() {
  echo "$*" >&2
  exit 1
}
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = orvik-mcp ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"

depends=$(field Depends)
if [ "$static" = 1 ]; then
  [[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "static build: Depends should name libc6 alone: $depends"
else
  names=" $(echo "$depends" | tr ',' '\n' | awk '{print $1}' | tr '\n' ' ')"
  for lib in libgrpc++1.51 libprotobuf32 libssl3 libboost-json1.81.0 libboost-url1.81.0 zlib1g libstdc++6; do
    [[ $names == *" $lib "* ]] || fail "shared-library build: Depends lacks $lib: $depends"
  done
fi

expected="drwxr-xr-x ./usr/
drwxr-xr-x ./usr/lib/
drwxr-xr-x ./usr/lib/systemd/
drwxr-xr-x ./usr/lib/systemd/system/
-rw-r--r-- ./usr/lib/systemd/system/orvik-mcp.service
drwxr-xr-x ./usr/sbin/
-rwxr-xr-x ./usr/sbin/orvik-mcp"
actual=$(dpkg-deb --contents "$deb" | awk '{print $1, $6}' | sort -k2)
if [ "$actual" != "$expected" ]; then
  echo "package contents differ (- expected, + packaged):" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
owners=$(dpkg-deb --contents "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root/root: $owners"

dpkg-deb --extract "$deb" "$out/root"
grep -qx 'ExecStart=/usr/sbin/orvik-mcp' "$out/root/usr/lib/systemd/system/orvik-mcp.service" ||
  fail "the packaged unit does not run /usr/sbin/orvik-mcp: $(grep '^ExecStart=' "$out/root/usr/lib/systemd/system/orvik-mcp.service")"
info=$(file "$out/root/usr/sbin/orvik-mcp")
[[ $info == *", stripped"* ]] || fail "the packaged binary is not stripped: $info"

dpkg-deb --control "$deb" "$out/control"
for script in postinst prerm postrm; do
  [ -x "$out/control/$script" ] || fail "maintainer script $script missing or not executable"
  sh -n "$out/control/$script" || fail "maintainer script $script does not parse"
done

echo "$(basename "$deb"): $(du -h "$deb" | cut -f1), Depends: $depends"
dpkg-deb --contents "$deb"
