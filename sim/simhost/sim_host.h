// The simulation host: one deterministic discrete-event simulation of CAN buses and nodes,
// and the host interfaces that a node-layer module sees (Service()).
//
// Everything runs on the caller's thread. Tests, the measurement driver and the
// command-line tool build the network (AddBus, AddNode, Attributes()), configure
// failures (Options()), run the scheduler and read the results (Messages(), bus
// statistics, frame listeners). Objects handed to the module (timers, lookups, bus
// interfaces, receivers) are owned by the host and live until the module gives them back
// or the host is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/simhost/attribute_store.h"
#include "sim/simhost/can_bus.h"
#include "sim/simhost/can_port.h"
#include "sim/simhost/execution_context.h"
#include "sim/simhost/function_lookup.h"
#include "sim/simhost/host_options.h"
#include "sim/simhost/message_window.h"
#include "sim/simhost/nl_service_registry.h"
#include "sim/simhost/scheduler.h"
#include "sim/simhost/sim_node.h"
#include "sim/simhost/sim_service.h"
#include "sim/simhost/sim_timer.h"

namespace kavrel::sim {

struct NodeOptions {
    // Whether the node has an interaction layer ("ILControlAndEventService").
    bool withIl = true;
    // Initial activity of the interaction layer (IlIsActive).
    bool ilActive = true;
};

class SimHost {
  public:
    SimHost();
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // The object to hand to the module's TeskSetService.
    TeskService& Service() { return service_; }
    HostOptions& Options() { return options_; }
    const HostOptions& Options() const { return options_; }
    Scheduler& Events() { return scheduler_; }
    const Scheduler& Events() const { return scheduler_; }
    SimTime Now() const { return scheduler_.Now(); }
    AttributeStore& Attributes() { return attributes_; }
    MessageWindow& Messages() { return messages_; }
    ExecutionContext& Context() { return context_; }
    NlServiceRegistry& NlServices() { return nlServices_; }

    // The bus of that name, created (with its network) if new; bitRate in bit/s is applied
    // either way.
    CanBus& AddBus(const std::string& name, std::uint32_t bitRate = kDefaultBitRate);
    CanBus* FindBus(std::string_view name) const;
    const std::vector<std::unique_ptr<CanBus>>& Buses() const { return buses_; }

    // A new node on the bus busName (created with the default bit rate if new). Node names
    // are unique in a host: throws std::invalid_argument for a name already used.
    SimNode& AddNode(const std::string& name, const std::string& busName,
                     const NodeOptions& options = {});
    SimNode* FindNode(std::string_view name) const;
    const std::vector<std::unique_ptr<SimNode>>& Nodes() const { return nodes_; }
    // node as one of this host's nodes; null for any other TeskNode.
    SimNode* AsSimNode(TeskNode* node) const;

    // Runs f as node's script: the current node (and so the current node layer) is node's
    // while f runs. Calls may nest.
    template <typename F>
    decltype(auto) RunAsNode(SimNode& node, F&& f) {
        ScopedNodeContext scope(context_, &node);
        return std::forward<F>(f)();
    }

    // A frame from outside any node (direction 0 to every receiver). False when the bus
    // does not exist.
    bool InjectFrame(std::string_view bus, const CanFrame& frame);

    // Runs the simulation up to end (see Scheduler::RunUntil); stops early after
    // AbortMeasurement.
    std::uint64_t RunUntil(SimTime end) { return scheduler_.RunUntil(end); }

    // Prepares a new measurement: time 0, no pending events, idle buses with fresh
    // statistics, interaction layers stopped, abort count 0. Nodes, timers (disarmed),
    // receivers and registrations stay.
    void ResetForMeasurement();

    // Host-side bookkeeping, used by the service and by leak checks in tests.
    SimTimer* CreateTimer(SimNode* node, TeskOnTimerSink* sink, std::string name);
    bool ReleaseTimer(TeskTimer* timer);
    std::size_t LiveTimers() const { return timers_.size(); }
    const std::vector<std::unique_ptr<SimTimer>>& Timers() const { return timers_; }
    FunctionLookup* CreateLookup();
    bool ReleaseLookup(TeskFunctionLookup* lookup);
    std::size_t LiveLookups() const { return lookups_.size(); }
    NonCanBus& OtherBus() { return nonCanBus_; }
    int OtherBusesOut() const { return otherBusesOut_; }
    void CountOtherBus(int delta) { otherBusesOut_ += delta; }

    std::uint32_t AbortCount() const { return abortCount_; }
    void CountAbort() { abortCount_++; }

  private:
    HostOptions options_;
    Scheduler scheduler_;
    AttributeStore attributes_;
    MessageWindow messages_;
    ExecutionContext context_;
    NlServiceRegistry nlServices_;
    std::vector<std::unique_ptr<CanBus>> buses_;
    std::vector<std::unique_ptr<SimNode>> nodes_;
    std::vector<std::unique_ptr<SimTimer>> timers_;
    std::vector<std::unique_ptr<FunctionLookup>> lookups_;
    NonCanBus nonCanBus_;
    int otherBusesOut_ = 0;
    std::uint32_t abortCount_ = 0;
    SimService service_{*this};
};

}  // namespace kavrel::sim
