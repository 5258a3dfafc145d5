#include "sim/runner/node_scripts.h"

#include <array>
#include <span>
#include <stdexcept>

#include "sim/core/units.h"

namespace kavrel::runner {

namespace {

using scenario::Callback;

// A callback's arguments as the trace shows them: numbers, byte arrays as bytes, and the
// by-reference length of Nm_PreSendInd as its value.
std::size_t RecordArgs(const sim::SimNode& node, std::string_view name, const sim::ScriptArgs& args,
                       std::array<output::CallArg, sim::kMaxScriptParams>& out) {
    const sim::ScriptFunction* function = node.FindFunction(name);
    std::size_t count = 0;
    for (std::size_t i = 0; i < args.size() && function != nullptr; ++i) {
        const sim::ScriptParam& param = function->Params()[i];
        const sim::ScriptArg& arg = args[i];
        if (!param.array) {
            out[count++] = output::CallArg::Number(param.type == 'L' ? std::int64_t{arg.AsInt32()}
                                                                     : std::int64_t{arg.value});
        } else if (param.type == 'W') {
            const auto* length = arg.Elements<std::uint16_t>();
            out[count++] =
                output::CallArg::Number(length != nullptr && arg.count > 0 ? *length : 0);
        } else {
            const auto* bytes = arg.Elements<std::uint8_t>();
            out[count++] = output::CallArg::Bytes(
                bytes != nullptr ? std::span<const std::uint8_t>(bytes, arg.count)
                                 : std::span<const std::uint8_t>());
        }
    }
    return count;
}

}  // namespace

std::string CallbackDefinitionParams(std::string_view lookupLetters) {
    std::string params;
    for (char letter : lookupLetters) {
        params += letter;
        if (letter == 'B' || letter == 'W') {
            params += "[]";
        }
    }
    return params;
}

void NodeScripts::RunCalls(int node, sim::SimNode& simNode,
                           const std::vector<scenario::ScriptCall>& calls) {
    for (const scenario::ScriptCall& call : calls) {
        caller_.Call(node, simNode, call);
    }
}

void NodeScripts::Define(int node, sim::SimNode& simNode, const scenario::NodeSetup& setup) {
    for (const scenario::CallbackInfo& info : scenario::Callbacks()) {
        const auto defined = setup.callbacks.find(info.callback);
        const bool isStateChange = info.callback == Callback::StateChangeNotification;
        const bool hooked = hooks_ != nullptr && hooks_->Defines(node, info.callback);
        if (defined == setup.callbacks.end() && !hooked && !isStateChange) {
            continue;
        }
        const std::vector<scenario::ScriptCall>* calls =
            defined != setup.callbacks.end() ? &defined->second : nullptr;
        // Reported as a callback when the node's script defines it, not only the runner.
        const bool reported = calls != nullptr || hooked;
        const scenario::Callback callback = info.callback;
        const std::string name(info.name);
        sim::ScriptCallable callable = [this, node, &simNode, name, calls, callback, reported,
                                        isStateChange](const sim::ScriptArgs& args) {
            const std::int64_t now = host_.Now().ToNs();
            if (isStateChange && args.size() == 2) {
                // Parameters in declaration order: previous state, current state.
                output::StateChangeEvent change;
                change.timeNs = now;
                change.node = node;
                change.from = args[0].AsInt32();
                change.to = args[1].AsInt32();
                change.cause = causes_.Of(change.from, change.to);
                trace_.OnStateChangeEvent(change);
            }
            if (reported) {
                std::array<output::CallArg, sim::kMaxScriptParams> recorded{};
                const std::size_t count = RecordArgs(simNode, name, args, recorded);
                trace_.OnCallback(now, node, name,
                                  std::span<const output::CallArg>(recorded.data(), count));
            }
            if (depth_ >= kMaxNesting || nestingProblem_) {
                if (!nestingProblem_) {
                    nestingProblem_ = "callbacks nested more than " + std::to_string(kMaxNesting) +
                                      " deep: " + simNode.Name() + "'s " + name + " at " +
                                      sim::FormatDuration(now) +
                                      " (a callback's calls make the module call it again); "
                                      "the run was stopped there";
                    host_.Events().RequestStop();
                }
                return std::int32_t{0};
            }
            struct Nested {
                int& depth;
                explicit Nested(int& d) : depth(d) { ++depth; }
                ~Nested() { --depth; }
            } nested{depth_};
            // What the callback's calls change is its reply.
            const sim::ScopedHostAction answering(host_.Context(), sim::HostAction::Kind::Callback,
                                                  name, &simNode);
            if (calls != nullptr) {
                RunCalls(node, simNode, *calls);
            }
            if (hooks_ != nullptr) {
                hooks_->Called(node, callback, args);
            }
            return std::int32_t{0};
        };
        if (simNode.DefineFunction(name, CallbackDefinitionParams(info.parameters), 'V',
                                   std::move(callable)) == nullptr) {
            throw std::logic_error("cannot define " + name + " on node " + simNode.Name());
        }
    }
}

}  // namespace kavrel::runner
