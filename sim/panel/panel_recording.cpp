#include "sim/panel/panel_recording.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "sim/scenario/script_functions.h"

namespace kavrel::panel {

namespace {

std::string TimeText(std::int64_t ns) {
    return std::to_string(ns) + "ns";
}

std::string HexText(std::uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << value;
    return text.str();
}

std::string DataText(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0f];
    }
    return text;
}

// A sequence whose items end up in the file: the key's value, made a sequence when absent.
YAML::Node SequenceAt(YAML::Node parent, const std::string& key) {
    if (!parent[key] || parent[key].IsNull()) {
        parent[key] = YAML::Node(YAML::NodeType::Sequence);
    }
    return parent[key];
}

}  // namespace

PanelRecording::PanelRecording(const scenario::Scenario& scenario, const std::string& file)
    : scenario_(scenario), file_(file) {
    if (file.empty()) {
        return;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (in) {
        text_ = text.str();
    }
}

void PanelRecording::AddCall(std::int64_t atNs, int node, const scenario::ScriptCall& call) {
    calls_.push_back({atNs, node, call});
}

void PanelRecording::AddFrame(std::int64_t atNs, int bus, const sim::CanFrame& frame) {
    frames_.push_back({atNs, bus, frame});
}

void PanelRecording::AddTestControl(std::int64_t atNs,
                                    const scenario::TestControlRequest& request) {
    testControl_.push_back(request);
    testControl_.back().at = atNs;
}

std::string PanelRecording::Save(std::int64_t endNs) const {
    if (text_.empty()) {
        throw std::runtime_error("the scenario's file could not be read at the start");
    }
    YAML::Node root = YAML::Load(text_);
    const std::filesystem::path directory =
        std::filesystem::absolute(std::filesystem::path(file_)).parent_path();
    // Paths as the run opened them (relative to the current directory), made absolute.
    if (root["buses"] && root["buses"].IsSequence()) {
        for (std::size_t i = 0; i < root["buses"].size() && i < scenario_.buses.size(); ++i) {
            root["buses"][i]["database"] =
                std::filesystem::absolute(scenario_.buses[i].databasePath)
                    .lexically_normal()
                    .string();
        }
    }
    if (root["inject"] && root["inject"].IsSequence()) {
        for (YAML::Node entry : root["inject"]) {
            if (entry.IsMap() && entry["replay"] && entry["replay"].IsScalar()) {
                const std::filesystem::path replay(entry["replay"].as<std::string>());
                entry["replay"] = (replay.is_absolute() ? replay : directory / replay)
                                      .lexically_normal()
                                      .string();
            }
        }
    }
    root.remove("expect");
    root["end"] = TimeText(endNs);
    if (!root["nodes"] || !root["nodes"].IsMap()) {
        root["nodes"] = YAML::Node(YAML::NodeType::Map);
    }
    for (const Call& call : calls_) {
        const scenario::NodeSetup& node = scenario_.nodes.at(static_cast<std::size_t>(call.node));
        // A name used on several buses is written bus/name, as the scenario reader wants.
        int uses = 0;
        for (const scenario::NodeSetup& other : scenario_.nodes) {
            uses += other.name == node.name ? 1 : 0;
        }
        const std::string key =
            uses > 1 ? scenario_.buses[static_cast<std::size_t>(node.bus)].name + "/" + node.name
                     : node.name;
        YAML::Node entry = root["nodes"][key];
        if (!entry || entry.IsNull()) {
            root["nodes"][key] = YAML::Node(YAML::NodeType::Map);
        }
        YAML::Node action(YAML::NodeType::Map);
        action["at"] = TimeText(call.atNs);
        const scenario::ScriptFunctionInfo& info = scenario::InfoOf(call.call.function);
        action["call"] = std::string(info.name);
        switch (info.args) {
            case scenario::ScenarioArgs::None:
                break;
            case scenario::ScenarioArgs::Value:
            case scenario::ScenarioArgs::BufferLength:
                action["args"].push_back(call.call.value);
                break;
            case scenario::ScenarioArgs::Bytes: {
                YAML::Node bytes(YAML::NodeType::Sequence);
                for (const std::uint8_t byte : call.call.bytes) {
                    bytes.push_back(static_cast<unsigned>(byte));
                }
                action["args"].push_back(bytes);
                action["args"].push_back(call.call.value);
                break;
            }
        }
        SequenceAt(root["nodes"][key], "actions").push_back(action);
    }
    for (const Frame& frame : frames_) {
        YAML::Node entry(YAML::NodeType::Map);
        entry["at"] = TimeText(frame.atNs);
        entry["bus"] = scenario_.buses.at(static_cast<std::size_t>(frame.bus)).name;
        entry["id"] = HexText(frame.frame.id);
        if (frame.frame.extended) {
            entry["extended"] = true;
        }
        entry["dlc"] = static_cast<unsigned>(frame.frame.dlc);
        if (frame.frame.dlc > 0) {
            entry["data"] = DataText(frame.frame.data.data(), frame.frame.dlc);
        }
        SequenceAt(root, "inject").push_back(entry);
    }
    for (const scenario::TestControlRequest& request : testControl_) {
        static constexpr const char* kDo[] = {"request", "release", "allow-switching",
                                              "forbid-switching"};
        YAML::Node entry(YAML::NodeType::Map);
        entry["at"] = TimeText(request.at);
        entry["do"] = kDo[static_cast<int>(request.operation)];
        if (request.bus) {
            entry["bus"] = *request.bus;
        }
        if (request.node) {
            entry["node"] = *request.node;
        }
        SequenceAt(root, "test_control").push_back(entry);
    }
    YAML::Emitter out;
    out << YAML::Comment("Saved by the live panel of kavrel-sim from " + file_ +
                         ": its actions and frames with those made in the panel");
    out << YAML::Newline << root;
    return std::string(out.c_str()) + "\n";
}

}  // namespace kavrel::panel
