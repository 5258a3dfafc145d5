#include "sim/campaign/invariants_in_trace.h"

namespace kavrel::campaign {

void InvariantsInTrace::Begin(const output::RunInfo& run) {
    checker_.Begin(run);
    writers_.Begin(run);
}

void InvariantsInTrace::OnFrame(const output::FrameEvent& frame) {
    checker_.OnFrame(frame);
    writers_.OnFrame(frame);
}

void InvariantsInTrace::OnStateChange(std::int64_t timeNs, int node, int from, int to) {
    checker_.OnStateChange(timeNs, node, from, to);
    writers_.OnStateChange(timeNs, node, from, to);
}

void InvariantsInTrace::OnStateChangeEvent(const output::StateChangeEvent& change) {
    checker_.OnStateChangeEvent(change);
    writers_.OnStateChangeEvent(change);
}

void InvariantsInTrace::OnMessageLine(std::int64_t timeNs, int node, std::string_view text,
                                      bool isError) {
    checker_.OnMessageLine(timeNs, node, text, isError);
    writers_.OnMessageLine(timeNs, node, text, isError);
}

void InvariantsInTrace::OnCallback(std::int64_t timeNs, int node, std::string_view name,
                                   std::span<const output::CallArg> args) {
    checker_.OnCallback(timeNs, node, name, args);
    writers_.OnCallback(timeNs, node, name, args);
}

void InvariantsInTrace::OnIlActivity(std::int64_t timeNs, int node, bool active) {
    writers_.OnIlActivity(timeNs, node, active);
}

void InvariantsInTrace::OnIlCall(std::int64_t timeNs, int node, std::string_view what) {
    checker_.OnIlCall(timeNs, node, what);
    writers_.OnIlCall(timeNs, node, what);
}

void InvariantsInTrace::OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                                     std::span<const output::CallArg> args, std::int64_t result) {
    checker_.OnScriptCall(timeNs, node, name, args, result);
    writers_.OnScriptCall(timeNs, node, name, args, result);
}

void InvariantsInTrace::OnTestControl(const output::TestControlEvent& request) {
    checker_.OnTestControl(request);
    writers_.OnTestControl(request);
}

void InvariantsInTrace::OnExpectation(const output::ExpectationEvent& result) {
    checker_.OnExpectation(result);
    writers_.OnExpectation(result);
}

void InvariantsInTrace::Finish(std::int64_t endTimeNs) {
    checker_.Finish(endTimeNs);
    for (const runner::ExpectationResult& result : checker_.Results()) {
        output::ExpectationEvent event;
        event.description = result.description;
        event.line = result.line;
        event.outcome = runner::OutcomeText(result.outcome);
        event.detail = result.detail;
        event.atNs = result.atNs;
        event.toNs = result.toNs;
        writers_.OnExpectation(event);
    }
    writers_.Finish(endTimeNs);
}

}  // namespace kavrel::campaign
