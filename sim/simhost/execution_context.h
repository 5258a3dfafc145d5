// Which node's script program is running. The host sets it while a node's script function
// or callback runs, and while a test or scenario acts "as node X's script"; elsewhere
// (timer and CAN events, interaction-layer events) there is no current node.
#pragma once

namespace kavrel::sim {

class SimNode;

class ExecutionContext {
  public:
    SimNode* CurrentNode() const { return current_; }
    void SetCurrentNode(SimNode* node) { current_ = node; }

  private:
    SimNode* current_ = nullptr;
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
