# The version of the build machine's package; header-only, so any target architecture fits.
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
