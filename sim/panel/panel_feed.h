// The run as the panel's page sees it: each traced event that the page shows becomes one
// JSON message, handed to a sink (the server, which sends it to every client) and kept in
// a fixed window of history, so that a client that connects late starts from the recent
// past; the nodes' current NM states are kept beside it. Memory does not grow with the
// run: the history holds at most kHistory messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/output/trace_listener.h"
#include "sim/panel/panel_state_history.h"

namespace kavrel::panel {

class PanelFeed final : public output::TraceListener {
  public:
    static constexpr std::size_t kHistory = 2000;
    // The bus load is sent per window of simulated time: the share of it the bus was busy.
    static constexpr std::int64_t kLoadWindowNs = 100'000'000;
    using Sink = std::function<void(const std::string& message)>;

    void SetSink(Sink sink) { sink_ = std::move(sink); }

    // The first message a client gets: the run's buses and nodes and each node's state
    // and interaction layer's activity ("il": {"active", "since"}, or null before the layer
    // reported one), with now (simulation time), whether the run is paused, and every node's states
    // over the whole run so far, binned (PanelStateHistory).
    std::string Hello(std::int64_t nowNs, bool paused) const;
    const std::deque<std::string>& History() const { return history_; }
    // A message of the run's own (an answer to a call, the run paused), sent and kept like
    // the traced ones.
    void Publish(std::string message);

    void Begin(const output::RunInfo& run) override;
    void OnFrame(const output::FrameEvent& frame) override;
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override;
    // With the cause's text ("cause") when the run knows it, for the page's hover, and
    // where the page draws the line to it ("causeTo", as StateCauseTarget gives it).
    void OnStateChangeEvent(const output::StateChangeEvent& change) override;
    // "il" with the node's activity; hello carries each node's current one.
    void OnIlActivity(std::int64_t timeNs, int node, bool active) override;
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text, bool isError) override;
    void OnTestControl(const output::TestControlEvent& request) override;
    void OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                      std::span<const output::CallArg> args, std::int64_t result) override;

  private:
    std::vector<output::BusInfo> buses_;
    std::vector<output::NodeInfo> nodes_;
    std::vector<int> states_;
    // Per node: -1 while its interaction layer has reported nothing (none, or not yet),
    // else 1 active or 0 idle, since ilSince_.
    std::vector<int> ilActive_;
    std::vector<std::int64_t> ilSince_;
    PanelStateHistory stateHistory_;
    struct BusLoad {
        std::int64_t windowStart = 0;
        std::int64_t busyNs = 0;
    };
    void AddLoad(const output::FrameEvent& frame);
    std::vector<BusLoad> loads_;
    std::string title_;
    output::RunInfo run_;  // names the nodes and buses in the causes' texts
    output::PduLayout layout_;
    std::deque<std::string> history_;
    Sink sink_;
};

}  // namespace kavrel::panel
