// The one listener that forwards every event to several others, in the order they were
// added: the writers of a run's outputs, a run's trace and its frame listeners, the
// campaign's invariant checker beside the writers, the Python package's recording beside
// the outputs.
#pragma once

#include <memory>
#include <vector>

#include "sim/output/trace_listener.h"

namespace kavrel::output {

class TraceFanout : public TraceListener {
  public:
    void Add(std::unique_ptr<TraceListener> listener);
    // listener is not owned and must outlive the fanout.
    void AddBorrowed(TraceListener& listener);
    bool empty() const { return listeners_.empty(); }
    // Drops every listener (the owned ones are destroyed, closing what they write); events
    // after it go nowhere.
    void Clear();

    void Begin(const RunInfo& run) override;
    void OnFrame(const FrameEvent& frame) override;
    // A change without its cause is forwarded as one whose cause is unknown.
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override;
    void OnStateChangeEvent(const StateChangeEvent& change) override;
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text, bool isError) override;
    void OnCallback(std::int64_t timeNs, int node, std::string_view name,
                    std::span<const CallArg> args) override;
    void OnIlCall(std::int64_t timeNs, int node, std::string_view what) override;
    void OnIlActivity(std::int64_t timeNs, int node, bool active) override;
    void OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                      std::span<const CallArg> args, std::int64_t result) override;
    void OnTestControl(const TestControlEvent& request) override;
    void OnErrorFrame(const ErrorFrameEvent& frame) override;
    void OnControllerState(const ControllerEvent& change) override;
    void OnFault(const FaultEvent& fault) override;
    void OnProblem(std::string_view text) override;
    void OnExpectation(const ExpectationEvent& result) override;
    // Finishes every writer even when one fails, then rethrows the first failure.
    void Finish(std::int64_t endTimeNs) override;

  private:
    std::vector<std::unique_ptr<TraceListener>> owned_;
    std::vector<TraceListener*> listeners_;
};

}  // namespace kavrel::output
