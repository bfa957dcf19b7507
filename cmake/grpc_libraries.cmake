# orvik_grpc: gRPC and protobuf with everything they need, as one link target.
#
# With ORVIK_STATIC_DEPS the static archives are linked instead of the shared
# libraries: the service then maps only the code it uses, which takes about
# 6 MB off its resident size at rest. gRPC's CMake package knows only the
# shared libraries, so the static list comes from pkg-config, in its order.
add_library(orvik_grpc INTERFACE)
if(NOT ORVIK_STATIC_DEPS)
  target_link_libraries(orvik_grpc INTERFACE gRPC::grpc++ protobuf::libprotobuf)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVIK_GRPC_PC REQUIRED grpc++ protobuf)
# The C library's parts stay shared: a static copy of them in a dynamic
# program is not supported.
set(system_libraries c m dl rt pthread atomic)
foreach(name IN LISTS ORVIK_GRPC_PC_STATIC_LIBRARIES)
  if(name IN_LIST system_libraries)
    target_link_libraries(orvik_grpc INTERFACE ${name})
    continue()
  endif()
  find_library(ORVIK_STATIC_${name} NAMES lib${name}.a HINTS ${ORVIK_GRPC_PC_STATIC_LIBRARY_DIRS})
  if(NOT ORVIK_STATIC_${name})
    message(FATAL_ERROR "lib${name}.a not found: install its -dev package or configure with -DORVIK_STATIC_DEPS=OFF")
  endif()
  target_link_libraries(orvik_grpc INTERFACE ${ORVIK_STATIC_${name}})
endforeach()
target_link_libraries(orvik_grpc INTERFACE Threads::Threads)
