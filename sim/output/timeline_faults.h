// The faults layer of the timeline, for a run whose scenario has faults (RunInfo::faults);
// without faults it keeps and draws nothing, so the picture of a fault-free run is as it
// always was.
//
// Per node: its controller's state as a thin band along the lane's bottom (error passive
// and bus-off in colour, error active pale), the error frames it sent or detected first as
// marks above its PDU ticks, and the faults that took effect on it (disconnect, bus-off,
// ...) as a line across the lane. Per bus: the error frames of senders outside the nodes,
// and the babblers' starts and ends. Binned into the timeline's columns like everything
// else (timeline_columns.h), so memory follows the picture, not the run.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/output/timeline_columns.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

class TimelineFaults {
  public:
    void Begin(const RunInfo& run);
    bool Enabled() const { return enabled_; }

    void OnErrorFrame(std::uint32_t column, const ErrorFrameEvent& frame);
    void OnControllerState(std::uint32_t column, const ControllerEvent& change,
                           std::int64_t columnNs);
    void OnFault(std::uint32_t column, const FaultEvent& fault);
    // The columns widened by factor to columnNs each.
    void Widen(std::int64_t factor, std::int64_t columnNs);

    // Where the plot lies, for drawing.
    struct Plot {
        double left = 0;
        double width = 0;
        std::int64_t endNs = 1;
        std::int64_t columnNs = 1;
        double X(std::int64_t timeNs) const;
    };
    // Both draw inside the lane whose top is given (a lane is 34 pixels high).
    void DrawNode(std::ostream& out, const Plot& plot, std::size_t node, double top) const;
    void DrawBus(std::ostream& out, const Plot& plot, std::size_t bus, double top) const;

    struct LegendEntry {
        std::string label;
        std::function<void(std::ostream& out, double x, double y)> swatch;  // 14 x 10 at x, y
    };
    static std::vector<LegendEntry> Legend();

  private:
    struct NodeFaults {
        StateSegments controller;  // 1 error active, 2 error passive, 3 bus-off
        MarkerCells errors;
        MarkerCells faults;
    };
    struct BusFaults {
        MarkerCells errors;
        MarkerCells faults;
    };

    std::string NodeName(int node) const;

    bool enabled_ = false;
    std::vector<std::string> nodeNames_;
    std::vector<std::string> busNames_;
    std::vector<NodeFaults> nodes_;
    std::vector<BusFaults> buses_;
};

}  // namespace kavrel::output
