# Read by cpack for each generator. Without dpkg-shlibdeps, CPack would make
# a Debian package without its dependencies and only say so in passing.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(ORVIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT ORVIK_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found (install dpkg-dev): the package's dependencies are computed by it")
  endif()
endif()
