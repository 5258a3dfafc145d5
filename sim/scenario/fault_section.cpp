// The "faults" section: errors on frames, frames lost at one node, nodes off their bus, bus-off
// and babbling senders.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "sim/core/units.h"
#include "sim/scenario/scenario_sections.h"

namespace kavrel::scenario {

namespace {

std::optional<FrameErrorKind> KindNamed(const std::string& name) {
    if (name == "bit") {
        return FrameErrorKind::Bit;
    }
    if (name == "stuff") {
        return FrameErrorKind::Stuff;
    }
    if (name == "form") {
        return FrameErrorKind::Form;
    }
    if (name == "crc") {
        return FrameErrorKind::Crc;
    }
    if (name == "ack") {
        return FrameErrorKind::Ack;
    }
    return std::nullopt;
}

double Probability(const YamlFields& fields, const YAML::Node& node, const std::string& path) {
    const std::string text = fields.Text(node, path);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) ||
        value < 0 || value > 1) {
        fields.Fail(node, path, "'" + text + "' is not a probability (a number from 0 to 1)");
    }
    return value;
}

// The window from/to of a map: to is required with from, at least from.
void ReadWindow(const ReaderContext& context, MapFields& map, std::optional<TimeNs>& from,
                std::optional<TimeNs>& to) {
    std::optional<YAML::Node> fromNode = map.Get("from");
    std::optional<YAML::Node> toNode = map.Get("to");
    if (!fromNode && !toNode) {
        return;
    }
    if (!fromNode || !toNode) {
        context.fields.FailAtLine(map.line(), map.path(), "a window needs both 'from' and 'to'");
    }
    from = context.TimeWithinRun(*fromNode, map.PathOf("from"));
    to = context.TimeWithinRun(*toNode, map.PathOf("to"));
    if (*to < *from) {
        context.fields.Fail(*toNode, map.PathOf("to"), "'to' lies before 'from'");
    }
}

// The bus of a fault on frames: the sender's, else the bus key's (or the one bus).
FrameSelection ReadSelection(const ReaderContext& context, MapFields& map) {
    const YamlFields& fields = context.fields;
    FrameSelection selection;
    if (map.Has("id")) {
        const CanId id = ReadCanId(fields, map, "id");
        selection.id = id.id;
        selection.extended = id.extended;
    }
    std::optional<YAML::Node> bus = map.Get("bus");
    if (std::optional<YAML::Node> sender = map.Get("sender")) {
        selection.sender = context.ResolveNode(*sender, map.PathOf("sender"));
        selection.bus = context.scenario.nodes[static_cast<std::size_t>(*selection.sender)].bus;
        if (bus && context.ResolveBus(bus, map.PathOf("bus"), map.line()) != selection.bus) {
            fields.Fail(*bus, map.PathOf("bus"), "the sender is not on this bus");
        }
    } else {
        selection.bus = context.ResolveBus(bus, map.PathOf("bus"), map.line());
    }
    std::optional<YAML::Node> nth = map.Get("nth");
    std::optional<YAML::Node> probability = map.Get("probability");
    ReadWindow(context, map, selection.from, selection.to);
    if (nth) {
        if (probability || selection.from) {
            fields.Fail(*nth, map.PathOf("nth"),
                        "'nth' stands alone (not with 'probability', 'from' or 'to')");
        }
        selection.nth = static_cast<std::uint64_t>(
            fields.Integer(*nth, map.PathOf("nth"), 1, 1'000'000'000'000));
    }
    if (probability) {
        selection.probability = Probability(fields, *probability, map.PathOf("probability"));
    }
    if (!nth && !probability && !selection.from) {
        fields.FailAtLine(map.line(), map.path(),
                          "say which frames: 'nth', a window 'from'/'to', or 'probability'");
    }
    return selection;
}

int NodeOnBus(const ReaderContext& context, MapFields& map, std::string_view key, int bus) {
    YAML::Node node = map.Require(key);
    const int index = context.ResolveNode(node, map.PathOf(key));
    if (context.scenario.nodes[static_cast<std::size_t>(index)].bus != bus) {
        context.fields.Fail(node, map.PathOf(key), "the node is not on the frames' bus");
    }
    return index;
}

void ReadErrors(const ReaderContext& context, const YAML::Node& node, const std::string& path,
                Faults& faults) {
    const YamlFields& fields = context.fields;
    fields.ForEach(node, path, [&](const YAML::Node& item, const std::string& itemPath) {
        MapFields map(fields, item, itemPath);
        FrameErrorFault fault;
        fault.line = map.line();
        fault.frames = ReadSelection(context, map);
        if (std::optional<YAML::Node> kind = map.Get("kind")) {
            std::optional<FrameErrorKind> named = KindNamed(fields.Text(*kind, map.PathOf("kind")));
            if (!named) {
                fields.Fail(*kind, map.PathOf("kind"),
                            "unknown error kind '" + kind->Scalar() +
                                "' (expected bit, stuff, form, crc or ack)");
            }
            fault.kind = *named;
        }
        if (std::optional<YAML::Node> seen = map.Get("seen_by")) {
            if (fields.Text(*seen, map.PathOf("seen_by")) != "transmitter") {
                fault.seenBy = NodeOnBus(context, map, "seen_by", fault.frames.bus);
                if (fault.frames.sender && *fault.frames.sender == *fault.seenBy) {
                    fields.Fail(*seen, map.PathOf("seen_by"),
                                "the sender sees its own error as 'transmitter'");
                }
            }
        }
        if (fault.kind == FrameErrorKind::Crc && !fault.seenBy) {
            fields.FailAtLine(fault.line, map.path(),
                              "a crc error is seen by a receiver: give 'seen_by' a node");
        }
        if (fault.kind == FrameErrorKind::Ack && fault.seenBy) {
            fields.FailAtLine(fault.line, map.path(),
                              "an ack error is seen by the transmitter only");
        }
        map.RejectUnknown();
        faults.errors.push_back(fault);
    });
}

void ReadLost(const ReaderContext& context, const YAML::Node& node, const std::string& path,
              Faults& faults) {
    const YamlFields& fields = context.fields;
    fields.ForEach(node, path, [&](const YAML::Node& item, const std::string& itemPath) {
        MapFields map(fields, item, itemPath);
        LostFrameFault fault;
        fault.line = map.line();
        fault.frames = ReadSelection(context, map);
        fault.node = NodeOnBus(context, map, "node", fault.frames.bus);
        map.RejectUnknown();
        faults.lost.push_back(fault);
    });
}

void ReadDisconnects(const ReaderContext& context, const YAML::Node& node, const std::string& path,
                     Faults& faults) {
    const YamlFields& fields = context.fields;
    fields.ForEach(node, path, [&](const YAML::Node& item, const std::string& itemPath) {
        MapFields map(fields, item, itemPath);
        DisconnectFault fault;
        fault.line = map.line();
        fault.node = context.ResolveNode(map.Require("node"), map.PathOf("node"));
        fault.from = context.TimeWithinRun(map.Require("from"), map.PathOf("from"));
        if (std::optional<YAML::Node> to = map.Get("to")) {
            fault.to = context.TimeWithinRun(*to, map.PathOf("to"));
            if (*fault.to < fault.from) {
                fields.Fail(*to, map.PathOf("to"), "'to' lies before 'from'");
            }
        }
        map.RejectUnknown();
        faults.disconnects.push_back(fault);
    });
}

void ReadBusOffs(const ReaderContext& context, const YAML::Node& node, const std::string& path,
                 Faults& faults) {
    const YamlFields& fields = context.fields;
    fields.ForEach(node, path, [&](const YAML::Node& item, const std::string& itemPath) {
        MapFields map(fields, item, itemPath);
        BusOffFault fault;
        fault.line = map.line();
        fault.node = context.ResolveNode(map.Require("node"), map.PathOf("node"));
        fault.at = context.TimeWithinRun(map.Require("at"), map.PathOf("at"));
        std::optional<YAML::Node> recoverAt = map.Get("recover_at");
        if (std::optional<YAML::Node> recovery = map.Get("recovery")) {
            const std::string text = fields.Text(*recovery, map.PathOf("recovery"));
            if (text == "automatic") {
                fault.recovery = BusOffFault::Recovery::Automatic;
            } else if (text == "on-request") {
                fault.recovery = BusOffFault::Recovery::OnRequest;
            } else if (!text.empty() && (text[0] >= '0' && text[0] <= '9')) {
                fault.recovery = BusOffFault::Recovery::AfterDelay;
                fault.delay = fields.Time(*recovery, map.PathOf("recovery"));
            } else {
                fields.Fail(*recovery, map.PathOf("recovery"),
                            "unknown recovery '" + text +
                                "' (expected automatic, on-request or a delay such as 100ms)");
            }
        }
        if (recoverAt) {
            if (fault.recovery != BusOffFault::Recovery::OnRequest) {
                fields.Fail(*recoverAt, map.PathOf("recover_at"),
                            "'recover_at' goes with recovery: on-request");
            }
            fault.recoverAt = context.TimeWithinRun(*recoverAt, map.PathOf("recover_at"));
            if (*fault.recoverAt < fault.at) {
                fields.Fail(*recoverAt, map.PathOf("recover_at"), "'recover_at' lies before 'at'");
            }
        }
        map.RejectUnknown();
        faults.busOffs.push_back(fault);
    });
}

void ReadBabblers(const ReaderContext& context, const YAML::Node& node, const std::string& path,
                  Faults& faults) {
    const YamlFields& fields = context.fields;
    fields.ForEach(node, path, [&](const YAML::Node& item, const std::string& itemPath) {
        MapFields map(fields, item, itemPath);
        BabbleFault fault;
        fault.line = map.line();
        fault.bus = context.ResolveBus(map.Get("bus"), map.PathOf("bus"), map.line());
        const CanId id = ReadCanId(fields, map, "id");
        fault.can = FrameOf(id, ReadFramePayload(fields, map));
        YAML::Node period = map.Require("period");
        fault.period = fields.Time(period, map.PathOf("period"));
        if (fault.period < kMinFramePeriodNs) {
            fields.Fail(period, map.PathOf("period"),
                        "the period must be at least " + sim::FormatDuration(kMinFramePeriodNs));
        }
        std::optional<TimeNs> from;
        std::optional<TimeNs> to;
        ReadWindow(context, map, from, to);
        if (!from) {
            fields.FailAtLine(fault.line, map.path(), "a babbler needs 'from' and 'to'");
        }
        fault.from = *from;
        fault.to = *to;
        map.RejectUnknown();
        faults.babblers.push_back(fault);
    });
}

}  // namespace

Faults ReadFaults(const ReaderContext& context, const YAML::Node& node) {
    const YamlFields& fields = context.fields;
    MapFields map(fields, node, "faults");
    Faults faults;
    faults.line = map.line();
    if (std::optional<YAML::Node> seed = map.Get("seed")) {
        faults.seed =
            static_cast<std::uint64_t>(fields.Integer(*seed, map.PathOf("seed"), 0, INT64_MAX));
    }
    if (std::optional<YAML::Node> errors = map.Get("errors")) {
        ReadErrors(context, *errors, map.PathOf("errors"), faults);
    }
    if (std::optional<YAML::Node> lost = map.Get("lost")) {
        ReadLost(context, *lost, map.PathOf("lost"), faults);
    }
    if (std::optional<YAML::Node> disconnect = map.Get("disconnect")) {
        ReadDisconnects(context, *disconnect, map.PathOf("disconnect"), faults);
    }
    if (std::optional<YAML::Node> busOff = map.Get("bus_off")) {
        ReadBusOffs(context, *busOff, map.PathOf("bus_off"), faults);
    }
    if (std::optional<YAML::Node> babble = map.Get("babble")) {
        ReadBabblers(context, *babble, map.PathOf("babble"), faults);
    }
    map.RejectUnknown();
    return faults;
}

bool Faults::OnBus(int bus, const std::vector<NodeSetup>& nodes) const {
    auto nodeBus = [&nodes](int node) { return nodes[static_cast<std::size_t>(node)].bus; };
    for (const FrameErrorFault& f : errors) {
        if (f.frames.bus == bus) {
            return true;
        }
    }
    for (const LostFrameFault& f : lost) {
        if (f.frames.bus == bus) {
            return true;
        }
    }
    for (const DisconnectFault& f : disconnects) {
        if (nodeBus(f.node) == bus) {
            return true;
        }
    }
    for (const BusOffFault& f : busOffs) {
        if (nodeBus(f.node) == bus) {
            return true;
        }
    }
    for (const BabbleFault& f : babblers) {
        if (f.bus == bus) {
            return true;
        }
    }
    return false;
}

}  // namespace kavrel::scenario
