// The scenario's expectations during and after a run. Frame counts and message lines are
// followed as they happen; NM states are read by the runner (Nm_GetState in the node's
// context) and handed in. Results() turns what was seen into one outcome per expectation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/runner/run_report.h"
#include "sim/scenario/scenario.h"

namespace kavrel::runner {

// A state to read at a time: the index of the expectation, the node and the time.
struct StateQuery {
    std::size_t expectation;
    int node;
    std::int64_t atNs;
};

class ExpectationTracker {
  public:
    // scenario must outlive the tracker.
    explicit ExpectationTracker(const scenario::Scenario& scenario);

    // The state expectations, each to be answered with RecordState.
    std::vector<StateQuery> StateQueries() const;

    // A frame that ended at timeNs on bus (scenario bus index).
    void OnFrame(std::int64_t timeNs, int bus, std::uint32_t id, bool extended);
    // A message-window line written at timeNs; node is a scenario node index or -1.
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text);
    // The state read for a state expectation (0 when it could not be read).
    void RecordState(std::size_t expectation, int state);
    // The states of all nodes at the end of the run (scenario node order).
    void RecordFinalStates(const std::vector<int>& states);

    // endNs: where the run stopped; complete: it ran to the scenario's end (a shorter
    // --until skips what lies after it); aborted: the measurement was aborted, so what
    // was not reached fails.
    std::vector<ExpectationResult> Results(std::int64_t endNs, bool complete, bool aborted) const;

  private:
    struct FrameCounter {
        std::size_t expectation;
        const scenario::FrameCountExpectation* check;
        std::uint64_t count = 0;
    };
    struct MessageSearch {
        std::size_t expectation;
        const scenario::MessageExpectation* check;
        bool found = false;
        std::int64_t foundNs = -1;  // the first line that matched
    };

    const scenario::Scenario& scenario_;
    std::vector<FrameCounter> frameCounters_;
    std::vector<MessageSearch> messageSearches_;
    std::vector<std::optional<int>> states_;  // by expectation index
    std::optional<std::vector<int>> finalStates_;
};

}  // namespace kavrel::runner
