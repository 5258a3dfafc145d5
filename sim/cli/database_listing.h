// kavrel-sim dbc FILE.dbc [--json]: what the DBC reader took from a database (nodes,
// messages with their signals, the NM attributes and the warnings), as a table or as JSON,
// so that it can be compared with what another tool shows.
#pragma once

#include <ostream>

#include "sim/database/network_database.h"

namespace kavrel::cli {

void WriteDatabaseTable(std::ostream& out, const database::NetworkDatabase& db);
void WriteDatabaseJson(std::ostream& out, const database::NetworkDatabase& db);

// The command: args are the words after "dbc". The exit code (0, or 2 for bad input
// with the error on standard error).
int RunDatabaseListing(int argc, char** argv);

}  // namespace kavrel::cli
