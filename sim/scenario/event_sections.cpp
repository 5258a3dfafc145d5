// The "inject" and "test_control" sections: frames from ECUs outside the simulation and
// requests to the module's test-control service.
#include <algorithm>

#include "sim/core/units.h"
#include "sim/scenario/closest_name.h"
#include "sim/scenario/scenario_sections.h"

namespace kavrel::scenario {

namespace {

using Operation = TestControlRequest::Operation;

// The names a test-control request may be given by, for "did you mean".
constexpr std::string_view kOperationNames[] = {"request", "release",          "allow-switching",
                                                "allow",   "forbid-switching", "forbid"};

std::optional<Operation> OperationNamed(const std::string& name) {
    if (name == "request") {
        return Operation::Request;
    }
    if (name == "release") {
        return Operation::Release;
    }
    if (name == "allow-switching" || name == "allow") {
        return Operation::AllowSwitching;
    }
    if (name == "forbid-switching" || name == "forbid") {
        return Operation::ForbidSwitching;
    }
    return std::nullopt;
}

}  // namespace

void ReadInjectedFrames(const ReaderContext& context, const YAML::Node& node) {
    const YamlFields& fields = context.fields;
    fields.ForEach(node, "inject", [&](const YAML::Node& item, const std::string& path) {
        MapFields map(fields, item, path);
        if (map.Has("replay")) {
            ReadReplay(context, map);
            return;
        }
        InjectedFrame frame;
        frame.line = map.line();
        frame.at = context.TimeWithinRun(map.Require("at"), map.PathOf("at"));
        frame.bus = context.ResolveBus(map.Get("bus"), map.PathOf("bus"), map.line());
        const CanId id = ReadCanId(fields, map, "id");
        frame.can = FrameOf(id, ReadFramePayload(fields, map));
        std::optional<YAML::Node> period = map.Get("period");
        std::optional<YAML::Node> count = map.Get("count");
        if (period) {
            frame.period = fields.Time(*period, map.PathOf("period"));
            if (frame.period < kMinFramePeriodNs) {
                fields.Fail(
                    *period, map.PathOf("period"),
                    "the period must be at least " + sim::FormatDuration(kMinFramePeriodNs));
            }
            frame.count = 0;  // until the end unless a count is given
        }
        if (count) {
            if (!period) {
                fields.Fail(*count, map.PathOf("count"), "a count needs a period");
            }
            frame.count = static_cast<std::uint64_t>(
                fields.Integer(*count, map.PathOf("count"), 1, 1000000000));
        }
        map.RejectUnknown();
        context.scenario.injected.push_back(frame);
    });
}

void ReadTestControl(const ReaderContext& context, const YAML::Node& node) {
    const YamlFields& fields = context.fields;
    fields.ForEach(node, "test_control", [&](const YAML::Node& item, const std::string& path) {
        MapFields map(fields, item, path);
        TestControlRequest request;
        request.line = map.line();
        request.at = context.TimeWithinRun(map.Require("at"), map.PathOf("at"));
        YAML::Node what = map.Require("do");
        std::optional<Operation> operation = OperationNamed(fields.Text(what, map.PathOf("do")));
        if (!operation) {
            fields.Fail(what, map.PathOf("do"),
                        "unknown request '" + what.Scalar() +
                            "' (expected request, release, allow-switching or "
                            "forbid-switching" +
                            DidYouMean(what.Scalar(), kOperationNames) + ")");
        }
        request.operation = *operation;
        if (std::optional<YAML::Node> bus = map.Get("bus")) {
            request.bus = fields.Text(*bus, map.PathOf("bus"));
        }
        if (std::optional<YAML::Node> name = map.Get("node")) {
            request.node = fields.Text(*name, map.PathOf("node"));
        }
        map.RejectUnknown();
        context.scenario.testControl.push_back(std::move(request));
    });
    std::stable_sort(
        context.scenario.testControl.begin(), context.scenario.testControl.end(),
        [](const TestControlRequest& a, const TestControlRequest& b) { return a.at < b.at; });
}

}  // namespace kavrel::scenario
