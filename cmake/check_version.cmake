# The version of every product agrees with project() of the top CMakeLists.txt: kavrel-sim
# --version (the tool and the module it loads), the module's node-layer info text, the Python
# package and the Debian package. A CTest test:
#   cmake -DVERSION=x.y.z -DSOURCE_DIR=... -DBINARY_DIR=... -DKAVREL_SIM=path -P check_version.cmake
set(problems "")

execute_process(COMMAND ${KAVREL_SIM} --version OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  string(APPEND problems "kavrel-sim --version failed (${rc}): ${err}\n")
endif()
if(NOT out MATCHES "^kavrel-sim ${VERSION} \\(git ")
  string(APPEND problems "kavrel-sim --version does not begin with 'kavrel-sim ${VERSION}': ${out}\n")
endif()
string(FIND "${out}" ": Kavrel (Version ${VERSION})" at)
if(at EQUAL -1)
  string(APPEND problems "the module kavrel-sim loads does not say 'Kavrel (Version ${VERSION})': ${out}\n")
endif()

# The node layer's long info text carries the version in its short form.
file(GLOB_RECURSE module_sources ${SOURCE_DIR}/module/*.cpp ${SOURCE_DIR}/nodelayer/*.cpp
     ${SOURCE_DIR}/common/*.cpp)
foreach(source IN LISTS module_sources)
  file(STRINGS ${source} lines REGEX "Kavrel \\(V[0-9]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "Kavrel \\(V${VERSION},")
      string(APPEND problems "${source}: a version other than ${VERSION}: ${line}\n")
    endif()
  endforeach()
endforeach()

# The Python package takes its version from the extension, which is built with the
# project's; a literal there would be a second place to bump.
file(STRINGS ${SOURCE_DIR}/python/kavrel/__init__.py python_version REGEX "^__version__")
if(NOT python_version STREQUAL "__version__: str = _kavrel.VERSION")
  string(APPEND problems "python/kavrel/__init__.py: '${python_version}', not the extension's version\n")
endif()

file(STRINGS ${BINARY_DIR}/CPackConfig.cmake cpack_version REGEX "^set\\(CPACK_PACKAGE_VERSION ")
if(NOT cpack_version STREQUAL "set(CPACK_PACKAGE_VERSION \"${VERSION}\")")
  string(APPEND problems "CPackConfig.cmake: '${cpack_version}', not version ${VERSION}\n")
endif()

if(problems)
  message(FATAL_ERROR "The versions disagree with project(Kavrel VERSION ${VERSION}):\n${problems}")
endif()
message(STATUS "every version is ${VERSION}")
