#include "sim/cli/database_listing.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "sim/cli/exit_codes.h"
#include "sim/database/dbc_reader.h"
#include "sim/database/used_attributes.h"

namespace kavrel::cli {

namespace {

std::string HexId(const database::Message& message) {
    char text[16];
    std::snprintf(text, sizeof text, message.extended ? "0x%08X" : "0x%03X", message.id);
    return text;
}

std::string ValueText(const database::AttributeValue& value) {
    if (value.type == database::AttributeType::String ||
        value.type == database::AttributeType::Enum) {
        return value.text;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value.number);
    return text;
}

nlohmann::ordered_json ValueJson(const database::AttributeValue& value) {
    if (value.type == database::AttributeType::String ||
        value.type == database::AttributeType::Enum) {
        return value.text;
    }
    return value.number;
}

// The attributes the simulation reads, of the network and of each node.
template <typename Fn>
void ForUsedAttributes(const database::NetworkDatabase& db, Fn&& fn) {
    for (const database::UsedAttribute& used : database::UsedAttributes()) {
        if (used.object == database::AttributeObject::Network) {
            if (const database::AttributeValue* value = db.FindNetworkAttribute(used.name)) {
                fn(std::string(used.name), std::string(), *value);
            }
        } else if (used.object == database::AttributeObject::Node) {
            for (const std::string& node : db.nodes) {
                if (const database::AttributeValue* value = db.FindNodeAttribute(node, used.name)) {
                    fn(std::string(used.name), node, *value);
                }
            }
        }
    }
}

}  // namespace

void WriteDatabaseTable(std::ostream& out, const database::NetworkDatabase& db) {
    out << "Database      " << db.name << " (" << db.source << ")\n";
    out << "Nodes         " << db.nodes.size() << ":";
    for (const std::string& node : db.nodes) {
        out << " " << node;
    }
    out << "\n\nMessages      " << db.messages.size() << "\n";
    for (const database::Message& message : db.messages) {
        const auto cycle = message.attributes.find("GenMsgCycleTime");
        out << "  " << HexId(message) << (message.extended ? " ext " : " std ") << message.name
            << "  length " << message.dlc << "  sender "
            << (message.sender.empty() ? "-" : message.sender) << "  cycle "
            << (cycle == message.attributes.end() ? "-" : ValueText(cycle->second) + " ms")
            << "  line " << message.line << "\n";
        for (const database::Signal& signal : message.signals) {
            out << "      " << signal.name << "  " << signal.startBit << "|" << signal.length << "@"
                << (signal.littleEndian ? "1" : "0") << (signal.isSigned ? "-" : "+") << "  ("
                << signal.factor << "," << signal.offset << ")  [" << signal.minimum << "|"
                << signal.maximum << "]  \"" << signal.unit << "\"\n";
        }
    }
    if (!db.skippedMessages.empty()) {
        out << "\nSkipped       " << db.skippedMessages.size() << "\n";
        for (const database::SkippedMessage& skipped : db.skippedMessages) {
            out << "  line " << skipped.line << "  "
                << (skipped.name.empty() ? "(no name)" : skipped.name) << ": " << skipped.reason
                << "\n";
        }
    }
    out << "\nNM attributes\n";
    ForUsedAttributes(db, [&out](const std::string& name, const std::string& node,
                                 const database::AttributeValue& value) {
        out << "  " << name << (node.empty() ? "" : " (" + node + ")") << " = " << ValueText(value)
            << "\n";
    });
    out << "\nWarnings      " << db.warnings.size() << "\n";
    for (const std::string& warning : db.warnings) {
        out << "  " << warning << "\n";
    }
}

void WriteDatabaseJson(std::ostream& out, const database::NetworkDatabase& db) {
    nlohmann::ordered_json json;
    json["name"] = db.name;
    json["source"] = db.source;
    json["nodes"] = db.nodes;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const database::Message& message : db.messages) {
        nlohmann::ordered_json m;
        m["id"] = message.id;
        m["extended"] = message.extended;
        m["name"] = message.name;
        m["length"] = message.dlc;
        m["sender"] = message.sender.empty() ? nlohmann::ordered_json()
                                             : nlohmann::ordered_json(message.sender);
        const auto cycle = message.attributes.find("GenMsgCycleTime");
        m["cycle_time_ms"] =
            cycle == message.attributes.end() ? nlohmann::ordered_json() : ValueJson(cycle->second);
        m["line"] = message.line;
        nlohmann::ordered_json signals = nlohmann::ordered_json::array();
        for (const database::Signal& signal : message.signals) {
            signals.push_back({{"name", signal.name},
                               {"start_bit", signal.startBit},
                               {"length", signal.length},
                               {"little_endian", signal.littleEndian},
                               {"signed", signal.isSigned},
                               {"factor", signal.factor},
                               {"offset", signal.offset},
                               {"minimum", signal.minimum},
                               {"maximum", signal.maximum},
                               {"unit", signal.unit},
                               {"receivers", signal.receivers}});
        }
        m["signals"] = std::move(signals);
        messages.push_back(std::move(m));
    }
    json["messages"] = std::move(messages);
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (const database::SkippedMessage& s : db.skippedMessages) {
        skipped.push_back({{"name", s.name}, {"line", s.line}, {"reason", s.reason}});
    }
    json["skipped_messages"] = std::move(skipped);
    nlohmann::ordered_json nm = nlohmann::ordered_json::array();
    ForUsedAttributes(db, [&nm](const std::string& name, const std::string& node,
                                const database::AttributeValue& value) {
        nlohmann::ordered_json a;
        a["attribute"] = name;
        a["node"] = node.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(node);
        a["value"] = ValueJson(value);
        nm.push_back(std::move(a));
    });
    json["nm_attributes"] = std::move(nm);
    json["warnings"] = db.warnings;
    out << json.dump(2) << "\n";
}

int RunDatabaseListing(int argc, char** argv) {
    std::string file;
    bool json = false;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--json") {
            json = true;
        } else if (word == "--help") {
            std::cout << "kavrel-sim dbc FILE.dbc [--json]: lists what the DBC reader took from "
                         "the file (nodes, messages with identifiers, lengths, senders, cycle "
                         "times and signals, the NM attributes and the warnings)\n";
            return kExitSuccess;
        } else if (file.empty() && (word.empty() || word[0] != '-')) {
            file = word;
        } else {
            std::cerr << "kavrel-sim: dbc: unexpected argument '" << word
                      << "' (kavrel-sim dbc FILE.dbc [--json])\n";
            return kExitBadInput;
        }
    }
    if (file.empty()) {
        std::cerr << "kavrel-sim: dbc: a database file is needed (kavrel-sim dbc FILE.dbc "
                     "[--json])\n";
        return kExitBadInput;
    }
    try {
        const database::NetworkDatabase db = database::ReadDatabaseFile(file);
        if (json) {
            WriteDatabaseJson(std::cout, db);
        } else {
            WriteDatabaseTable(std::cout, db);
        }
    } catch (const std::exception& error) {
        std::cerr << "kavrel-sim: " << error.what() << "\n";
        return kExitBadInput;
    }
    return kExitSuccess;
}

}  // namespace kavrel::cli
