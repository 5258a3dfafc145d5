# Header-only packages of the build machine (Debian's), offered to a cross build. Their
# headers are made visible through a directory of the build tree that holds only the
# package's own header folder, because adding /usr/include itself would put the build
# machine's C library headers in front of the target's.
#
# kavrel_header_only_package(TARGET target FOLDER folder-under-/usr/include)
function(kavrel_header_only_package)
  cmake_parse_arguments(ARG "" "TARGET;FOLDER" "" ${ARGN})
  if(TARGET ${ARG_TARGET})
    return()
  endif()
  set(view ${CMAKE_BINARY_DIR}/cross-headers/${ARG_FOLDER})
  if(NOT EXISTS ${view}/${ARG_FOLDER})
    file(MAKE_DIRECTORY ${view})
    file(CREATE_LINK /usr/include/${ARG_FOLDER} ${view}/${ARG_FOLDER} SYMBOLIC)
  endif()
  add_library(${ARG_TARGET} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${ARG_TARGET} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${view})
endfunction()
