# The version of the build machine's package; header-only, so any target architecture fits.
include(/usr/share/cmake/CLI11/CLI11ConfigVersion.cmake)
