// The parts of the scenario reader that read one top-level section each. They share the
// scenario being built, in which buses and nodes are already complete.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "sim/scenario/scenario.h"
#include "sim/scenario/yaml_fields.h"

namespace kavrel::scenario {

struct ReaderContext {
    const YamlFields& fields;
    Scenario& scenario;

    // "Name" or "bus/Name" of a node that runs the module; its index into scenario.nodes.
    int ResolveNode(const YAML::Node& node, const std::string& path) const;
    // A bus by name; a missing name is fine when the scenario has exactly one bus.
    int ResolveBus(const std::optional<YAML::Node>& node, const std::string& path,
                   int fallbackLine) const;
    // A time within [0, end].
    TimeNs TimeWithinRun(const YAML::Node& node, const std::string& path) const;
    // "Gateway", or "body/Gateway" when node names repeat across buses.
    std::string NodeLabel(int node) const;
};

// A CAN identifier with its extended flag from "id" and "extended" keys of a map.
struct CanId {
    std::uint32_t id = 0;
    bool extended = false;
};
CanId ReadCanId(const YamlFields& fields, MapFields& map, std::string_view idKey);

// The "data" (at most 8 bytes) and "dlc" (default: the data's length) keys of a frame.
struct FramePayload {
    std::uint8_t dlc = 0;
    std::array<std::uint8_t, 8> data{};
};
FramePayload ReadFramePayload(const YamlFields& fields, MapFields& map);
// The frame of an identifier and a payload as the two readers above checked them.
sim::CanFrame FrameOf(const CanId& id, const FramePayload& payload);

// A call written as a name ("Nm_NetworkRequest") or a map {call, args}; timed calls
// (actions) also carry an "at" key, which the caller reads.
ScriptCall ReadScriptCall(const YamlFields& fields, const YAML::Node& node, const std::string& path,
                          bool timed);
void ReadNodeSetups(const ReaderContext& context, const YAML::Node& node);
// The "nm" section of bus (whose nm_nodes are known), at path.
NmSettings ReadNmSection(const YamlFields& fields, const YAML::Node& node, const std::string& path,
                         const Bus& bus);
void ReadInjectedFrames(const ReaderContext& context, const YAML::Node& node);
// An inject entry with "replay" (map holds its keys).
void ReadReplay(const ReaderContext& context, MapFields& map);
void ReadTestControl(const ReaderContext& context, const YAML::Node& node);
void ReadExpectations(const ReaderContext& context, const YAML::Node& node);
// The "sweep" and "invariants" sections.
Sweep ReadSweep(const ReaderContext& context, const YAML::Node& node);
Invariants ReadInvariants(const ReaderContext& context, const YAML::Node& node);
Faults ReadFaults(const ReaderContext& context, const YAML::Node& node);

}  // namespace kavrel::scenario
