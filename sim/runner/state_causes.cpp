#include "sim/runner/state_causes.h"

namespace kavrel::runner {

std::string_view TimerOfTransition(int from, int to) {
    if (from == 2 && to == 1) {
        return output::kTimerWaitBusSleep;
    }
    if (from == 5 && (to == 4 || to == 3)) {
        return output::kTimerRepeatMessage;
    }
    if (from == 4 && to == 3) {
        return output::kTimerIlSleep;
    }
    if (to == 2 || (from == 4 && to == 5)) {
        return output::kTimerNmTimeout;
    }
    return output::kTimerOther;
}

int StateCauses::NodeIndex(const sim::SimNode* node) const {
    for (std::size_t n = 0; n < network_.nodes.size(); ++n) {
        if (network_.nodes[n] == node) {
            return static_cast<int>(n);
        }
    }
    return output::kNoNode;
}

bool StateCauses::FromTimer() const {
    const sim::Scheduler::SourceId running = host_.Events().Running();
    if (running == sim::Scheduler::kNoSource) {
        return false;
    }
    for (const auto& timer : host_.Timers()) {
        if (timer->EventSource() == running) {
            return true;
        }
    }
    return false;
}

output::StateCause StateCauses::Of(int from, int to) const {
    using Kind = output::StateCause::Kind;
    using Action = sim::HostAction::Kind;
    output::StateCause cause;
    // The innermost script call, test-control request, IL change or start; callbacks only
    // say whose reply a script call was.
    for (const sim::HostAction* action = host_.Context().CurrentAction(); action != nullptr;
         action = action->outer) {
        switch (action->kind) {
            case Action::Callback:
                continue;
            case Action::ScriptCall:
                cause.kind = Kind::ScriptCall;
                cause.node = NodeIndex(action->node);
                for (const sim::HostAction* outer = action->outer; outer != nullptr;
                     outer = outer->outer) {
                    if (outer->kind == Action::Callback) {
                        cause.callback = outer->name;
                        break;
                    }
                }
                break;
            case Action::TestControl:
                cause.kind = Kind::TestControl;
                break;
            case Action::MeasurementStart:
                cause.kind = Kind::Start;
                break;
            case Action::Il:
                cause.kind = Kind::Il;
                cause.node = NodeIndex(action->node);
                break;
        }
        cause.name = action->name;
        return cause;
    }
    if (const output::FrameEvent* frame = taps_ != nullptr ? taps_->FrameInDelivery() : nullptr) {
        cause.kind = Kind::Frame;
        cause.bus = frame->bus;
        cause.can = frame->can;
        cause.sender = frame->sender;
        cause.origin = frame->origin;
        if (frame->nmPdu && layout_.HasCbv() && layout_.cbvPosition < frame->can.dlc) {
            cause.repeatMessage = frame->can.data[layout_.cbvPosition] & 1;
        }
        return cause;
    }
    if (FromTimer()) {
        cause.kind = Kind::Timer;
        cause.name = TimerOfTransition(from, to);
    }
    return cause;
}

}  // namespace kavrel::runner
