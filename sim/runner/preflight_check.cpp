#include "sim/runner/preflight_check.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "sim/runner/database_cycle_time.h"
#include "sim/scenario/nm_parameters.h"

namespace kavrel::runner {

namespace {

using database::AttributeObject;
using scenario::NmParameterInfo;

constexpr std::size_t kListedNodes = 4;
constexpr std::size_t kListedMessages = 8;

std::string Number(double value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

std::string Hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", value);
    return buffer;
}

bool IsWhole(double value) {
    return std::isfinite(value) && value == std::trunc(value);
}

std::string NodesText(const std::vector<std::string>& nodes) {
    if (nodes.size() == 1) {
        return "node " + nodes.front();
    }
    std::string text = "nodes ";
    for (std::size_t i = 0; i < nodes.size() && i < kListedNodes; ++i) {
        text += (i == 0 ? "" : ", ") + nodes[i];
    }
    if (nodes.size() > kListedNodes) {
        text += " and " + std::to_string(nodes.size() - kListedNodes) + " more";
    }
    return text;
}

std::string ListText(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kListedMessages; ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    if (names.size() > kListedMessages) {
        text += " and " + std::to_string(names.size() - kListedMessages) + " more";
    }
    return text;
}

class Checker {
  public:
    explicit Checker(const scenario::Scenario& s) : s_(s) {}

    PreflightResult Run() {
        for (std::size_t b = 0; b < s_.buses.size(); ++b) {
            result_.configurations.push_back(ResolveNmConfiguration(s_, b));
            if (!s_.buses[b].nmNodes.empty()) {
                CheckBus(b, result_.configurations.back());
            }
        }
        for (const scenario::NodeSetup& node : s_.nodes) {
            if (node.il && node.il->framesFromDatabase) {
                CheckDatabaseFrames(node);
            }
        }
        return std::move(result_);
    }

  private:
    void Problem(const std::string& where, std::size_t b, const std::string& subject,
                 const std::string& text) {
        result_.problems.push_back(where + ": bus " + s_.buses[b].name + ", " + subject + ": " +
                                   text);
    }
    std::string BusWhere(std::size_t b) const {
        return s_.source + ":" + std::to_string(s_.buses[b].line);
    }
    std::string NmKey(std::size_t b, const std::string& key) const {
        return "buses[" + std::to_string(b) + "].nm." + key;
    }
    const std::string& Database(std::size_t b) const { return s_.buses[b].databasePath; }
    std::string Where(const NmValue& value, std::size_t b) const {
        return value.where.empty() ? BusWhere(b) : value.where;
    }
    // How to correct a value that is there.
    std::string Fix(const NmValue& value, std::size_t b, const std::string& key) const {
        if (value.source == NmSource::Database) {
            return "correct it in " + Database(b) + ", or override it with " + NmKey(b, key);
        }

        return "correct " + NmKey(b, key);
    }

    void CheckBus(std::size_t b, const BusNmConfiguration& configuration) {
        const scenario::Bus& bus = s_.buses[b];
        const std::string everyNode = NodesText(bus.nmNodes);

        const NmValue& base = configuration.Network(scenario::kNmBaseAddress);
        const NmValue& count = configuration.Network(scenario::kNmMessageCount);
        bool rangeKnown = true;
        for (const NmValue* value : {&base, &count}) {
            const bool isBase = value == &base;
            const std::string attribute(isBase ? scenario::kNmBaseAddress
                                               : scenario::kNmMessageCount);
            const std::string key = isBase ? "base_address" : "message_count";
            if (!value->value) {
                Problem(BusWhere(b), b, everyNode,
                        "no " + attribute + "; give the network attribute " + attribute + " in " +
                            Database(b) + " or " + NmKey(b, key) + " in the scenario");
                rangeKnown = false;
                continue;
            }
            const double v = *value->value;
            const bool good = isBase ? IsWhole(v) && v >= 0 && v <= 4294967295.0
                                     : IsWhole(v) && v >= 1 && v <= 512;
            if (!good) {
                Problem(Where(*value, b), b, everyNode,
                        attribute + " " + Number(v) + " is outside " +
                            (isBase ? "0 to 0xFFFFFFFF" : "1 to 512") + "; " + Fix(*value, b, key));
                rangeKnown = false;
            }
        }
        NmRange range;
        if (rangeKnown) {
            range = NmRangeOf(configuration);
            if (range.end == 0) {
                const auto raw = static_cast<std::uint32_t>(*base.value);
                const std::uint32_t first = raw & 0x7FFFFFFFu;
                const bool extended = (raw & 0x80000000u) != 0;
                const std::uint64_t last =
                    std::uint64_t{first} + static_cast<std::uint64_t>(*count.value) - 1;
                Problem(Where(base, b), b, everyNode,
                        "NM identifiers " + Hex(first) + " to " +
                            Hex(static_cast<std::uint32_t>(last)) + " (" +
                            std::string(scenario::kNmBaseAddress) + " " + Hex(raw) + ", " +
                            std::string(scenario::kNmMessageCount) + " " + Number(*count.value) +
                            ") leave the " +
                            (extended ? std::string("29-bit range (up to 0x1FFFFFFF)")
                                      : std::string("11-bit range (up to 0x7FF); lower the base "
                                                    "address, or set its bit 31 (") +
                                            Hex(raw | 0x80000000u) + ") for 29-bit identifiers"));
                rangeKnown = false;
            }
        }
        CheckTimes(b, configuration.network, everyNode, "");
        std::map<std::uint32_t, std::string> owners;
        for (const NodeNmConfiguration& node : configuration.nodes) {
            const std::string subject = "node " + node.node;
            if (!node.node.empty() && node.node.front() >= '0' && node.node.front() <= '9') {
                Problem(BusWhere(b), b, subject,
                        "the name begins with a digit; a node that runs NM needs a name that "
                        "begins with a letter or '_' (rename it in " +
                            Database(b) + ", or leave it out of buses[" + std::to_string(b) +
                            "].nm_nodes)");
            }
            CheckNodeIdentifier(b, node, range, rangeKnown, owners);
            CheckTimes(b, node.attributes, subject, node.node);
        }
    }

    void CheckNodeIdentifier(std::size_t b, const NodeNmConfiguration& node, const NmRange& range,
                             bool rangeKnown, std::map<std::uint32_t, std::string>& owners) {
        const std::string attribute(scenario::kNmNodeIdentifier);
        const NmValue& id = node.attributes.at(attribute);
        const std::string subject = "node " + node.node;
        const std::string key = "node_ids." + node.node;
        if (!id.value) {
            Problem(BusWhere(b), b, subject,
                    "no " + attribute + "; give the node attribute " + attribute + " in " +
                        Database(b) + " or " + NmKey(b, key) +
                        " (or node_ids: auto) in the scenario");
            return;
        }
        const double v = *id.value;
        if (!IsWhole(v) || v < 0 || v > 511) {
            Problem(Where(id, b), b, subject,
                    attribute + " " + Number(v) + " is outside 0 to 511; " + Fix(id, b, key));
            return;
        }
        const auto value = static_cast<std::uint32_t>(v);
        if (!rangeKnown) {
            return;
        }
        const std::uint32_t count = range.end - range.first;
        if (value >= count) {
            Problem(Where(id, b), b, subject,
                    attribute + " " + Number(v) + " is not below " +
                        std::string(scenario::kNmMessageCount) + " " + std::to_string(count) +
                        " (its NM identifier " + Hex(range.first + value) + " lies outside " +
                        Hex(range.first) + " to " + Hex(range.end - 1) + "); " + Fix(id, b, key));
            return;
        }
        auto [owner, added] = owners.emplace(value, node.node);
        if (!added) {
            Problem(Where(id, b), b, "nodes " + owner->second + " and " + node.node,
                    "both have " + attribute + " " + std::to_string(value) + " (NM identifier " +
                        Hex(range.first + value) + "); give each node its own, in " + Database(b) +
                        " or with " + NmKey(b, "node_ids"));
        }
    }

    // The times among values (of the network, or of one node).
    void CheckTimes(std::size_t b, const NmValues& values, const std::string& subject,
                    const std::string& node) {
        for (const NmParameterInfo& info : scenario::NmParameters()) {
            if (!info.time) {
                continue;
            }
            auto it = values.find(info.attribute);
            if (it == values.end() || !it->second.value) {
                continue;
            }
            const double v = *it->second.value;
            if (std::isfinite(v) && v >= info.minimum && v <= info.maximum) {
                continue;
            }
            const std::string key = node.empty()
                                        ? std::string(info.busKey)
                                        : "nodes." + node + "." + std::string(info.nodeKey);
            // A default from the scenario's Kavrel.INI content (a cycle time of 0, which
            // the module refuses at measurement start) is refused here, before the run.
            const std::string fix =
                it->second.source == NmSource::Ini
                    ? "correct " + std::string(info.iniKey) +
                          " in the scenario's ini (section TIMER), or override it with " +
                          NmKey(b, key)
                    : Fix(it->second, b, key);
            Problem(Where(it->second, b), b, subject,
                    std::string(info.attribute) + " " + Number(v) + " ms is outside " +
                        Number(info.minimum) + " to " + Number(info.maximum) + " ms; " + fix);
        }
    }

    void CheckDatabaseFrames(const scenario::NodeSetup& node) {
        const auto b = static_cast<std::size_t>(node.bus);
        const database::NetworkDatabase& db = s_.buses[b].database;
        const NmRange nm = NmRangeOf(result_.configurations[b]);
        const std::string subject = "node " + node.name;
        for (const database::SkippedMessage& skipped : db.skippedMessages) {
            if (skipped.unreadable && (skipped.sender.empty() || skipped.sender == node.name)) {
                // A BO_ statement that could not be read may be one of the node's messages.
                Problem(
                    db.source + ":" + std::to_string(skipped.line), b, subject,
                    (skipped.name.empty() ? std::string("a message") : "message " + skipped.name) +
                        (skipped.sender.empty() ? " (its sender could not be read)" : "") +
                        " cannot be read: " + skipped.reason +
                        "; the node sends its messages (frames: database): correct it, or "
                        "list the node's frames in the scenario");
                continue;
            }
            if (skipped.sender == node.name) {
                Problem(db.source + ":" + std::to_string(skipped.line), b, subject,
                        "message " + skipped.name +
                            ", which the node sends (frames: database), "
                            "was skipped: " +
                            skipped.reason +
                            "; give it an identifier of its own, or list the node's frames in "
                            "the scenario");
            }
        }
        std::vector<std::string> uncycled;
        std::vector<std::string> tooLong;
        int firstUncycled = 0;
        int firstTooLong = 0;
        for (const database::Message& message : db.messages) {
            if (message.sender != node.name || nm.Contains(message.id, message.extended)) {
                continue;
            }
            if (!message.unusable.empty()) {
                const database::UnusableValue& bad = message.unusable.front();
                Problem(db.source + ":" + std::to_string(bad.line), b, subject,
                        "message " + message.name +
                            ", which the node sends (frames: database): " + bad.why);
                continue;
            }
            if (message.dlc > 8) {
                firstTooLong = tooLong.empty() ? message.line : firstTooLong;
                tooLong.push_back(message.name);
                continue;
            }
            const DatabaseCycleTime cycle = CycleTimeOf(message);
            if (cycle.kind == CycleTimeKind::None) {
                firstUncycled = uncycled.empty() ? message.line : firstUncycled;
                uncycled.push_back(message.name);
                continue;
            }
            const double ms = cycle.ms;
            if (cycle.kind == CycleTimeKind::OutOfRange) {
                const int line = cycle.line > 0 ? cycle.line : message.line;
                Problem(db.source + ":" + std::to_string(line), b, subject,
                        "message " + message.name + ": " + kCycleTimeAttribute + " " + Number(ms) +
                            " ms is outside 0.1 to 4294967295 ms (0: not cyclic)");
            }
        }
        const std::string prefix = ": bus " + s_.buses[b].name + ", " + subject + ": ";
        if (!uncycled.empty()) {
            result_.warnings.push_back(
                db.source + ":" + std::to_string(firstUncycled) + prefix +
                "frames: database sends nothing for messages without a cycle time (" +
                kCycleTimeAttribute + "): " + ListText(uncycled));
        }
        if (!tooLong.empty()) {
            result_.warnings.push_back(db.source + ":" + std::to_string(firstTooLong) + prefix +
                                       "frames: database sends nothing for messages longer than "
                                       "8 bytes: " +
                                       ListText(tooLong));
        }
    }

    const scenario::Scenario& s_;
    PreflightResult result_;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

}  // namespace

PreflightResult CheckBeforeRun(const scenario::Scenario& scenario) {
    return Checker(scenario).Run();
}

PreflightError::PreflightError(std::vector<std::string> problems)
    : std::runtime_error(Joined(problems)), problems_(std::move(problems)) {}

}  // namespace kavrel::runner
