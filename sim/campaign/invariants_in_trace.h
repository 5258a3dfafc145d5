// The NM invariants' results as expectations of the trace: a fanout of the checker and the
// writers (the checker sees every event first), and when the run finishes each
// invariant's result is handed to the writers as an expectation event (after the
// scenario's own, before their Finish), so that the event log and the reports show them
// as they show expectations.
#pragma once

#include "sim/campaign/invariant_checker.h"
#include "sim/output/trace_fanout.h"

namespace kavrel::campaign {

class InvariantsInTrace final : public output::TraceFanout {
  public:
    // Neither is owned; both must outlive this.
    InvariantsInTrace(InvariantChecker& checker, output::TraceListener& writers);

    void Finish(std::int64_t endTimeNs) override;

  private:
    InvariantChecker& checker_;
    output::TraceListener& writers_;
};

}  // namespace kavrel::campaign
