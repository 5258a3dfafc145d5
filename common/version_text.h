// The version text the module reports to the host, for the module object and for the
// test-control service alike. The version itself is the project's (kavrel_version.h is
// generated from CMakeLists.txt).
#pragma once

#include "kavrel_version.h"

inline constexpr const char kKavrelVersionText[] = "Kavrel (Version " KAVREL_VERSION ")";
