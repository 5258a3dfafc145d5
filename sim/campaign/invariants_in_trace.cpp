#include "sim/campaign/invariants_in_trace.h"

namespace kavrel::campaign {

InvariantsInTrace::InvariantsInTrace(InvariantChecker& checker, output::TraceListener& writers)
    : checker_(checker), writers_(writers) {
    AddBorrowed(checker);
    AddBorrowed(writers);
}

// The checker's results go to the writers between the checker's Finish and theirs.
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
