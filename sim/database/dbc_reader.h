// Reads a network database in DBC format into a NetworkDatabase. Every failure is one
// InputError naming the file, the line and what was expected or wrong; sections that the
// reader does not use are skipped.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sim/database/network_database.h"

namespace kavrel::database {

// Reads the file at path; errors and NetworkDatabase::source use the path as given.
NetworkDatabase ReadDatabaseFile(const std::filesystem::path& path);

// Reads DBC text held in memory. displayName is used in errors and as source; its stem
// names the database unless the file gives a DBName attribute.
NetworkDatabase ReadDatabase(std::string_view text, const std::string& displayName);

}  // namespace kavrel::database
