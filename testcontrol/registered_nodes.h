// The running nodes of one bus, in the order they registered: protocol instance (never
// null) to host node; owns neither. Switching visits them in this order, so what a
// test-control request does at one instant depends on the order the nodes started their
// measurement, not on where the allocator put their protocols.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

class TeskNode;
class VKavrelProtocol;

class RegisteredNodes {
  public:
    using Entry = std::pair<VKavrelProtocol*, TeskNode*>;

    // Stores node under protocol: a new protocol goes to the end, a known one keeps its
    // place and gets the new node.
    void Set(VKavrelProtocol* protocol, TeskNode* node);
    // Removes protocol; an unknown one changes nothing.
    void Erase(VKavrelProtocol* protocol);

    // The node stored under protocol, or null.
    TeskNode* Find(VKavrelProtocol* protocol) const;
    bool Contains(VKavrelProtocol* protocol) const { return Find(protocol) != nullptr; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // In registration order.
    const std::vector<Entry>& Entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
};
