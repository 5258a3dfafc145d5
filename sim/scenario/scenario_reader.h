// Reads a scenario (YAML) and the network databases it names into a Scenario. Every
// failure is one InputError naming the file, the line and the key path; a database's own
// errors name the database file and its line.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "sim/database/network_database.h"
#include "sim/scenario/scenario.h"

namespace kavrel::scenario {

// Returns the database at path (already resolved against the scenario's directory) or
// throws InputError; a line of 0 marks a problem with the file as a whole.
using DatabaseLoader = std::function<database::NetworkDatabase(const std::string& path)>;

// Reads databases from files with the DBC reader.
DatabaseLoader FileDatabaseLoader();

Scenario ReadScenarioFile(const std::filesystem::path& path);

// Reads scenario text held in memory. displayName is used in errors, as source and (its
// directory) as the base of relative database paths.
Scenario ReadScenario(std::string_view text, const std::string& displayName,
                      const DatabaseLoader& loadDatabase);

}  // namespace kavrel::scenario
