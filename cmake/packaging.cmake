# Install rules and the Debian package: the service binary and its systemd
# unit, nothing of the tests, benchmarks or the appliance stand-in.
#
#   cmake --install BUILD [--prefix DIR]     (default prefix /usr/local)
#   cpack -G DEB  (in BUILD)                 orvik-mcp_<version>_<arch>.deb, prefix /usr
include(GNUInstallDirs)

# Installing (and so cpack) takes what is built and builds nothing: "all"
# holds the tests, and a package is made from the service alone, built with
# `cmake --build BUILD --target orvik-mcp` first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# A daemon that the service manager starts and users never run: sbin, where
# Debian keeps such programs (sshd, cron).
install(TARGETS orvik-mcp RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# Relative to the prefix; not CMAKE_INSTALL_LIBDIR, which is multiarch on
# Debian. systemd reads units from /usr/lib/systemd/system and
# /usr/local/lib/systemd/system.
set(ORVIK_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the systemd unit goes, relative to the prefix")

# The unit names the installed binary, whose path depends on the prefix of
# each install (cmake --install --prefix, CPack's /usr), so it is written at
# install time, into a directory of its own per destination (removed again):
# installs that run side by side never share a file.
set(ORVIK_UNIT_TEMPLATE ${PROJECT_SOURCE_DIR}/dist/orvik-mcp.service.in)
set(ORVIK_UNIT_STAGING ${PROJECT_BINARY_DIR}/dist)
string(CONFIGURE [[
  set(ORVIK_UNIT_EXEC "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_SBINDIR@/orvik-mcp")
  string(MD5 orvik_destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(orvik_unit "@ORVIK_UNIT_STAGING@/${orvik_destination}/orvik-mcp.service")
  configure_file("@ORVIK_UNIT_TEMPLATE@" "${orvik_unit}" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/@ORVIK_SYSTEMD_UNIT_DIR@" TYPE FILE FILES "${orvik_unit}")
  file(REMOVE_RECURSE "@ORVIK_UNIT_STAGING@/${orvik_destination}")
]] ORVIK_INSTALL_UNIT @ONLY)
install(CODE "${ORVIK_INSTALL_UNIT}")

# The Debian package, from the same install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME orvik-mcp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "orvik-mcp maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MCP endpoint that lets AI assistants operate an Orvik appliance")
set(CPACK_PACKAGE_DESCRIPTION
    "orvik-mcp serves the orvik_power tool (power off, reboot, power LED) to
Model Context Protocol clients over HTTP with Server-Sent Events on port
3000, calling the appliance's device API over its unix socket with mutual
TLS. The sandboxed systemd unit orvik-mcp.service runs it; installing the
package does not enable it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_NAME orvik-mcp)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Computed from the binary: the shared-library build (-DORVIK_STATIC_DEPS=OFF)
# depends on the gRPC, protobuf, OpenSSL, Boost and zlib packages; the static
# one on the C library alone.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/debian/postinst ${PROJECT_SOURCE_DIR}/dist/debian/prerm
    ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Refuses to make a package whose dependencies could not be computed.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/dist/cpack-project-config.cmake)
include(CPack)
