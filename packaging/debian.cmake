# The Debian packages of the installed tree, made with CPack in the build directory
# (scripts/build-debian-package.sh makes them from the Release tree):
#   kavrel          kavrel-sim, the module in /usr/lib/kavrel, the man page, the bash
#                   completion and /usr/share/doc/kavrel (copyright, changelog, README, the
#                   scenario format reference and the examples)
#   python3-kavrel  the Python package in /usr/lib/python3/dist-packages (where Debian's
#                   /usr/bin/python3 looks), its libkavrel.so a link to kavrel's module
# Install rules without a component belong to kavrel (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME,
# set before the folders); the Python package's rules name the component python.
include(GNUInstallDirs)
set(_kavrel_pkg_dir ${CMAKE_CURRENT_LIST_DIR})
set(_kavrel_pkg_out ${PROJECT_BINARY_DIR}/packaging)
# No real address exists yet: a reserved domain (.invalid) that no mail reaches.
set(CPACK_PACKAGE_CONTACT "Kavrel developers <maintainers@kavrel.invalid>")
set(CPACK_DEBIAN_SOURCE_NAME kavrel)

# The changelog's date: SOURCE_DATE_EPOCH when given, else the last commit's, so that the
# same tree gives the same package.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_kavrel_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE _kavrel_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _kavrel_git_result ERROR_QUIET)
  if(NOT _kavrel_git_result EQUAL 0 OR _kavrel_epoch STREQUAL "")
    set(_kavrel_epoch 1704067200)
  endif()
endif()
set(_kavrel_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${_kavrel_epoch})
string(TIMESTAMP KAVREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${_kavrel_saved_epoch}")
configure_file(${_kavrel_pkg_dir}/changelog.in ${_kavrel_pkg_out}/changelog @ONLY)

# Debian compresses the changelog, the man page and documents over 4 kB with gzip -9n (no
# name, no time stamp: the same bytes every build).
set(_kavrel_gz_sources
  ${_kavrel_pkg_out}/changelog
  ${PROJECT_SOURCE_DIR}/docs/kavrel-sim.1
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/sim/scenario/README.md)
set(_kavrel_gz_names changelog.gz kavrel-sim.1.gz README.md.gz scenario-format.md.gz)
set(_kavrel_gz_outputs)
foreach(source name IN ZIP_LISTS _kavrel_gz_sources _kavrel_gz_names)
  add_custom_command(OUTPUT ${_kavrel_pkg_out}/${name}
    COMMAND gzip -9n -c ${source} > ${_kavrel_pkg_out}/${name}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND _kavrel_gz_outputs ${_kavrel_pkg_out}/${name})
endforeach()
add_custom_target(kavrel_package_docs ALL DEPENDS ${_kavrel_gz_outputs})

set(_kavrel_doc ${CMAKE_INSTALL_DATADIR}/doc/kavrel)
install(FILES ${_kavrel_pkg_out}/kavrel-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_kavrel_pkg_dir}/copyright ${_kavrel_pkg_out}/changelog.gz
              ${_kavrel_pkg_out}/README.md.gz ${_kavrel_pkg_out}/scenario-format.md.gz
        DESTINATION ${_kavrel_doc})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${_kavrel_doc}/examples
        PATTERN __pycache__ EXCLUDE
        PATTERN "*.pyc" EXCLUDE)
if(TARGET kavrel_python_ext)
  install(FILES ${_kavrel_pkg_dir}/copyright ${_kavrel_pkg_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-kavrel COMPONENT python)
endif()

set(CPACK_PACKAGE_NAME kavrel)
set(CPACK_PACKAGE_VENDOR "Kavrel developers")
# Each package's description: its first line is the synopsis, an empty line separates
# paragraphs (CPACK_PACKAGE_DESCRIPTION_SUMMARY stays unset: CPack would put it first).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
# Installed with DESTDIR and the prefix /usr, so that install rules see the prefix the
# package has (the Python package's site directory depends on it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kavrel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(KAVREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KAVREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_DEBIAN_KAVREL_PACKAGE_NAME kavrel)
set(CPACK_DEBIAN_KAVREL_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_KAVREL_DESCRIPTION
"AUTOSAR CAN network management module with its simulator
Kavrel is a CAN network management (NM) module for a CAN bus simulation host,
with kavrel-sim, a deterministic discrete-event CAN simulator that runs NM
scenarios and campaigns with it, checks expectations and NM invariants, and
writes candump logs, pcapng captures, event logs, timelines and reports.

The scenario format and the examples are in /usr/share/doc/kavrel.")

if(TARGET kavrel_python_ext)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kavrel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The extension is built for one interpreter version; the package's libkavrel.so is a
  # link to kavrel's module.
  string(REPLACE "." ";" _kavrel_py_version "${KAVREL_PYTHON_VERSION}")
  list(GET _kavrel_py_version 0 _kavrel_py_major)
  list(GET _kavrel_py_version 1 _kavrel_py_minor)
  math(EXPR _kavrel_py_next "${_kavrel_py_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "kavrel (= ${PROJECT_VERSION}), python3 (>= ${KAVREL_PYTHON_VERSION}~), python3 (<< ${_kavrel_py_major}.${_kavrel_py_next}), python3-can")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
      ${_kavrel_pkg_dir}/python3-kavrel/postinst ${_kavrel_pkg_dir}/python3-kavrel/prerm)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"Python package for the Kavrel CAN NM simulator
The kavrel package drives kavrel-sim's simulation from Python: scenarios built
or loaded, run step by step, NM states and script functions of every node, and
the simulated buses as python-can buses.")
endif()
include(CPack)
