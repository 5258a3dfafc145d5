/*
 * Passes each event on to its listeners, one after another and in the order they were added. A
 * single list of plain pointers drives the forwarding, while a second list holds the listeners
 * that the fanout owns and keeps them alive. Calls are direct, with no queue or copy, so views and
 * spans in an event need to stay valid only until the call returns. Finish is the one step that
 * goes on to the remaining listeners after an exception.
 */
#include "sim/output/trace_fanout.h"

#include <exception>

namespace kavrel::output {

void TraceFanout::Add(std::unique_ptr<TraceListener> listener) {
    // The pointer has to be taken before the move below, which leaves listener null.
    listeners_.push_back(listener.get());
    owned_.push_back(std::move(listener));
}

void TraceFanout::AddBorrowed(TraceListener& listener) {
    listeners_.push_back(&listener);
}

void TraceFanout::Clear() {
    // The plain pointers go first, so none of them is left pointing at an owned listener while
    // those are destroyed.
    listeners_.clear();
    owned_.clear();
}

void TraceFanout::Begin(const RunInfo& run) {
    for (TraceListener* listener : listeners_) {
        listener->Begin(run);
    }
}

void TraceFanout::OnFrame(const FrameEvent& frame) {
    for (TraceListener* listener : listeners_) {
        listener->OnFrame(frame);
    }
}

void TraceFanout::OnStateChange(std::int64_t timeNs, int node, int from, int to) {
    // The cause keeps its default kind, Unknown. Sending the change on as an event reaches both
    // sorts of listener, because the base class turns it back into a plain OnStateChange for those
    // that do not override the event form.
    StateChangeEvent change;
    change.timeNs = timeNs;
    change.node = node;
    change.from = from;
    change.to = to;
    OnStateChangeEvent(change);
}

void TraceFanout::OnStateChangeEvent(const StateChangeEvent& change) {
    for (TraceListener* listener : listeners_) {
        listener->OnStateChangeEvent(change);
    }
}

void TraceFanout::OnMessageLine(std::int64_t timeNs, int node, std::string_view text,
                                bool isError) {
    for (TraceListener* listener : listeners_) {
        listener->OnMessageLine(timeNs, node, text, isError);
    }
}

void TraceFanout::OnCallback(std::int64_t timeNs, int node, std::string_view name,
                             std::span<const CallArg> args) {
    for (TraceListener* listener : listeners_) {
        listener->OnCallback(timeNs, node, name, args);
    }
}

void TraceFanout::OnIlActivity(std::int64_t timeNs, int node, bool active) {
    for (TraceListener* listener : listeners_) {
        listener->OnIlActivity(timeNs, node, active);
    }
}

void TraceFanout::OnIlCall(std::int64_t timeNs, int node, std::string_view what) {
    for (TraceListener* listener : listeners_) {
        listener->OnIlCall(timeNs, node, what);
    }
}

void TraceFanout::OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                               std::span<const CallArg> args, std::int64_t result) {
    for (TraceListener* listener : listeners_) {
        listener->OnScriptCall(timeNs, node, name, args, result);
    }
}

void TraceFanout::OnTestControl(const TestControlEvent& request) {
    for (TraceListener* listener : listeners_) {
        listener->OnTestControl(request);
    }
}

void TraceFanout::OnErrorFrame(const ErrorFrameEvent& frame) {
    for (TraceListener* listener : listeners_) {
        listener->OnErrorFrame(frame);
    }
}

void TraceFanout::OnControllerState(const ControllerEvent& change) {
    for (TraceListener* listener : listeners_) {
        listener->OnControllerState(change);
    }
}

void TraceFanout::OnFault(const FaultEvent& fault) {
    for (TraceListener* listener : listeners_) {
        listener->OnFault(fault);
    }
}

void TraceFanout::OnProblem(std::string_view text) {
    for (TraceListener* listener : listeners_) {
        listener->OnProblem(text);
    }
}

void TraceFanout::OnExpectation(const ExpectationEvent& result) {
    for (TraceListener* listener : listeners_) {
        listener->OnExpectation(result);
    }
}

void TraceFanout::Finish(std::int64_t endTimeNs) {
    std::exception_ptr first;
    for (TraceListener* listener : listeners_) {
        // Caught per listener, so that one failed write does not keep the others from completing
        // their output.
        try {
            listener->Finish(endTimeNs);
        } catch (...) {
            // Later failures are dropped; the caller sees only the earliest, in the order of
            // adding.
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    // Rethrown only after the loop, with its original type, once every listener has had its Finish
    // call.
    if (first) {
        std::rethrow_exception(first);
    }
}

}  // namespace kavrel::output
