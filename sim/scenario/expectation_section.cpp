// The "expect" section: checks made on the run's results.
#include <array>
#include <cstdio>

#include "sim/core/nm_state_text.h"
#include "sim/core/units.h"
#include "sim/scenario/closest_name.h"
#include "sim/scenario/scenario_sections.h"

namespace kavrel::scenario {

namespace {

constexpr std::string_view kStateNames[] = {"bus-sleep", "prepare-bus-sleep", "ready-sleep",
                                            "normal-operation", "repeat-message"};

constexpr std::array<std::string_view, 4> kKinds = {"state", "frames", "message", "all_asleep"};

std::string IdText(std::uint32_t id, bool extended) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, extended ? "0x%08X (extended)" : "0x%03X",
                  static_cast<unsigned>(id));
    return buffer;
}

int ReadState(const YamlFields& fields, const YAML::Node& node, const std::string& path) {
    const std::string text = fields.Text(node, path);
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') {
        return text[0] - '0';
    }
    if (std::optional<int> state = sim::ParseNmStateName(text)) {
        return *state;
    }
    fields.Fail(node, path,
                "unknown NM state '" + text +
                    "' (expected bus-sleep, prepare-bus-sleep, ready-sleep, normal-operation, "
                    "repeat-message or 1 to 5" +
                    DidYouMean(text, kStateNames) + ")");
}

Expectation ReadState(const ReaderContext& context, MapFields& map) {
    const YamlFields& fields = context.fields;
    StateExpectation check;
    check.state = ReadState(fields, map.Require("state"), map.PathOf("state"));
    check.node = context.ResolveNode(map.Require("node"), map.PathOf("node"));
    check.at = context.TimeWithinRun(map.Require("at"), map.PathOf("at"));
    Expectation expectation;
    expectation.description = context.NodeLabel(check.node) + " is " +
                              std::string(sim::NmStateName(check.state)) + " at " +
                              sim::FormatDuration(check.at);
    expectation.check = check;
    return expectation;
}

Expectation ReadFrames(const ReaderContext& context, MapFields& map) {
    const YamlFields& fields = context.fields;
    FrameCountExpectation check;
    CanId id = ReadCanId(fields, map, "frames");
    check.id = id.id;
    check.extended = id.extended;
    std::string where = "on every bus";
    if (std::optional<YAML::Node> bus = map.Get("bus")) {
        check.bus = context.ResolveBus(bus, map.PathOf("bus"), map.line());
        where = "on " + context.scenario.buses[static_cast<std::size_t>(*check.bus)].name;
    }
    check.to = context.scenario.end;
    if (std::optional<YAML::Node> from = map.Get("from")) {
        check.from = context.TimeWithinRun(*from, map.PathOf("from"));
    }
    if (std::optional<YAML::Node> to = map.Get("to")) {
        check.to = context.TimeWithinRun(*to, map.PathOf("to"));
        if (check.to < check.from) {
            fields.Fail(*to, map.PathOf("to"),
                        "the window ends (" + sim::FormatDuration(check.to) +
                            ") before it begins (" + sim::FormatDuration(check.from) + ")");
        }
    }
    std::optional<YAML::Node> count = map.Get("count");
    std::optional<YAML::Node> minimum = map.Get("min");
    std::optional<YAML::Node> maximum = map.Get("max");
    constexpr std::int64_t kMaxCount = 1000000000000LL;
    std::string bound;
    if (count) {
        if (minimum || maximum) {
            fields.Fail(*count, map.PathOf("count"), "give either count or min/max, not both");
        }
        check.minimum =
            static_cast<std::uint64_t>(fields.Integer(*count, map.PathOf("count"), 0, kMaxCount));
        check.maximum = check.minimum;
        bound = "exactly " + std::to_string(check.minimum);
    } else if (minimum || maximum) {
        if (minimum) {
            check.minimum = static_cast<std::uint64_t>(
                fields.Integer(*minimum, map.PathOf("min"), 0, kMaxCount));
        }
        if (maximum) {
            check.maximum = static_cast<std::uint64_t>(
                fields.Integer(*maximum, map.PathOf("max"), 0, kMaxCount));
            if (*check.maximum < check.minimum) {
                fields.Fail(*maximum, map.PathOf("max"),
                            "max " + std::to_string(*check.maximum) + " is below min " +
                                std::to_string(check.minimum));
            }
        }
        bound = !maximum ? "at least " + std::to_string(check.minimum)
                : !minimum
                    ? "at most " + std::to_string(*check.maximum)
                    : std::to_string(check.minimum) + " to " + std::to_string(*check.maximum);
    } else {
        fields.FailAtLine(map.line(), map.path(), "frames needs count, min or max");
    }
    Expectation expectation;
    expectation.description = bound + " frames " + IdText(check.id, check.extended) + " " + where +
                              " from " + sim::FormatDuration(check.from) + " to " +
                              sim::FormatDuration(check.to);
    expectation.check = check;
    return expectation;
}

Expectation ReadMessage(const ReaderContext& context, MapFields& map) {
    const YamlFields& fields = context.fields;
    MessageExpectation check;
    YAML::Node text = map.Require("message");
    check.text = fields.Text(text, map.PathOf("message"));
    if (check.text.empty()) {
        fields.Fail(text, map.PathOf("message"), "the text to look for is empty");
    }
    if (std::optional<YAML::Node> node = map.Get("node")) {
        check.node = context.ResolveNode(*node, map.PathOf("node"));
    }
    if (std::optional<YAML::Node> present = map.Get("present")) {
        check.present = fields.Bool(*present, map.PathOf("present"));
    }
    Expectation expectation;
    expectation.description =
        std::string(check.present ? "a" : "no") + " message-window line" +
        (check.node ? " of " + context.NodeLabel(*check.node) : std::string()) + " contains \"" +
        check.text + "\"";
    expectation.check = check;
    return expectation;
}

Expectation ReadAllAsleep(const ReaderContext& context, MapFields& map) {
    YAML::Node value = map.Require("all_asleep");
    if (!context.fields.Bool(value, map.PathOf("all_asleep"))) {
        context.fields.Fail(value, map.PathOf("all_asleep"),
                            "all_asleep: false checks nothing; remove it or write true");
    }
    Expectation expectation;
    expectation.description = "every node is bus-sleep at the end";
    expectation.check = AllAsleepExpectation{};
    return expectation;
}

}  // namespace

void ReadExpectations(const ReaderContext& context, const YAML::Node& node) {
    const YamlFields& fields = context.fields;
    fields.ForEach(node, "expect", [&](const YAML::Node& item, const std::string& path) {
        MapFields map(fields, item, path);
        std::string_view kind;
        for (std::string_view candidate : kKinds) {
            if (!map.Has(candidate)) {
                continue;
            }
            if (!kind.empty()) {
                fields.FailAtLine(map.line(), path,
                                  "one expectation per entry: both '" + std::string(kind) +
                                      "' and '" + std::string(candidate) + "' given");
            }
            kind = candidate;
        }
        Expectation expectation;
        if (kind == "state") {
            expectation = ReadState(context, map);
        } else if (kind == "frames") {
            expectation = ReadFrames(context, map);
        } else if (kind == "message") {
            expectation = ReadMessage(context, map);
        } else if (kind == "all_asleep") {
            expectation = ReadAllAsleep(context, map);
        } else {
            fields.FailAtLine(map.line(), path,
                              "expected one of the keys state, frames, message, all_asleep");
        }
        map.RejectUnknown();
        expectation.line = map.line();
        context.scenario.expectations.push_back(std::move(expectation));
    });
}

}  // namespace kavrel::scenario
