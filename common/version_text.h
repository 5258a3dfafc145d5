// The version text the module reports to the host, for the module object and for the
// test-control service alike.
#pragma once

inline constexpr const char kKavrelVersionText[] = "Kavrel (Version 2.1.2)";
