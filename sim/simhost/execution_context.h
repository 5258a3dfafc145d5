// Which node's script program is running. The host sets it while a node's script function
// or callback runs, and while a test or scenario acts "as node X's script"; elsewhere
// (timer and CAN events, interaction-layer events) there is no current node.
#pragma once

#include <string_view>

namespace kavrel::sim {

class SimNode;

// What the host is doing on someone's behalf while it calls into the module: a script
// function it calls for a node, a callback of a node it is answering, a test-control
// request, the start of the measurement, an interaction-layer change. Actions nest (a
// callback's script calls); each names the one it runs inside. Timers and frames need no
// action: the scheduler knows which event is running.
struct HostAction {
    enum class Kind { ScriptCall, Callback, TestControl, MeasurementStart, Il };
    Kind kind = Kind::ScriptCall;
    std::string_view name;    // the function, callback, operation or IL change; outlives the action
    SimNode* node = nullptr;  // whose script, callback or interaction layer; null for none
    const HostAction* outer = nullptr;
};

class ExecutionContext {
  public:
    SimNode* CurrentNode() const { return current_; }
    void SetCurrentNode(SimNode* node) { current_ = node; }

    // The innermost action under way; null when none.
    const HostAction* CurrentAction() const { return action_; }
    void SetCurrentAction(const HostAction* action) { action_ = action; }

  private:
    SimNode* current_ = nullptr;
    const HostAction* action_ = nullptr;
};

// Makes an action the current one for its lifetime, inside the one that was current.
class ScopedHostAction {
  public:
    ScopedHostAction(ExecutionContext& context, HostAction::Kind kind, std::string_view name,
                     SimNode* node)
        : context_(context), action_{kind, name, node, context.CurrentAction()} {
        context_.SetCurrentAction(&action_);
    }
    ~ScopedHostAction() { context_.SetCurrentAction(action_.outer); }
    ScopedHostAction(const ScopedHostAction&) = delete;
    ScopedHostAction& operator=(const ScopedHostAction&) = delete;

  private:
    ExecutionContext& context_;
    HostAction action_;
};

// Sets the current node for its lifetime and restores the previous one afterwards, so
// script calls may nest.
class ScopedNodeContext {
  public:
    ScopedNodeContext(ExecutionContext& context, SimNode* node)
        : context_(context), previous_(context.CurrentNode()) {
        context_.SetCurrentNode(node);
    }
    ~ScopedNodeContext() { context_.SetCurrentNode(previous_); }
    ScopedNodeContext(const ScopedNodeContext&) = delete;
    ScopedNodeContext& operator=(const ScopedNodeContext&) = delete;

  private:
    ExecutionContext& context_;
    SimNode* previous_;
};

}  // namespace kavrel::sim
