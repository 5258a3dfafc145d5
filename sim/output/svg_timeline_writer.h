// An SVG timeline of the run. Per bus: one lane per node with its NM states as coloured
// bars, its NM PDUs as ticks above the bar and marks below it for the script calls,
// callbacks and interaction-layer calls of the node; then a lane for the bus itself with
// its load and the frames sent from outside the simulation. Above the buses, rows for the
// test-control requests and the expectations (pass or fail at their time). Every mark has
// a <title> tooltip; a time axis at top and bottom, and a legend. A thin line joins each
// state change to its cause (another node's PDU or call, a frame from outside, a
// test-control request), with the cause in its tooltip. A thin band under the state bar
// shows the interaction layer's activity (active, idle) with a mark where the network was
// released because it stayed idle for its sleep time. The node's message-window lines are
// marks of their own (error lines in red).
//
// What the writer keeps is binned into one column per pixel of the plot as events arrive
// (see timeline_columns.h): a column with one PDU becomes a tick that tells its time,
// source node, control bit vector and user data; a column with more becomes part of a
// density band, shaded by the number of PDUs. Memory is bounded by the picture, whatever
// the length of the run. Everything is drawn at Finish.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/output/output_stream.h"
#include "sim/output/svg_timeline_drawing.h"
#include "sim/output/timeline_causes.h"
#include "sim/output/timeline_columns.h"
#include "sim/output/timeline_faults.h"
#include "sim/output/timeline_il_activity.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

class SvgTimelineWriter : public TraceListener {
  public:
    explicit SvgTimelineWriter(OutputStream out);

    void Begin(const RunInfo& run) override;
    void OnFrame(const FrameEvent& frame) override;
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override;
    void OnStateChangeEvent(const StateChangeEvent& change) override;
    void OnCallback(std::int64_t timeNs, int node, std::string_view name,
                    std::span<const CallArg> args) override;
    void OnIlCall(std::int64_t timeNs, int node, std::string_view what) override;
    void OnIlActivity(std::int64_t timeNs, int node, bool active) override;
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text, bool isError) override;
    void OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                      std::span<const CallArg> args, std::int64_t result) override;
    void OnTestControl(const TestControlEvent& request) override;
    void OnExpectation(const ExpectationEvent& result) override;
    void OnErrorFrame(const ErrorFrameEvent& frame) override;
    void OnControllerState(const ControllerEvent& change) override;
    void OnFault(const FaultEvent& fault) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    struct Lane {
        StateSegments states;
        FrameCells pdus;
        MarkerCells scriptCalls;
        MarkerCells callbacks;
        MarkerCells ilCalls;
        std::uint64_t pduCount = 0;
        CauseCells causes;
        IlActivityCells ilActivity;
        MarkerCells messageLines;
        MarkerCells errorLines;
    };
    struct BusLane {
        FrameCells outside;
        BusyColumns busy;
        std::uint64_t outsideCount = 0;
    };
    // The column of timeNs, after widening every store when it lies beyond the last.
    std::uint32_t ColumnOf(std::int64_t timeNs);
    Lane* NodeLane(int node);
    void AddCause(const StateChangeEvent& change);

    OutputStream out_;
    RunInfo run_;
    TimeColumns columns_;
    std::vector<Lane> lanes_;
    std::vector<BusLane> busLanes_;
    MarkerCells testControl_;
    std::vector<TimelineExpectation> expectations_;
    TimelineFaults faults_;
    std::int64_t lastEventNs_ = 0;
};

}  // namespace kavrel::output
