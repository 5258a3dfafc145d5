// Reads a scenario (YAML) and the network databases it names into a Scenario. Every
// failure is one InputError naming the file, the line and the key path; a database's own
// errors name the database file and its line.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/database/network_database.h"
#include "sim/scenario/scenario.h"

namespace kavrel::scenario {

// Returns the database at path (already resolved against the scenario's directory) or
// throws InputError; a line of 0 marks a problem with the file as a whole.
using DatabaseLoader = std::function<database::NetworkDatabase(const std::string& path)>;

// Reads databases from files with the DBC reader.
DatabaseLoader FileDatabaseLoader();

// A scalar of the scenario document replaced before it is read (a sweep's value): path
// as "nodes.Door.actions[0].at", "buses[0].nm.timeout_time" or "ini.TIMER.KEY". A path
// that names nothing in the document is an error at line.
struct KeyOverride {
    std::string path;
    std::string value;
    int line = 0;
};

Scenario ReadScenarioFile(const std::filesystem::path& path,
                          const std::vector<KeyOverride>& overrides = {});

// Reads scenario text held in memory. displayName is used in errors, as source and (its
// directory) as the base of relative database paths.
Scenario ReadScenario(std::string_view text, const std::string& displayName,
                      const DatabaseLoader& loadDatabase,
                      const std::vector<KeyOverride>& overrides = {});

}  // namespace kavrel::scenario
