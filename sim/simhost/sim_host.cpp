/*
 * Builds and owns the network of one simulation and hands out plain pointers and references to its
 * parts. Buses, nodes, timers and lookups are held through unique_ptr, so their addresses stay
 * valid while the vectors grow. Searches are linear, by name or by address, and buses and timers
 * share the host's one scheduler.
 */
#include "sim/simhost/sim_host.h"

#include <algorithm>
#include <stdexcept>

namespace kavrel::sim {

SimHost::SimHost() = default;

SimHost::~SimHost() = default;

CanBus& SimHost::AddBus(const std::string& name, std::uint32_t bitRate) {
    if (CanBus* existing = FindBus(name)) {
        // Applies even when the caller left the rate out: the default then replaces the bus's
        // earlier rate.
        existing->SetBitRate(bitRate);
        return *existing;
    }
    attributes_.AddNetwork(name);
    buses_.push_back(std::make_unique<CanBus>(scheduler_, name, bitRate));
    return *buses_.back();
}

CanBus* SimHost::FindBus(std::string_view name) const {
    for (const auto& bus : buses_) {
        if (bus->Name() == name) {
            return bus.get();
        }
    }
    return nullptr;
}

SimNode& SimHost::AddNode(const std::string& name, const std::string& busName,
                          const NodeOptions& options) {
    // Checked before the bus is looked up, so a duplicate name throws without leaving a new bus
    // behind.
    if (FindNode(name) != nullptr) {
        throw std::invalid_argument("node name used twice: " + name);
    }
    // Looked up first instead of calling AddBus directly, which would set an existing bus back to
    // the default rate.
    CanBus* bus = FindBus(busName);
    if (bus == nullptr) {
        bus = &AddBus(busName);
    }
    nodes_.push_back(std::make_unique<SimNode>(name, *bus, attributes_, context_));
    SimNode& node = *nodes_.back();
    if (options.withIl) {
        node.EnableIl(scheduler_).SetActive(options.ilActive, false);
    }
    return node;
}

SimNode* SimHost::FindNode(std::string_view name) const {
    for (const auto& node : nodes_) {
        if (node->Name() == name) {
            return node.get();
        }
    }
    return nullptr;
}

SimNode* SimHost::AsSimNode(TeskNode* node) const {
    if (node == nullptr) {
        return nullptr;
    }
    // Compares addresses only and never dereferences node, so a pointer to some other TeskNode
    // simply yields null.
    for (const auto& n : nodes_) {
        if (n.get() == node) {
            return n.get();
        }
    }
    return nullptr;
}

bool SimHost::InjectFrame(std::string_view bus, const CanFrame& frame) {
    CanBus* b = FindBus(bus);
    if (b == nullptr) {
        return false;
    }
    b->Queue(kExternalSender, frame);
    return true;
}

void SimHost::ResetForMeasurement() {
    // Comes first, so the buses and interaction layers are reset with the time at 0 and no old
    // event pending. Sources survive this, which keeps the existing timers usable.
    scheduler_.Reset();
    for (auto& bus : buses_) {
        bus->Reset();
    }
    for (auto& node : nodes_) {
        if (IlService* il = node->Il()) {
            il->Reset();
        }
    }
    context_.SetCurrentNode(nullptr);
    abortCount_ = 0;
}

SimTimer* SimHost::CreateTimer(SimNode* node, TeskOnTimerSink* sink, std::string name) {
    timers_.push_back(std::make_unique<SimTimer>(scheduler_, node, sink, std::move(name)));
    return timers_.back().get();
}

bool SimHost::ReleaseTimer(TeskTimer* timer) {
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [timer](const auto& t) { return t.get() == timer; });
    if (timer == nullptr || it == timers_.end()) {
        return false;
    }
    // Move out first: the timer's destructor touches the scheduler, not this vector.
    std::unique_ptr<SimTimer> released = std::move(*it);
    // Erasing destroys only the emptied slot; the timer itself dies when released goes out of
    // scope, with the vector already consistent.
    timers_.erase(it);
    return true;
}

FunctionLookup* SimHost::CreateLookup() {
    lookups_.push_back(std::make_unique<FunctionLookup>());
    return lookups_.back().get();
}

bool SimHost::ReleaseLookup(TeskFunctionLookup* lookup) {
    // Matching by address makes a second release of the same lookup return false, unless a newer
    // lookup has taken that address.
    auto it = std::find_if(lookups_.begin(), lookups_.end(),
                           [lookup](const auto& l) { return l.get() == lookup; });
    if (lookup == nullptr || it == lookups_.end()) {
        return false;
    }
    lookups_.erase(it);
    return true;
}

}  // namespace kavrel::sim
