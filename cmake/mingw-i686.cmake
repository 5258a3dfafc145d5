# Cross build for 32-bit Windows with the Debian MinGW-w64 compiler (g++-mingw-w64-i686):
#   cmake -S . -B build-win32 --toolchain cmake/mingw-i686.cmake
#
# The posix thread model is used because its libstdc++ has the whole thread support library
# (std::mutex, std::thread); the win32 model of GCC 12 lacks it. Everything is linked
# statically (libgcc, libstdc++, winpthread), so Kavrel.dll, the tests and kavrel-sim.exe
# import nothing but system DLLs (KERNEL32, msvcrt, ...).
#
# Executables run under Wine through CMAKE_CROSSCOMPILING_EMULATOR, so CTest runs the
# Windows tests here. cmake/wine-run.sh keeps Wine quiet and headless and prepares its prefix
# on first use; KAVREL_WINEPREFIX (cache) or WINEPREFIX (environment) choose the prefix.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_kavrel_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_kavrel_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kavrel_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kavrel_triple}-windres)
set(CMAKE_AR ${_kavrel_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_kavrel_triple}-ranlib CACHE FILEPATH "")

# Headers and libraries come from the target trees only: MinGW's, and the libraries that
# scripts/build-mingw-deps.sh builds for the target (yaml-cpp); programs come from the
# build machine.
if(NOT DEFINED KAVREL_MINGW_DEPS)
  set(KAVREL_MINGW_DEPS "${CMAKE_BINARY_DIR}/mingw-deps" CACHE PATH
      "Prefix of the target libraries built by scripts/build-mingw-deps.sh")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_kavrel_triple} ${KAVREL_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only libraries come from the build machine's Debian packages; nothing else of the
# build machine is visible to the target compile.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages/nlohmann_json)
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages/CLI11)

# No MinGW runtime DLLs beside our binaries.
set(_kavrel_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kavrel_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kavrel_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kavrel_static_runtime}")

find_program(KAVREL_WINE wine)
if(KAVREL_WINE)
  if(NOT DEFINED KAVREL_WINEPREFIX)
    if(DEFINED ENV{WINEPREFIX})
      set(_kavrel_prefix "$ENV{WINEPREFIX}")
    else()
      set(_kavrel_prefix "${CMAKE_BINARY_DIR}/wineprefix")
    endif()
    set(KAVREL_WINEPREFIX "${_kavrel_prefix}" CACHE PATH "Wine prefix for running the Windows tests")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${KAVREL_WINEPREFIX} ${KAVREL_WINE})
endif()
