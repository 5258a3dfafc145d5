/*
 * Collects the run's events into stores per node and per bus and turns them into one picture at
 * the end. Begin sizes the lanes, so it has to come before the events. A handler that bins an
 * event gets its column from ColumnOf, which may first widen all stores together, and then adds to
 * the lane that the node or bus number picks. State changes take a second step that records their
 * cause beside the change. Finish passes pointers to the same stores to DrawTimeline and flushes
 * the stream.
 */
#include "sim/output/svg_timeline_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "sim/core/nm_state_text.h"
#include "sim/output/nm_pdu_fields.h"
#include "sim/output/state_cause_text.h"
#include "sim/output/svg_timeline_drawing.h"
#include "sim/output/time_text.h"

namespace kavrel::output {

namespace {

// Numbers are written in decimal and byte arrays as hex pairs in brackets: a 5 followed by the
// bytes 0x1A and 0x00 becomes "(5, [1A 00])", and no arguments give "()".
std::string ArgsText(std::span<const CallArg> args) {
    std::string text = "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        if (args[i].isBytes) {
            text += "[";
            static constexpr char kDigits[] = "0123456789ABCDEF";
            for (std::size_t k = 0; k < args[i].bytes.size(); ++k) {
                if (k > 0) {
                    text += ' ';
                }
                text += kDigits[args[i].bytes[k] >> 4];
                text += kDigits[args[i].bytes[k] & 0xF];
            }
            text += "]";
        } else {
            text += std::to_string(args[i].number);
        }
    }
    return text + ")";
}

}  // namespace

SvgTimelineWriter::SvgTimelineWriter(OutputStream out) : out_(std::move(out)) {}

// Lanes are created in the order of run_.nodes and run_.buses, so the node and bus numbers of
// later events serve directly as indexes. The run is copied because the handlers and Finish read
// it again later.
void SvgTimelineWriter::Begin(const RunInfo& run) {
    run_ = run;
    columns_.Reset(run_.plannedEndNs);
    faults_.Begin(run_);
    lanes_.assign(run_.nodes.size(), Lane{});
    busLanes_.assign(run_.buses.size(), BusLane{});
}

// Also remembers the latest time seen, which Finish uses as a lower bound for the picture's end. A
// column number holds only until the next widening, so it is asked for afresh for each event.
std::uint32_t SvgTimelineWriter::ColumnOf(std::int64_t timeNs) {
    lastEventNs_ = std::max(lastEventNs_, timeNs);
    const std::int64_t factor = columns_.WideningFor(timeNs);
    if (factor > 1) {
        // columns_ goes first because the states and the faults are given the new column width,
        // not the factor alone. Every store that is binned by column has to be widened in this
        // block: one left out would keep its old column numbers and no longer line up with the
        // others.
        columns_.Widen(factor);
        for (Lane& lane : lanes_) {
            lane.states.Widen(columns_.ColumnNs());
            lane.pdus.Widen(factor);
            lane.scriptCalls.Widen(factor);
            lane.callbacks.Widen(factor);
            lane.ilCalls.Widen(factor);
            lane.causes.Widen(factor);
            lane.ilActivity.Widen(factor);
            lane.messageLines.Widen(factor);
            lane.errorLines.Widen(factor);
        }
        for (BusLane& bus : busLanes_) {
            bus.outside.Widen(factor);
            bus.busy.Widen(factor);
        }
        testControl_.Widen(factor);
        faults_.Widen(factor, columns_.ColumnNs());
    }
    return columns_.Column(timeNs);
}

void SvgTimelineWriter::OnErrorFrame(const ErrorFrameEvent& frame) {
    if (!faults_.Enabled()) {
        return;  // not even the columns move: a run without faults is drawn as it was
    }
    faults_.OnErrorFrame(ColumnOf(frame.flagNs), frame);
}

void SvgTimelineWriter::OnControllerState(const ControllerEvent& change) {
    if (!faults_.Enabled()) {
        return;
    }
    // Has to be a statement of its own: ColumnOf may widen the columns, and C++ does not fix the
    // order in which arguments are evaluated, so ColumnNs() in the same call could still give the
    // old width.
    const std::uint32_t column = ColumnOf(change.timeNs);
    faults_.OnControllerState(column, change, columns_.ColumnNs());
}

void SvgTimelineWriter::OnFault(const FaultEvent& fault) {
    if (!faults_.Enabled()) {
        return;
    }
    faults_.OnFault(ColumnOf(fault.timeNs), fault);
}

// Null for a negative number or one beyond the lanes, so callers test the result first. The
// pointer stays good across a call to ColumnOf, which widens the lanes in place; only Begin
// reassigns the vector.
SvgTimelineWriter::Lane* SvgTimelineWriter::NodeLane(int node) {
    return node >= 0 && static_cast<std::size_t>(node) < lanes_.size()
               ? &lanes_[static_cast<std::size_t>(node)]
               : nullptr;
}

// A frame can be entered twice: as load on its bus and, if it is an NM PDU sent by a node of the
// run, in that node's lane. Frames from outside go to the bus lane whether or not they are NM
// PDUs. A bus number out of range skips only the bus part.
void SvgTimelineWriter::OnFrame(const FrameEvent& frame) {
    const std::uint32_t column = ColumnOf(frame.timeNs);
    const bool onBus = frame.bus >= 0 && static_cast<std::size_t>(frame.bus) < busLanes_.size();
    if (onBus) {
        BusLane& bus = busLanes_[static_cast<std::size_t>(frame.bus)];
        std::int64_t startNs = frame.startNs;
        // A start that is negative or later than the frame's own time is replaced by counting back
        // the nominal frame length from that time. busLanes_ has as many entries as run_.buses, so
        // the range check above covers this index too.
        if (startNs < 0 || startNs > frame.timeNs) {
            const std::uint32_t bitRate = run_.buses[static_cast<std::size_t>(frame.bus)].bitRate;
            startNs = frame.timeNs - NominalFrameNs(frame.can.extended, frame.can.dlc, bitRate);
        }
        bus.busy.Add(columns_, startNs, frame.timeNs);
        if (frame.sender == kNoNode) {
            ++bus.outsideCount;
            bus.outside.Add(column, frame.timeNs, frame.can.id, frame.can.extended, frame.nmPdu,
                            frame.can.dlc, frame.can.data.data());
        }
    }
    Lane* lane = NodeLane(frame.sender);
    if (lane != nullptr && frame.nmPdu) {
        ++lane->pduCount;
        lane->pdus.Add(column, frame.timeNs, frame.can.id, frame.can.extended, true, frame.can.dlc,
                       frame.can.data.data());
    }
}

void SvgTimelineWriter::OnStateChange(std::int64_t timeNs, int node, int from, int to) {
    // Taken before ColumnNs() is read below, which then gives the width after any widening.
    const std::uint32_t column = ColumnOf(timeNs);
    if (Lane* lane = NodeLane(node)) {
        lane->states.Change(column, timeNs, from, to, columns_.ColumnNs());
    }
}

void SvgTimelineWriter::OnStateChangeEvent(const StateChangeEvent& change) {
    // The change is stored before its cause. Both use the same time, so the ColumnOf call in
    // AddCause finds the columns already wide enough and gives the same column again.
    OnStateChange(change.timeNs, change.node, change.from, change.to);
    AddCause(change);
}

void SvgTimelineWriter::AddCause(const StateChangeEvent& change) {
    Lane* lane = NodeLane(change.node);
    if (lane == nullptr || change.cause.kind == StateCause::Kind::Unknown) {
        return;
    }
    const StateCause& cause = change.cause;
    // Starts as OwnLane, which stays when StateCauseLane names no node or the changing node
    // itself. Test control and frames from outside are tested before that lane is considered.
    CauseTarget target;
    const int causeLane = StateCauseLane(cause, change.node);
    if (cause.kind == StateCause::Kind::TestControl) {
        target.kind = CauseTarget::Kind::TestControl;
    } else if (cause.kind == StateCause::Kind::Frame && cause.sender == kNoNode) {
        target = CauseTarget{CauseTarget::Kind::Bus, cause.bus};
    } else if (causeLane != kNoNode && causeLane != change.node) {
        target = CauseTarget{CauseTarget::Kind::Node, causeLane};
    }
    const bool ilSleep = cause.kind == StateCause::Kind::Timer && cause.name == kTimerIlSleep;
    // CauseCells::Add runs the callable, if at all, before it returns, so capturing the event by
    // reference is enough.
    lane->causes.Add(ColumnOf(change.timeNs), change.timeNs, target, ilSleep, [&] {
        return std::string(sim::NmStateName(change.from)) + " to " +
               std::string(sim::NmStateName(change.to)) + ": " +
               StateCauseText(cause, change.node, run_);
    });
}

void SvgTimelineWriter::OnIlActivity(std::int64_t timeNs, int node, bool active) {
    // Called even when the node has no lane: the event still counts towards the latest time and
    // can widen the columns. The handlers below that look up a node do the same.
    const std::uint32_t column = ColumnOf(timeNs);
    if (Lane* lane = NodeLane(node)) {
        lane->ilActivity.Add(column, timeNs, active);
    }
}

// Lines of no node (the test-control service's) have no lane; the test-control row shows
// those requests.
void SvgTimelineWriter::OnMessageLine(std::int64_t timeNs, int node, std::string_view text,
                                      bool isError) {
    const std::uint32_t column = ColumnOf(timeNs);
    // Error lines and plain lines go to separate stores, so the two kinds do not share a cell when
    // they fall into one column.
    if (Lane* lane = NodeLane(node)) {
        (isError ? lane->errorLines : lane->messageLines).Add(column, timeNs, [&] {
            return std::string(isError ? "error line \"" : "message \"") + std::string(text) + "\"";
        });
    }
}

void SvgTimelineWriter::OnCallback(std::int64_t timeNs, int node, std::string_view name,
                                   std::span<const CallArg> args) {
    const std::uint32_t column = ColumnOf(timeNs);
    if (Lane* lane = NodeLane(node)) {
        lane->callbacks.Add(column, timeNs,
                            [&] { return "callback " + std::string(name) + ArgsText(args); });
    }
}

void SvgTimelineWriter::OnIlCall(std::int64_t timeNs, int node, std::string_view what) {
    const std::uint32_t column = ColumnOf(timeNs);
    if (Lane* lane = NodeLane(node)) {
        lane->ilCalls.Add(column, timeNs,
                          [&] { return "interaction layer: " + std::string(what); });
    }
}

void SvgTimelineWriter::OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                                     std::span<const CallArg> args, std::int64_t result) {
    const std::uint32_t column = ColumnOf(timeNs);
    if (Lane* lane = NodeLane(node)) {
        // A call f with the argument 3 and the result 0 reads "script call f(3) = 0".
        lane->scriptCalls.Add(column, timeNs, [&] {
            return "script call " + std::string(name) + ArgsText(args) + " = " +
                   std::to_string(result);
        });
    }
}

void SvgTimelineWriter::OnTestControl(const TestControlEvent& request) {
    const std::uint32_t column = ColumnOf(request.timeNs);
    testControl_.Add(column, request.timeNs, [&] {
        std::string text = "test control " + std::string(request.operation) + "(bus " +
                           std::string(request.bus.value_or("(all)")) + ", node " +
                           std::string(request.node.value_or("(all)"));
        // A negative allow means the request carried none, and the text leaves it out.
        if (request.allow >= 0) {
            text += ", allow " + std::to_string(request.allow);
        }
        text += ")";
        // Tests whether there is a result, not its value, so a result of 0 is still printed as " =
        // 0".
        text += request.result ? " = " + std::to_string(*request.result) : " (no service)";
        return text;
    });
}

// Kept as a list in order of arrival instead of being binned, so an expectation's times neither
// widen the columns nor move the latest event time.
void SvgTimelineWriter::OnExpectation(const ExpectationEvent& result) {
    expectations_.push_back(
        TimelineExpectation{std::string(result.description), std::string(result.outcome),
                            std::string(result.detail), result.line, result.atNs, result.toNs});
}

void SvgTimelineWriter::Finish(std::int64_t endTimeNs) {
    // The picture reaches at least to the last binned event, even if the given end is earlier, and
    // is at least 1 ns long: with endTimeNs 500 and a last event at 800, end is 800.
    const std::int64_t end = std::max<std::int64_t>({endTimeNs, lastEventNs_, 1});
    // Holds pointers into this object's members, not copies, so the stores must not change until
    // DrawTimeline has returned.
    TimelinePicture picture;
    picture.run = &run_;
    picture.endNs = end;
    picture.columnNs = columns_.ColumnNs();
    for (const Lane& lane : lanes_) {
        // The first six members are filled by position, so their order here must follow
        // TimelinePicture::Node; the others are set by name below.
        picture.nodes.push_back(TimelinePicture::Node{&lane.states, &lane.pdus, &lane.scriptCalls,
                                                      &lane.callbacks, &lane.ilCalls,
                                                      lane.pduCount});
        picture.nodes.back().causes = &lane.causes;
        picture.nodes.back().ilActivity = &lane.ilActivity;
        picture.nodes.back().messageLines = &lane.messageLines;
        picture.nodes.back().errorLines = &lane.errorLines;
    }
    for (const BusLane& bus : busLanes_) {
        picture.buses.push_back(TimelinePicture::Bus{&bus.outside, &bus.busy, bus.outsideCount});
    }
    picture.testControl = &testControl_;
    picture.expectations = &expectations_;
    picture.faults = &faults_;
    DrawTimeline(picture, out_.stream());
    out_.Flush();
}

}  // namespace kavrel::output
