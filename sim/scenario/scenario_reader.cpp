#include "sim/scenario/scenario_reader.h"

#include <algorithm>
#include <cstring>

#include "sim/core/input_error.h"
#include "sim/core/input_file.h"
#include "sim/core/units.h"
#include "sim/database/dbc_reader.h"
#include "sim/scenario/key_override.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/yaml_nesting.h"

namespace kavrel::scenario {

namespace {

bool IsValidBusName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '#') {
            return false;
        }
    }
    return true;
}

std::string ListNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 12; ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    if (names.size() > 12) {
        text += ", ... (" + std::to_string(names.size()) + " in all)";
    }
    return text.empty() ? std::string("none") : text;
}

std::uint32_t DefaultBitRate(const database::NetworkDatabase& db) {
    const database::AttributeValue* rate = db.FindNetworkAttribute("Baudrate");
    if (rate != nullptr && rate->text.empty() && rate->number >= 1 && rate->number <= 1000000) {
        return static_cast<std::uint32_t>(rate->number);
    }
    return 500000;
}

class Reader {
  public:
    Reader(std::string_view text, const std::string& displayName, const DatabaseLoader& loader,
           const std::vector<KeyOverride>& overrides)
        : text_(text), fields_(displayName), loader_(loader), overrides_(overrides) {}

    Scenario Run() {
        CheckNesting(text_, fields_.displayName());
        YAML::Node root;
        try {
            root = YAML::Load(std::string(text_));
        } catch (const YAML::Exception& error) {
            throw InputError(fields_.displayName(), error.mark.is_null() ? 0 : error.mark.line + 1,
                             "YAML syntax error: " + error.msg);
        }
        if (root.IsNull()) {
            fields_.FailAtLine(1, "", "the scenario is empty (expected keys end, buses, ...)");
        }
        for (const KeyOverride& change : overrides_) {
            ApplyKeyOverride(fields_, root, change);
        }
        MapFields top(fields_, root, "");
        scenario_.source = fields_.displayName();
        scenario_.name = std::filesystem::path(fields_.displayName()).stem().string();
        if (std::optional<YAML::Node> name = top.Get("name")) {
            scenario_.name = fields_.Text(*name, "name");
        }
        scenario_.end = fields_.Time(top.Require("end"), "end");
        if (scenario_.end <= 0) {
            fields_.Fail(*top.Get("end"), "end", "the end time must be above 0");
        }
        if (scenario_.end > sim::kMaxEndNs) {
            fields_.Fail(*top.Get("end"), "end",
                         std::string("the end time must be at most ") + sim::kMaxEndText);
        }
        ReadBuses(top.Require("buses"));
        CollectNodes();
        ReaderContext context{fields_, scenario_};
        if (std::optional<YAML::Node> nodes = top.Get("nodes")) {
            ReadNodeSetups(context, *nodes);
        }
        if (std::optional<YAML::Node> inject = top.Get("inject")) {
            ReadInjectedFrames(context, *inject);
        }
        if (std::optional<YAML::Node> control = top.Get("test_control")) {
            ReadTestControl(context, *control);
        }
        if (std::optional<YAML::Node> expect = top.Get("expect")) {
            ReadExpectations(context, *expect);
        }
        if (std::optional<YAML::Node> ini = top.Get("ini")) {
            scenario_.ini = ReadIni(*ini);
        }
        if (std::optional<YAML::Node> sweep = top.Get("sweep")) {
            scenario_.sweep = ReadSweep(context, *sweep);
        }
        if (std::optional<YAML::Node> invariants = top.Get("invariants")) {
            scenario_.invariants = ReadInvariants(context, *invariants);
        }
        if (std::optional<YAML::Node> faults = top.Get("faults")) {
            scenario_.faults = ReadFaults(context, *faults);
        }
        top.RejectUnknown();
        return std::move(scenario_);
    }

  private:
    void ReadBuses(const YAML::Node& node) {
        fields_.ForEach(node, "buses", [&](const YAML::Node& item, const std::string& path) {
            MapFields map(fields_, item, path);
            Bus bus;
            bus.line = map.line();
            YAML::Node nameNode = map.Require("name");
            bus.name = fields_.Text(nameNode, map.PathOf("name"));
            if (!IsValidBusName(bus.name)) {
                fields_.Fail(
                    nameNode, map.PathOf("name"),
                    "bus name '" + bus.name + "' must be non-empty without spaces, '/' or '#'");
            }
            for (const Bus& other : scenario_.buses) {
                if (other.name == bus.name) {
                    fields_.Fail(nameNode, map.PathOf("name"),
                                 "bus '" + bus.name + "' defined twice (first at line " +
                                     std::to_string(other.line) + ")");
                }
            }
            YAML::Node databaseNode = map.Require("database");
            bus.database = LoadDatabase(databaseNode, map.PathOf("database"), bus.databasePath);
            scenario_.warnings.insert(scenario_.warnings.end(), bus.database.warnings.begin(),
                                      bus.database.warnings.end());
            bus.bitRate = DefaultBitRate(bus.database);
            if (std::optional<YAML::Node> rate = map.Get("bitrate")) {
                std::string error;
                std::optional<std::uint32_t> value =
                    sim::ParseBitRate(fields_.Text(*rate, map.PathOf("bitrate")), error);
                if (!value) {
                    fields_.Fail(*rate, map.PathOf("bitrate"), error);
                }
                bus.bitRate = *value;
            }
            if (std::optional<YAML::Node> nmNodes = map.Get("nm_nodes")) {
                ReadNmNodes(*nmNodes, map.PathOf("nm_nodes"), bus);
            } else {
                bus.nmNodes = bus.database.nodes;
            }
            if (std::optional<YAML::Node> nm = map.Get("nm")) {
                bus.nm = ReadNmSection(fields_, *nm, map.PathOf("nm"), bus);
            }
            map.RejectUnknown();
            scenario_.buses.push_back(std::move(bus));
        });
        if (scenario_.buses.empty()) {
            fields_.Fail(node, "buses", "at least one bus is needed");
        }
    }

    database::NetworkDatabase LoadDatabase(const YAML::Node& node, const std::string& path,
                                           std::string& resolved) {
        std::filesystem::path written = fields_.Text(node, path);
        if (written.empty()) {
            fields_.Fail(node, path, "empty database path");
        }
        std::filesystem::path base = std::filesystem::path(fields_.displayName()).parent_path();
        // Forward slashes on every platform, so that messages and traces read alike.
        resolved =
            (written.is_absolute() ? written : base / written).lexically_normal().generic_string();
        try {
            return loader_(resolved);
        } catch (const InputError& error) {
            if (error.line() > 0) {
                throw;  // a problem inside the database names its own file and line
            }
            fields_.Fail(node, path, "database '" + resolved + "': " + error.message());
        }
    }

    void ReadNmNodes(const YAML::Node& node, const std::string& listPath, Bus& bus) {
        fields_.ForEach(node, listPath, [&](const YAML::Node& item, const std::string& path) {
            std::string name = fields_.Text(item, path);
            if (!bus.database.HasNode(name)) {
                fields_.Fail(item, path,
                             "unknown node '" + name + "' (" + bus.databasePath +
                                 " has: " + ListNames(bus.database.nodes) + ")");
            }
            if (std::find(bus.nmNodes.begin(), bus.nmNodes.end(), name) != bus.nmNodes.end()) {
                fields_.Fail(item, path, "node '" + name + "' listed twice");
            }
            bus.nmNodes.push_back(std::move(name));
        });
    }

    void CollectNodes() {
        for (std::size_t b = 0; b < scenario_.buses.size(); ++b) {
            for (const std::string& name : scenario_.buses[b].nmNodes) {
                NodeSetup setup;
                setup.bus = static_cast<int>(b);
                setup.name = name;
                scenario_.nodes.push_back(std::move(setup));
            }
        }
    }

    // A map of sections to maps of keys and values, or the file's text as it stands.
    std::string ReadIni(const YAML::Node& node) {
        if (node.IsScalar()) {
            return node.Scalar();
        }
        MapFields sections(fields_, node, "ini");
        std::string text;
        for (const MapFields::Entry& section : sections.entries()) {
            const std::string path = sections.PathOf(section.key);
            if (section.key.find_first_of("[]\n\r") != std::string::npos) {
                fields_.Fail(section.keyNode, path, "invalid INI section name");
            }
            text += "[" + section.key + "]\n";
            MapFields keys(fields_, section.value, path, true);
            for (const MapFields::Entry& key : keys.entries()) {
                const std::string keyPath = keys.PathOf(key.key);
                if (key.key.find_first_of("=\n\r") != std::string::npos) {
                    fields_.Fail(key.keyNode, keyPath, "invalid INI key name");
                }
                std::string value = fields_.Text(key.value, keyPath);
                if (value.find_first_of("\n\r") != std::string::npos) {
                    fields_.Fail(key.value, keyPath, "an INI value must be one line");
                }
                text += key.key + "=" + value + "\n";
            }
        }
        return text;
    }

    std::string_view text_;
    YamlFields fields_;
    const DatabaseLoader& loader_;
    const std::vector<KeyOverride>& overrides_;
    Scenario scenario_;
};

}  // namespace

int ReaderContext::ResolveNode(const YAML::Node& node, const std::string& path) const {
    const std::string written = fields.Text(node, path);
    std::string busName;
    std::string name = written;
    if (std::size_t slash = written.find('/'); slash != std::string::npos) {
        busName = written.substr(0, slash);
        name = written.substr(slash + 1);
    }
    std::vector<int> matches;
    for (std::size_t i = 0; i < scenario.nodes.size(); ++i) {
        const NodeSetup& setup = scenario.nodes[i];
        if (setup.name == name &&
            (busName.empty() ||
             scenario.buses[static_cast<std::size_t>(setup.bus)].name == busName)) {
            matches.push_back(static_cast<int>(i));
        }
    }
    if (matches.size() == 1) {
        return matches.front();
    }
    if (matches.size() > 1) {
        fields.Fail(node, path, "node '" + name + "' is on several buses; write bus/" + name);
    }
    if (!busName.empty() && std::none_of(scenario.buses.begin(), scenario.buses.end(),
                                         [&](const Bus& bus) { return bus.name == busName; })) {
        fields.Fail(node, path, "unknown bus '" + busName + "' in '" + written + "'");
    }
    for (std::size_t b = 0; b < scenario.buses.size(); ++b) {
        const Bus& bus = scenario.buses[b];
        if ((busName.empty() || bus.name == busName) && bus.database.HasNode(name)) {
            fields.Fail(node, path,
                        "node '" + name + "' is in " + bus.databasePath +
                            " but does not run the module (not in buses[" + std::to_string(b) +
                            "].nm_nodes)");
        }
    }
    std::vector<std::string> known;
    for (const Bus& bus : scenario.buses) {
        if (busName.empty() || bus.name == busName) {
            known.insert(known.end(), bus.database.nodes.begin(), bus.database.nodes.end());
        }
    }
    fields.Fail(
        node, path,
        "unknown node '" + name + "' (not in the database; it has: " + ListNames(known) + ")");
}

int ReaderContext::ResolveBus(const std::optional<YAML::Node>& node, const std::string& path,
                              int fallbackLine) const {
    if (!node) {
        if (scenario.buses.size() == 1) {
            return 0;
        }
        fields.FailAtLine(fallbackLine, path, "missing key 'bus' (the scenario has several buses)");
    }
    const std::string name = fields.Text(*node, path);
    for (std::size_t b = 0; b < scenario.buses.size(); ++b) {
        if (scenario.buses[b].name == name) {
            return static_cast<int>(b);
        }
    }
    std::vector<std::string> names;
    for (const Bus& bus : scenario.buses) {
        names.push_back(bus.name);
    }
    fields.Fail(*node, path, "unknown bus '" + name + "' (buses: " + ListNames(names) + ")");
}

TimeNs ReaderContext::TimeWithinRun(const YAML::Node& node, const std::string& path) const {
    TimeNs time = fields.Time(node, path);
    if (time > scenario.end) {
        fields.Fail(node, path,
                    sim::FormatDuration(time) + " is after the end time " +
                        sim::FormatDuration(scenario.end));
    }
    return time;
}

std::string ReaderContext::NodeLabel(int node) const {
    const NodeSetup& setup = scenario.nodes[static_cast<std::size_t>(node)];
    int sameName = 0;
    for (const NodeSetup& other : scenario.nodes) {
        sameName += other.name == setup.name ? 1 : 0;
    }
    if (sameName > 1) {
        return scenario.buses[static_cast<std::size_t>(setup.bus)].name + "/" + setup.name;
    }
    return setup.name;
}

CanId ReadCanId(const YamlFields& fields, MapFields& map, std::string_view idKey) {
    CanId result;
    if (std::optional<YAML::Node> extended = map.Get("extended")) {
        result.extended = fields.Bool(*extended, map.PathOf("extended"));
    }
    YAML::Node id = map.Require(idKey);
    std::int64_t value = fields.Integer(id, map.PathOf(idKey), 0, 0xFFFFFFFF);
    if (result.extended && value > 0x1FFFFFFF) {
        fields.Fail(id, map.PathOf(idKey),
                    "identifier " + id.Scalar() + " above 0x1FFFFFFF (29 bits)");
    }
    if (!result.extended && value > 0x7FF) {
        fields.Fail(id, map.PathOf(idKey),
                    "identifier " + id.Scalar() +
                        " above 0x7FF (add extended: true for a 29-bit identifier)");
    }
    result.id = static_cast<std::uint32_t>(value);
    return result;
}

FramePayload ReadFramePayload(const YamlFields& fields, MapFields& map) {
    FramePayload payload;
    std::vector<std::uint8_t> data;
    if (std::optional<YAML::Node> bytes = map.Get("data")) {
        data = fields.Bytes(*bytes, map.PathOf("data"), 8);
    }
    payload.dlc = static_cast<std::uint8_t>(data.size());
    if (std::optional<YAML::Node> dlc = map.Get("dlc")) {
        std::int64_t value = fields.Integer(*dlc, map.PathOf("dlc"), 0, 8);
        if (value < static_cast<std::int64_t>(data.size())) {
            fields.Fail(*dlc, map.PathOf("dlc"),
                        "dlc " + std::to_string(value) + " is shorter than the " +
                            std::to_string(data.size()) + " data bytes");
        }
        payload.dlc = static_cast<std::uint8_t>(value);
    }
    std::copy(data.begin(), data.end(), payload.data.begin());
    return payload;
}

sim::CanFrame FrameOf(const CanId& id, const FramePayload& payload) {
    // Both are checked as they are read (with the scenario's line); a frame that still did
    // not fit would be a fault of the reader, not of the file.
    return sim::CanFrame::FromParts(id.id, id.extended, payload.dlc, payload.data.data()).value();
}

DatabaseLoader FileDatabaseLoader() {
    return [](const std::string& path) { return database::ReadDatabaseFile(path); };
}

Scenario ReadScenario(std::string_view text, const std::string& displayName,
                      const DatabaseLoader& loadDatabase,
                      const std::vector<KeyOverride>& overrides) {
    try {
        return Reader(text, displayName, loadDatabase, overrides).Run();
    } catch (const YAML::Exception& error) {
        // The reader checks every node before use; this only keeps a yaml-cpp surprise an
        // input error instead of a crash.
        throw InputError(displayName, error.mark.is_null() ? 0 : error.mark.line + 1,
                         "YAML error: " + error.msg);
    }
}

Scenario ReadScenarioFile(const std::filesystem::path& path,
                          const std::vector<KeyOverride>& overrides) {
    return ReadScenario(ReadInputFile(path), path.string(), FileDatabaseLoader(), overrides);
}

std::optional<int> Scenario::FindNode(int bus, std::string_view name) const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].bus == bus && nodes[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

}  // namespace kavrel::scenario
