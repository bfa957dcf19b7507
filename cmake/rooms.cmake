# Each subsystem folder ("room") is one library that shows its headers to
# the targets linking it, and to no others: its include root holds links to
# its own headers only (not those of folders inside it), under the path they
# are included by. So an include of a room the target does not link, one
# that runs back up, fails to compile.
function(orvik_room target prefix)
  set(root ${CMAKE_BINARY_DIR}/rooms/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${prefix})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  foreach(h ${headers})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${h} ${root}/${prefix}/${h} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
