#include "testcontrol/registered_nodes.h"

#include <algorithm>

namespace {

auto FindEntry(auto& entries, VKavrelProtocol* protocol) {
    return std::find_if(entries.begin(), entries.end(),
                        [protocol](const auto& e) { return e.first == protocol; });
}

}  // namespace

void RegisteredNodes::Set(VKavrelProtocol* protocol, TeskNode* node) {
    auto it = FindEntry(entries_, protocol);
    if (it != entries_.end()) {
        it->second = node;
    } else {
        entries_.emplace_back(protocol, node);
    }
}

void RegisteredNodes::Erase(VKavrelProtocol* protocol) {
    auto it = FindEntry(entries_, protocol);
    if (it != entries_.end()) {
        entries_.erase(it);
    }
}

TeskNode* RegisteredNodes::Find(VKavrelProtocol* protocol) const {
    auto it = FindEntry(entries_, protocol);
    return it != entries_.end() ? it->second : nullptr;
}
