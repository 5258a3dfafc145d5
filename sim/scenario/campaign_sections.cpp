// The "sweep" section (parameters varied over many runs, seeded jitter) and the
// "invariants" section (NM rules checked throughout a run).
#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "sim/core/nm_state_text.h"
#include "sim/core/units.h"
#include "sim/scenario/closest_name.h"
#include "sim/scenario/scenario_sections.h"

namespace kavrel::scenario {

namespace {

constexpr std::string_view kStateNames[] = {"bus-sleep", "prepare-bus-sleep", "ready-sleep",
                                            "normal-operation", "repeat-message"};

// Each range gives at most this many values, so that a typo (step 1ns) fails clearly.
constexpr std::size_t kMaxRangeValues = 100'000;
constexpr std::size_t kMaxSeeds = 1'000'000;

bool HasUnit(const std::string& text) {
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            return true;
        }
    }
    return false;
}

// from, to and step: all times (with units) or all integers.
std::vector<std::string> ReadRange(const YamlFields& fields, const YAML::Node& node,
                                   const std::string& path) {
    MapFields map(fields, node, path);
    const YAML::Node fromNode = map.Require("from");
    const YAML::Node toNode = map.Require("to");
    const YAML::Node stepNode = map.Require("step");
    map.RejectUnknown();
    const bool times = HasUnit(fields.Text(fromNode, map.PathOf("from"))) ||
                       HasUnit(fields.Text(toNode, map.PathOf("to"))) ||
                       HasUnit(fields.Text(stepNode, map.PathOf("step")));
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t step = 0;
    if (times) {
        from = fields.Time(fromNode, map.PathOf("from"));
        to = fields.Time(toNode, map.PathOf("to"));
        step = fields.Time(stepNode, map.PathOf("step"));
    } else {
        constexpr std::int64_t kLimit = 1LL << 53;
        from = fields.Integer(fromNode, map.PathOf("from"), -kLimit, kLimit);
        to = fields.Integer(toNode, map.PathOf("to"), -kLimit, kLimit);
        step = fields.Integer(stepNode, map.PathOf("step"), -kLimit, kLimit);
    }
    if (step <= 0) {
        fields.Fail(stepNode, map.PathOf("step"), "the step must be above 0");
    }
    if (to < from) {
        fields.Fail(toNode, map.PathOf("to"), "the range ends before it begins");
    }
    if (static_cast<std::uint64_t>(to - from) / static_cast<std::uint64_t>(step) >=
        kMaxRangeValues) {
        fields.Fail(stepNode, map.PathOf("step"),
                    "the range has more than " + std::to_string(kMaxRangeValues) + " values");
    }
    std::vector<std::string> values;
    for (std::int64_t v = from; v <= to; v += step) {
        values.push_back(times ? sim::FormatDuration(v) : std::to_string(v));
        if (to - v < step) {
            break;
        }
    }
    return values;
}

std::vector<std::uint64_t> ReadSeeds(const YamlFields& fields, const YAML::Node& node,
                                     const std::string& path) {
    std::vector<std::uint64_t> seeds;
    constexpr std::int64_t kMaxSeed = (1LL << 53);
    if (node.IsSequence()) {
        std::set<std::uint64_t> seen;
        fields.ForEach(node, path, [&](const YAML::Node& item, const std::string& itemPath) {
            const auto seed =
                static_cast<std::uint64_t>(fields.Integer(item, itemPath, 0, kMaxSeed));
            if (!seen.insert(seed).second) {
                fields.Fail(item, itemPath, "seed " + std::to_string(seed) + " listed twice");
            }
            seeds.push_back(seed);
        });
        if (seeds.empty()) {
            fields.Fail(node, path, "at least one seed is needed");
        }
        return seeds;
    }
    MapFields map(fields, node, path);
    std::int64_t first = 1;
    if (std::optional<YAML::Node> firstNode = map.Get("first")) {
        first = fields.Integer(*firstNode, map.PathOf("first"), 0, kMaxSeed);
    }
    const std::int64_t count = fields.Integer(map.Require("count"), map.PathOf("count"), 1,
                                              static_cast<std::int64_t>(kMaxSeeds));
    map.RejectUnknown();
    for (std::int64_t i = 0; i < count; ++i) {
        seeds.push_back(static_cast<std::uint64_t>(first + i));
    }
    return seeds;
}

SweepParameter ReadParameter(const ReaderContext& context, const MapFields::Entry& entry,
                             const std::string& path) {
    const YamlFields& fields = context.fields;
    SweepParameter parameter;
    parameter.name = entry.key;
    parameter.line = LineOf(entry.keyNode);
    for (char c : parameter.name) {
        if (c == '[' || c == ']' || c == ',' || c == '=' || c == '/' || c == '\\' ||
            static_cast<unsigned char>(c) <= 0x20) {
            fields.Fail(entry.keyNode, path,
                        "a parameter name may not hold spaces or any of [ ] , = / \\");
        }
    }
    MapFields map(fields, entry.value, path);
    const std::optional<YAML::Node> key = map.Get("key");
    const std::optional<YAML::Node> shift = map.Get("shift");
    if (key.has_value() == shift.has_value()) {
        fields.Fail(entry.value, path,
                    "give exactly one of key (a value of this file) or "
                    "shift (a node whose actions move)");
    }
    if (key) {
        parameter.kind = SweepParameter::Kind::Key;
        parameter.key = fields.Text(*key, map.PathOf("key"));
        if (parameter.key.rfind("sweep", 0) == 0) {
            fields.Fail(*key, map.PathOf("key"), "a sweep cannot vary its own section");
        }
    } else {
        parameter.kind = SweepParameter::Kind::Shift;
        parameter.node = context.ResolveNode(*shift, map.PathOf("shift"));
    }
    const std::optional<YAML::Node> values = map.Get("values");
    const std::optional<YAML::Node> range = map.Get("range");
    if (values.has_value() == range.has_value()) {
        fields.Fail(entry.value, path, "give exactly one of values (a list) or range");
    }
    if (values) {
        fields.ForEach(*values, map.PathOf("values"),
                       [&](const YAML::Node& item, const std::string& itemPath) {
                           if (!item.IsScalar()) {
                               fields.Fail(item, itemPath, "a value must be a single value");
                           }
                           parameter.values.push_back(fields.Text(item, itemPath));
                       });
    } else {
        parameter.values = ReadRange(fields, *range, map.PathOf("range"));
    }
    if (parameter.values.empty()) {
        fields.Fail(entry.value, path, "the parameter has no values");
    }
    // A run is named by its values: a repeated value would give two runs one name, and a
    // comma would make "p=a,q=b" readable in two ways.
    std::set<std::string_view> seen;
    for (const std::string& value : parameter.values) {
        if (value.find(',') != std::string::npos) {
            fields.Fail(entry.value, path,
                        "value '" + value + "' holds ',' (a run's name lists its values with it)");
        }
        if (!seen.insert(value).second) {
            fields.Fail(entry.value, path,
                        "value '" + value + "' is given twice (two runs would have one name)");
        }
    }
    if (parameter.kind == SweepParameter::Kind::Shift) {
        // Shift values are times; checked here so that a run never sees a bad one.
        for (const std::string& value : parameter.values) {
            std::string why;
            if (!sim::ParseDuration(value, why)) {
                fields.Fail(entry.value, path, "shift value '" + value + "': " + why);
            }
        }
    }
    map.RejectUnknown();
    return parameter;
}

constexpr std::array<std::pair<std::string_view, NmInvariant>, 7> kNmInvariants = {{
    {"awake-while-requested", NmInvariant::AwakeWhileRequested},
    {"asleep-after-release", NmInvariant::AsleepAfterRelease},
    {"silent-in-sleep", NmInvariant::SilentInSleep},
    {"repeat-message-ends", NmInvariant::RepeatMessageEnds},
    {"silent-while-bus-off", NmInvariant::SilentWhileBusOff},
    {"normal-after-recovery", NmInvariant::NormalAfterRecovery},
    {"timeout-before-sleep", NmInvariant::TimeoutBeforeSleep},
}};
constexpr std::string_view kInvariantNames[] = {"nm",
                                                "awake-while-requested",
                                                "asleep-after-release",
                                                "silent-in-sleep",
                                                "repeat-message-ends",
                                                "faults",
                                                "silent-while-bus-off",
                                                "normal-after-recovery",
                                                "timeout-before-sleep"};

std::vector<int> ReadStates(const YamlFields& fields, const YAML::Node& node,
                            const std::string& path) {
    std::vector<int> states;
    auto one = [&](const YAML::Node& item, const std::string& itemPath) {
        const std::string text = fields.Text(item, itemPath);
        std::optional<int> state;
        if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') {
            state = text[0] - '0';
        } else {
            state = sim::ParseNmStateName(text);
        }
        if (!state) {
            fields.Fail(item, itemPath,
                        "unknown NM state '" + text +
                            "' (expected bus-sleep, prepare-bus-sleep, ready-sleep, "
                            "normal-operation, repeat-message or 1 to 5" +
                            DidYouMean(text, kStateNames) + ")");
        }
        states.push_back(*state);
    };
    if (node.IsSequence()) {
        fields.ForEach(node, path, one);
        if (states.empty()) {
            fields.Fail(node, path, "at least one state is needed");
        }
    } else {
        one(node, path);
    }
    return states;
}

StateInvariant ReadStateInvariant(const ReaderContext& context, const YAML::Node& node,
                                  const std::string& path) {
    const YamlFields& fields = context.fields;
    MapFields map(fields, node, path);
    StateInvariant invariant;
    invariant.line = map.line();
    invariant.name = fields.Text(map.Require("name"), map.PathOf("name"));
    if (std::optional<YAML::Node> who = map.Get("node")) {
        invariant.node = context.ResolveNode(*who, map.PathOf("node"));
    }
    const std::optional<YAML::Node> never = map.Get("never");
    const std::optional<YAML::Node> only = map.Get("only");
    if (never.has_value() == only.has_value()) {
        fields.Fail(node, path,
                    "give exactly one of never (states it must not be in) or only "
                    "(the states it must stay in)");
    }
    invariant.never = never.has_value();
    invariant.states =
        ReadStates(fields, never ? *never : *only, map.PathOf(never ? "never" : "only"));
    invariant.to = context.scenario.end;
    if (std::optional<YAML::Node> from = map.Get("from")) {
        invariant.from = context.TimeWithinRun(*from, map.PathOf("from"));
    }
    if (std::optional<YAML::Node> to = map.Get("to")) {
        invariant.to = context.TimeWithinRun(*to, map.PathOf("to"));
    }
    if (invariant.to < invariant.from) {
        fields.Fail(node, path, "to lies before from");
    }
    map.RejectUnknown();
    return invariant;
}

}  // namespace

Sweep ReadSweep(const ReaderContext& context, const YAML::Node& node) {
    const YamlFields& fields = context.fields;
    MapFields map(fields, node, "sweep");
    Sweep sweep;
    sweep.line = map.line();
    if (std::optional<YAML::Node> parameters = map.Get("parameters")) {
        MapFields list(fields, *parameters, "sweep.parameters");
        for (const MapFields::Entry& entry : list.entries()) {
            sweep.parameters.push_back(ReadParameter(context, entry, list.PathOf(entry.key)));
        }
    }
    if (std::optional<YAML::Node> jitter = map.Get("jitter")) {
        MapFields jitterMap(fields, *jitter, "sweep.jitter");
        if (std::optional<YAML::Node> actions = jitterMap.Get("actions")) {
            sweep.actionJitter = context.TimeWithinRun(*actions, jitterMap.PathOf("actions"));
        }
        if (std::optional<YAML::Node> frames = jitterMap.Get("frames")) {
            sweep.frameJitter = context.TimeWithinRun(*frames, jitterMap.PathOf("frames"));
        }
        jitterMap.RejectUnknown();
    }
    if (std::optional<YAML::Node> seeds = map.Get("seeds")) {
        sweep.seeds = ReadSeeds(fields, *seeds, "sweep.seeds");
    }
    map.RejectUnknown();
    const bool jitter = sweep.actionJitter > 0 || sweep.frameJitter > 0;
    if (jitter && sweep.seeds.empty()) {
        fields.Fail(node, "sweep", "jitter needs seeds (a list, or {first, count})");
    }
    if (!jitter && !sweep.seeds.empty()) {
        fields.Fail(node, "sweep", "seeds without jitter would repeat the same run");
    }
    if (sweep.parameters.empty() && sweep.seeds.empty()) {
        fields.Fail(node, "sweep", "a sweep needs parameters or jitter with seeds");
    }
    return sweep;
}

Invariants ReadInvariants(const ReaderContext& context, const YAML::Node& node) {
    const YamlFields& fields = context.fields;
    Invariants invariants;
    invariants.line = LineOf(node);
    std::set<std::string> names;
    auto addNm = [&](NmInvariant which, const YAML::Node& at, const std::string& path) {
        for (NmInvariant have : invariants.nm) {
            if (have == which) {
                fields.Fail(at, path, "invariant listed twice");
            }
        }
        invariants.nm.push_back(which);
    };
    fields.ForEach(node, "invariants", [&](const YAML::Node& item, const std::string& path) {
        if (item.IsMap()) {
            StateInvariant invariant = ReadStateInvariant(context, item, path);
            for (const auto& [name, which] : kNmInvariants) {
                if (invariant.name == name) {
                    fields.Fail(item, path, "'" + invariant.name + "' is a built-in invariant");
                }
            }
            if (!names.insert(invariant.name).second) {
                fields.Fail(item, path, "invariant name '" + invariant.name + "' used twice");
            }
            invariants.states.push_back(std::move(invariant));
            return;
        }
        const std::string name = fields.Text(item, path);
        if (name == "nm" || name == "faults") {
            for (const auto& [n, which] : kNmInvariants) {
                if (IsFaultInvariant(which) == (name == "faults")) {
                    addNm(which, item, path);
                }
            }
            return;
        }
        for (const auto& [n, which] : kNmInvariants) {
            if (name == n) {
                addNm(which, item, path);
                return;
            }
        }
        fields.Fail(item, path,
                    "unknown invariant '" + name +
                        "' (nm, awake-while-requested, asleep-after-release, silent-in-sleep, "
                        "repeat-message-ends, faults, silent-while-bus-off, "
                        "normal-after-recovery, timeout-before-sleep, or a map {name, node, "
                        "never|only, from, to}" +
                        DidYouMean(name, kInvariantNames) + ")");
    });
    if (invariants.Empty()) {
        fields.Fail(node, "invariants", "the list is empty");
    }
    return invariants;
}

bool IsFaultInvariant(NmInvariant which) {
    return which == NmInvariant::SilentWhileBusOff || which == NmInvariant::NormalAfterRecovery ||
           which == NmInvariant::TimeoutBeforeSleep;
}

std::string_view NmInvariantName(NmInvariant which) {
    for (const auto& [name, w] : kNmInvariants) {
        if (w == which) {
            return name;
        }
    }
    return "?";
}

}  // namespace kavrel::scenario
