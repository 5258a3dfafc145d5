// The generated buses of the scenario benchmarks: a database of n NM nodes N000, N001, ...
// (node identifiers 0 to n-1 from base 0x400, message count 512, the standard NM times)
// and the scenario that keeps every node awake for the whole run.
#pragma once

#include <string>
#include <vector>

namespace kavrel::bench {

// One cyclic application message that every node sends (GenMsgCycleTime).
struct AppMessage {
    int dlc;
    int cycleMs;
};

// The database; with messages, every node sends each of them with its own identifier,
// from 0x001 upwards around the NM range (0x400 to 0x5FF). At most 1,535 in all.
std::string GeneratedDatabase(int nodes, const std::vector<AppMessage>& perNode = {});

// The nodes' entries of the scenario: an interaction layer each, sending the database's
// messages of the node when databaseFrames is set.
std::string GeneratedNodes(int nodes, bool databaseFrames);

// A scenario of one bus named "bus" on database, with the given nodes' entries, ending at
// end; extra is appended at the top level (an ini section).
std::string AwakeScenario(const std::string& database, const std::string& nodes,
                          const std::string& end, const std::string& extra = "");

}  // namespace kavrel::bench
