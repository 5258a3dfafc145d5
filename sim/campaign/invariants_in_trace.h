// The NM invariants' results as expectations of the trace: the checker sees every event
// first, and when the run finishes each invariant's result is handed to the writers as an
// expectation event (after the scenario's own, before their Finish), so that the event
// log and the reports show them as they show expectations.
#pragma once

#include "sim/campaign/invariant_checker.h"
#include "sim/output/trace_listener.h"

namespace kavrel::campaign {

class InvariantsInTrace final : public output::TraceListener {
  public:
    // Neither is owned; both must outlive this.
    InvariantsInTrace(InvariantChecker& checker, output::TraceListener& writers)
        : checker_(checker), writers_(writers) {}

    void Begin(const output::RunInfo& run) override;
    void OnFrame(const output::FrameEvent& frame) override;
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override;
    void OnStateChangeEvent(const output::StateChangeEvent& change) override;
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text, bool isError) override;
    void OnCallback(std::int64_t timeNs, int node, std::string_view name,
                    std::span<const output::CallArg> args) override;
    void OnIlCall(std::int64_t timeNs, int node, std::string_view what) override;
    void OnIlActivity(std::int64_t timeNs, int node, bool active) override;
    void OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                      std::span<const output::CallArg> args, std::int64_t result) override;
    void OnTestControl(const output::TestControlEvent& request) override;
    void OnExpectation(const output::ExpectationEvent& result) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    InvariantChecker& checker_;
    output::TraceListener& writers_;
};

}  // namespace kavrel::campaign
