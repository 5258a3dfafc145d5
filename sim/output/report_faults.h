// The faults of a run for report.html (only a run whose scenario has faults): the
// controller changes of every node, the error frames and the faults that took effect, kept
// up to a budget each and only counted beyond it, written as the "faults" member of the
// page's data for the page's fault layer (report/report_faults.js), with the palette's
// colours for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/output/trace_listener.h"

namespace kavrel::output {

class ReportFaults {
  public:
    explicit ReportFaults(std::size_t budget) : budget_(budget) {}

    void Begin(const RunInfo& run);
    bool Enabled() const { return enabled_; }
    void OnErrorFrame(const ErrorFrameEvent& frame);
    void OnControllerState(const ControllerEvent& change);
    void OnFault(const FaultEvent& fault);

    // {"colours":{...},"controller":[...],"errors":[...],"faults":[...],"dropped":N}, with
    // '<' escaped so that no text can end the page's script block.
    void AppendJson(std::string& out) const;

  private:
    struct Mark {
        std::int64_t timeNs;
        int node;  // -1: on the bus lane
        int bus;
        std::string text;
    };
    struct Change {
        std::int64_t timeNs;
        int node;
        int state;  // 0 error active, 1 error passive, 2 bus-off
        std::uint32_t tec;
        std::uint32_t rec;
    };
    bool Keep(std::size_t kept);
    std::string NodeName(int node) const;

    std::size_t budget_;
    bool enabled_ = false;
    std::vector<std::string> nodeNames_;
    std::vector<Change> changes_;
    std::vector<Mark> errors_;
    std::vector<Mark> faults_;
    std::uint64_t dropped_ = 0;  // beyond the budget
};

}  // namespace kavrel::output
