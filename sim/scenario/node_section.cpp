// The "nodes" section: per node its interaction layer, timed script actions and the
// callbacks its script defines.
#include <algorithm>
#include <cctype>
#include <vector>

#include "sim/core/ascii_lower.h"
#include "sim/core/units.h"
#include "sim/scenario/closest_name.h"
#include "sim/scenario/scenario_sections.h"

namespace kavrel::scenario {

namespace {

const ScriptFunctionInfo& FunctionNamed(const YamlFields& fields, const YAML::Node& node,
                                        const std::string& path) {
    const std::string name = fields.Text(node, path);
    if (const ScriptFunctionInfo* info = FindScriptFunction(name)) {
        return *info;
    }
    std::string hint;
    for (const ScriptFunctionInfo& info : ScriptFunctions()) {
        if (sim::AsciiLower(info.name) == sim::AsciiLower(name) ||
            sim::AsciiLower(info.name) == "nm_" + sim::AsciiLower(name)) {
            hint = "; did you mean " + std::string(info.name) + "?";
        }
    }
    if (FindCallback(name) != nullptr) {
        hint = "; " + name + " is a callback the module calls, not a function to call";
    }
    if (hint.empty()) {
        std::vector<std::string_view> names;
        for (const ScriptFunctionInfo& info : ScriptFunctions()) {
            names.push_back(info.name);
        }
        hint = DidYouMean(name, names);
    }
    fields.Fail(
        node, path,
        "unknown script function '" + name + "' (not one of the 24 Nm_ functions" + hint + ")");
}

std::string CountText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

// The arguments of one call, checked against what the function takes.
void ReadArguments(const YamlFields& fields, const ScriptFunctionInfo& info,
                   const std::optional<YAML::Node>& argsNode, const std::string& path, int line,
                   ScriptCall& call) {
    std::vector<YAML::Node> args;
    if (argsNode && !argsNode->IsNull()) {
        if (argsNode->IsSequence()) {
            for (std::size_t i = 0; i < argsNode->size(); ++i) {
                args.push_back((*argsNode)[i]);
            }
        } else {
            args.push_back(*argsNode);  // a single argument may be written without a list
        }
    }
    auto argPath = [&](std::size_t i) { return path + "[" + std::to_string(i) + "]"; };
    auto wrongCount = [&](const std::string& takes) {
        fields.FailAtLine(
            argsNode ? std::max(LineOf(*argsNode), line) : line, path,
            std::string(info.name) + " takes " + takes + ", " + CountText(args.size()) + " given");
    };
    switch (info.args) {
        case ScenarioArgs::None:
            if (!args.empty()) {
                wrongCount("no arguments");
            }
            break;
        case ScenarioArgs::Value:
            if (args.size() != 1) {
                wrongCount("1 argument (" + std::string(info.argument) + ")");
            }
            // Negative 32-bit values are accepted as their two's complement (verbosity -1).
            call.value = static_cast<std::uint32_t>(
                fields.Integer(args[0], argPath(0), -2147483648LL, 4294967295LL));
            break;
        case ScenarioArgs::Bytes:
            if (args.empty() || args.size() > 2) {
                wrongCount(
                    "1 or 2 arguments (userData, optional count; write the bytes as "
                    "one list, args: [[1, 2, 3]], or as hex, args: [\"01 02 03\"])");
            }
            call.bytes = fields.Bytes(args[0], argPath(0), 64);
            call.value = static_cast<std::uint32_t>(call.bytes.size());
            if (args.size() == 2) {
                call.value = static_cast<std::uint32_t>(fields.Integer(
                    args[1], argPath(1), 0, static_cast<std::int64_t>(call.bytes.size())));
            }
            break;
        case ScenarioArgs::BufferLength:
            if (args.size() > 1) {
                wrongCount("at most 1 argument (" + std::string(info.argument) + ")");
            }
            call.value = info.defaultValue;
            if (args.size() == 1) {
                call.value =
                    static_cast<std::uint32_t>(fields.Integer(args[0], argPath(0), 0, 4096));
            }
            break;
    }
}

std::vector<ScriptCall> ReadCallList(const YamlFields& fields, const YAML::Node& node,
                                     const std::string& path) {
    std::vector<ScriptCall> calls;
    fields.ForEach(node, path, [&](const YAML::Node& item, const std::string& itemPath) {
        calls.push_back(ReadScriptCall(fields, item, itemPath, false));
    });
    return calls;
}

InteractionLayer ReadInteractionLayer(const ReaderContext& context, const YAML::Node& node,
                                      const std::string& path) {
    const YamlFields& fields = context.fields;
    InteractionLayer il;
    MapFields map(fields, node, path, true);
    if (std::optional<YAML::Node> active = map.Get("active")) {
        il.activeAtStart = fields.Bool(*active, map.PathOf("active"));
    }
    if (std::optional<YAML::Node> events = map.Get("events")) {
        fields.ForEach(
            *events, map.PathOf("events"),
            [&](const YAML::Node& item, const std::string& itemPath) {
                MapFields eventMap(fields, item, itemPath);
                IlEvent event;
                event.line = eventMap.line();
                event.at = context.TimeWithinRun(eventMap.Require("at"), eventMap.PathOf("at"));
                std::optional<YAML::Node> active = eventMap.Get("active");
                std::optional<YAML::Node> notify = eventMap.Get("event");
                if (active.has_value() == notify.has_value()) {
                    fields.FailAtLine(event.line, itemPath,
                                      "give either 'active: true|false' or 'event: "
                                      "need-network'");
                }
                if (active) {
                    event.kind = IlEvent::Kind::Activity;
                    event.active = fields.Bool(*active, eventMap.PathOf("active"));
                } else {
                    event.kind = IlEvent::Kind::Notify;
                    if (notify->IsScalar() && notify->Scalar() == "need-network") {
                        event.event = 0;
                    } else {
                        event.event = static_cast<std::int32_t>(fields.Integer(
                            *notify, eventMap.PathOf("event"), -2147483648LL, 2147483647LL));
                    }
                }
                eventMap.RejectUnknown();
                il.events.push_back(event);
            });
        std::stable_sort(il.events.begin(), il.events.end(),
                         [](const IlEvent& a, const IlEvent& b) { return a.at < b.at; });
    }
    if (std::optional<YAML::Node> frames = map.Get("frames")) {
        if (frames->IsScalar() && frames->Scalar() == "database") {
            il.framesFromDatabase = true;
        } else if (frames->IsScalar()) {
            constexpr std::string_view kDatabase[] = {"database"};
            fields.Fail(*frames, map.PathOf("frames"),
                        "expected a list of frames or 'database', found '" + frames->Scalar() +
                            "'" + DidYouMean(frames->Scalar(), kDatabase));
        } else {
            fields.ForEach(*frames, map.PathOf("frames"),
                           [&](const YAML::Node& item, const std::string& itemPath) {
                               MapFields frameMap(fields, item, itemPath);
                               IlFrame frame;
                               frame.line = frameMap.line();
                               const CanId id = ReadCanId(fields, frameMap, "id");
                               YAML::Node cycle = frameMap.Require("cycle");
                               frame.cycle = fields.Time(cycle, frameMap.PathOf("cycle"));
                               if (frame.cycle < kMinFramePeriodNs) {
                                   fields.Fail(cycle, frameMap.PathOf("cycle"),
                                               "the cycle time must be at least " +
                                                   sim::FormatDuration(kMinFramePeriodNs));
                               }
                               if (std::optional<YAML::Node> offset = frameMap.Get("offset")) {
                                   frame.offset = fields.Time(*offset, frameMap.PathOf("offset"));
                               }
                               frame.can = FrameOf(id, ReadFramePayload(fields, frameMap));
                               frameMap.RejectUnknown();
                               il.frames.push_back(frame);
                           });
        }
    }
    map.RejectUnknown();
    return il;
}

void ReadNodeSetup(const ReaderContext& context, NodeSetup& setup, const YAML::Node& node,
                   const std::string& path) {
    const YamlFields& fields = context.fields;
    MapFields map(fields, node, path, true);
    if (std::optional<YAML::Node> il = map.Get("il")) {
        if (il->IsScalar()) {
            if (fields.Bool(*il, map.PathOf("il"))) {
                setup.il = InteractionLayer{};
            }
        } else {
            setup.il = ReadInteractionLayer(context, *il, map.PathOf("il"));
        }
    }
    if (std::optional<YAML::Node> actions = map.Get("actions")) {
        fields.ForEach(*actions, map.PathOf("actions"),
                       [&](const YAML::Node& item, const std::string& itemPath) {
                           MapFields actionMap(fields, item, itemPath);
                           TimedCall action;
                           action.at = context.TimeWithinRun(actionMap.Require("at"),
                                                             actionMap.PathOf("at"));
                           action.call = ReadScriptCall(fields, item, itemPath, true);
                           setup.actions.push_back(std::move(action));
                       });
        std::stable_sort(setup.actions.begin(), setup.actions.end(),
                         [](const TimedCall& a, const TimedCall& b) { return a.at < b.at; });
    }
    if (std::optional<YAML::Node> callbacks = map.Get("callbacks")) {
        MapFields callbackMap(fields, *callbacks, map.PathOf("callbacks"), true);
        for (const MapFields::Entry& entry : callbackMap.entries()) {
            const std::string entryPath = callbackMap.PathOf(entry.key);
            const CallbackInfo* info = FindCallback(entry.key);
            if (info == nullptr) {
                std::string hint;
                if (FindScriptFunction(entry.key) != nullptr) {
                    hint = "; " + entry.key + " is a function, not a callback";
                } else {
                    std::vector<std::string_view> names;
                    for (const CallbackInfo& known : Callbacks()) {
                        names.push_back(known.name);
                    }
                    hint = DidYouMean(entry.key, names);
                }
                fields.Fail(entry.keyNode, entryPath,
                            "unknown callback '" + entry.key +
                                "' (expected one of the 9 Nm_...Ind callbacks or "
                                "Nm_StateChangeNotification" +
                                hint + ")",
                            callbackMap.line());
            }
            setup.callbacks[info->callback] = ReadCallList(fields, entry.value, entryPath);
        }
    }
    map.RejectUnknown();
}

}  // namespace

ScriptCall ReadScriptCall(const YamlFields& fields, const YAML::Node& node, const std::string& path,
                          bool timed) {
    ScriptCall call;
    call.line = LineOf(node);
    if (node.IsScalar()) {
        const ScriptFunctionInfo& info = FunctionNamed(fields, node, path);
        call.function = info.function;
        ReadArguments(fields, info, std::nullopt, path, call.line, call);
        return call;
    }
    MapFields map(fields, node, path);
    if (timed) {
        map.Get("at");  // an action's time stands in the same map; its reader takes it
    }
    YAML::Node name = map.Require("call");
    const ScriptFunctionInfo& info = FunctionNamed(fields, name, map.PathOf("call"));
    call.function = info.function;
    ReadArguments(fields, info, map.Get("args"), map.PathOf("args"), map.line(), call);
    map.RejectUnknown();
    return call;
}

void ReadNodeSetups(const ReaderContext& context, const YAML::Node& node) {
    MapFields nodes(context.fields, node, "nodes", true);
    std::vector<int> seen;
    for (const MapFields::Entry& entry : nodes.entries()) {
        const std::string path = nodes.PathOf(entry.key);
        int index = context.ResolveNode(entry.keyNode, path);
        if (std::find(seen.begin(), seen.end(), index) != seen.end()) {
            context.fields.Fail(entry.keyNode, path, "node configured twice", nodes.line());
        }
        seen.push_back(index);
        NodeSetup& setup = context.scenario.nodes[static_cast<std::size_t>(index)];
        setup.line = LineOf(entry.keyNode);
        ReadNodeSetup(context, setup, entry.value, path);
    }
}

}  // namespace kavrel::scenario
