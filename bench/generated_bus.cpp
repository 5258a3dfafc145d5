#include "bench/generated_bus.h"

#include <cstdio>
#include <stdexcept>

namespace kavrel::bench {

namespace {

constexpr int kNmBase = 0x400;
constexpr int kNmCount = 512;
constexpr int kLastStandardId = 0x7FF;

std::string NodeName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "N%03d", i);
    return name;
}

}  // namespace

std::string GeneratedDatabase(int nodes, const std::vector<AppMessage>& perNode) {
    std::string dbc = "VERSION \"generated\"\n\nBU_:";
    for (int i = 0; i < nodes; ++i) {
        dbc += " " + NodeName(i);
    }
    dbc += "\n\n";
    // Application identifiers skip the NM range, so each stays below every NM PDU's or
    // lies above them all, as a real bus's do.
    std::string cycles;
    int id = 1;
    for (int i = 0; i < nodes; ++i) {
        for (std::size_t m = 0; m < perNode.size(); ++m, ++id) {
            if (id == kNmBase) {
                id = kNmBase + kNmCount;
            }
            if (id > kLastStandardId) {
                throw std::invalid_argument("more application messages than 11-bit identifiers");
            }
            dbc += "BO_ " + std::to_string(id) + " App" + std::to_string(id) + ": " +
                   std::to_string(perNode[m].dlc) + " " + NodeName(i) + "\n";
            cycles += "BA_ \"GenMsgCycleTime\" BO_ " + std::to_string(id) + " " +
                      std::to_string(perNode[m].cycleMs) + ";\n";
        }
    }
    if (!perNode.empty()) {
        dbc += "\nBA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\n";
    }
    dbc +=
        "BA_DEF_ \"NmAsrBaseAddress\" HEX 0 2047;\n"
        "BA_DEF_ \"NmAsrMessageCount\" INT 1 512;\n"
        "BA_DEF_ \"NmAsrCanMsgCycleTime\" INT 1 65535;\n"
        "BA_DEF_ BU_ \"NmAsrNodeIdentifier\" HEX 0 511;\n"
        "BA_ \"NmAsrBaseAddress\" " +
        std::to_string(kNmBase) +
        ";\n"
        "BA_ \"NmAsrMessageCount\" " +
        std::to_string(kNmCount) +
        ";\n"
        "BA_ \"NmAsrCanMsgCycleTime\" 640;\n";
    for (int i = 0; i < nodes; ++i) {
        dbc += "BA_ \"NmAsrNodeIdentifier\" BU_ " + NodeName(i) + " " + std::to_string(i) + ";\n";
    }
    return dbc + cycles;
}

std::string GeneratedNodes(int nodes, bool databaseFrames) {
    std::string text;
    for (int i = 0; i < nodes; ++i) {
        text += "  " + NodeName(i) +
                (databaseFrames ? ": {il: {frames: database}}\n" : ": {il: true}\n");
    }
    return text;
}

std::string AwakeScenario(const std::string& database, const std::string& nodes,
                          const std::string& end, const std::string& extra) {
    return "name: awake for " + end + "\nend: " + end +
           "\nbuses: [{name: bus, database: " + database + "}]\nnodes:\n" + nodes + extra;
}

}  // namespace kavrel::bench
