#include "sim/runner/expectation_tracker.h"

#include <string>
#include <type_traits>
#include <variant>

#include "sim/core/nm_state_text.h"
#include "sim/core/units.h"

namespace kavrel::runner {

namespace {

constexpr int kBusSleep = 1;

std::string StateText(int state) {
    return state == 0 ? std::string("unknown (Nm_GetState failed)")
                      : std::string(sim::NmStateName(state));
}

std::string FrameCountText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

ExpectationResult Result(const scenario::Expectation& e, Outcome outcome, std::string detail) {
    return ExpectationResult{e.description, e.line, outcome, std::move(detail)};
}

}  // namespace

ExpectationTracker::ExpectationTracker(const scenario::Scenario& scenario)
    : scenario_(scenario), states_(scenario.expectations.size()) {
    for (std::size_t i = 0; i < scenario.expectations.size(); ++i) {
        const auto& check = scenario.expectations[i].check;
        if (const auto* frames = std::get_if<scenario::FrameCountExpectation>(&check)) {
            frameCounters_.push_back(FrameCounter{i, frames});
        } else if (const auto* message = std::get_if<scenario::MessageExpectation>(&check)) {
            messageSearches_.push_back(MessageSearch{i, message});
        }
    }
}

std::vector<StateQuery> ExpectationTracker::StateQueries() const {
    std::vector<StateQuery> queries;
    for (std::size_t i = 0; i < scenario_.expectations.size(); ++i) {
        if (const auto* state =
                std::get_if<scenario::StateExpectation>(&scenario_.expectations[i].check)) {
            queries.push_back(StateQuery{i, state->node, state->at});
        }
    }
    return queries;
}

void ExpectationTracker::OnFrame(std::int64_t timeNs, int bus, std::uint32_t id, bool extended) {
    for (FrameCounter& counter : frameCounters_) {
        const scenario::FrameCountExpectation& c = *counter.check;
        if (c.id == id && c.extended == extended && (!c.bus || *c.bus == bus) && timeNs >= c.from &&
            timeNs <= c.to) {
            counter.count++;
        }
    }
}

void ExpectationTracker::OnMessageLine(std::int64_t timeNs, int node, std::string_view text) {
    for (MessageSearch& search : messageSearches_) {
        if (!search.found && (!search.check->node || *search.check->node == node) &&
            text.find(search.check->text) != std::string_view::npos) {
            search.found = true;
            search.foundNs = timeNs;
        }
    }
}

void ExpectationTracker::RecordState(std::size_t expectation, int state) {
    states_.at(expectation) = state;
}

void ExpectationTracker::RecordFinalStates(const std::vector<int>& states) {
    finalStates_ = states;
}

std::vector<ExpectationResult> ExpectationTracker::Results(std::int64_t endNs, bool complete,
                                                           bool aborted) const {
    // What lies after the end of a shortened run is skipped; after an abort it failed.
    auto notReached = [&](const scenario::Expectation& e) {
        if (aborted) {
            return Result(
                e, Outcome::Failed,
                "not reached: the measurement was aborted at " + sim::FormatDuration(endNs));
        }
        return Result(e, Outcome::Skipped,
                      "after the end of this run (" + sim::FormatDuration(endNs) + ")");
    };
    std::vector<ExpectationResult> results;
    for (std::size_t i = 0; i < scenario_.expectations.size(); ++i) {
        const scenario::Expectation& e = scenario_.expectations[i];
        std::visit(
            [&](const auto& check) {
                using T = std::decay_t<decltype(check)>;
                if constexpr (std::is_same_v<T, scenario::StateExpectation>) {
                    if (!states_[i] || check.at > endNs) {
                        results.push_back(notReached(e));
                    } else {
                        const bool held = *states_[i] == check.state;
                        results.push_back(Result(e, held ? Outcome::Passed : Outcome::Failed,
                                                 "was " + StateText(*states_[i])));
                    }
                } else if constexpr (std::is_same_v<T, scenario::FrameCountExpectation>) {
                    if (check.to > endNs) {
                        results.push_back(notReached(e));
                        return;
                    }
                    std::uint64_t count = 0;
                    for (const FrameCounter& counter : frameCounters_) {
                        if (counter.expectation == i) {
                            count = counter.count;
                        }
                    }
                    const bool held =
                        count >= check.minimum && (!check.maximum || count <= *check.maximum);
                    results.push_back(Result(e, held ? Outcome::Passed : Outcome::Failed,
                                             "counted " + FrameCountText(count)));
                } else if constexpr (std::is_same_v<T, scenario::MessageExpectation>) {
                    bool found = false;
                    for (const MessageSearch& search : messageSearches_) {
                        if (search.expectation == i) {
                            found = search.found;
                        }
                    }
                    const bool held = found == check.present;
                    results.push_back(Result(e, held ? Outcome::Passed : Outcome::Failed,
                                             found ? "a line was written" : "no such line"));
                } else {
                    if (!complete || !finalStates_) {
                        results.push_back(notReached(e));
                        return;
                    }
                    std::string awake;
                    for (std::size_t n = 0; n < finalStates_->size(); ++n) {
                        if ((*finalStates_)[n] != kBusSleep) {
                            awake += (awake.empty() ? "" : ", ") + scenario_.nodes[n].name +
                                     " is " + StateText((*finalStates_)[n]);
                        }
                    }
                    results.push_back(awake.empty() ? Result(e, Outcome::Passed, "all asleep")
                                                    : Result(e, Outcome::Failed, awake));
                }
            },
            e.check);
        ExpectationResult& result = results.back();
        std::visit(
            [&](const auto& check) {
                using T = std::decay_t<decltype(check)>;
                if constexpr (std::is_same_v<T, scenario::StateExpectation>) {
                    result.atNs = result.toNs = check.at;
                } else if constexpr (std::is_same_v<T, scenario::FrameCountExpectation>) {
                    result.atNs = check.from;
                    result.toNs = check.to;
                } else if constexpr (std::is_same_v<T, scenario::MessageExpectation>) {
                    for (const MessageSearch& search : messageSearches_) {
                        if (search.expectation == i) {
                            result.atNs = result.toNs = search.foundNs;
                        }
                    }
                } else {
                    result.atNs = result.toNs = endNs;
                }
            },
            e.check);
    }
    return results;
}

}  // namespace kavrel::runner
