// What was done from the panel, kept to be saved as a scenario whose actions reproduce the
// run without --live: the scenario file as it was read at the start, with each script
// call added to its node's actions, each frame to inject and each test-control request to
// test_control, at the simulation times they
// were made, and the end at the time of saving. Database and recording paths become
// absolute, so that the saved file runs from wherever it is put. The scenario's own
// expectations are left out: they spoke of the run without the panel's actions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/can_frame.h"
#include "sim/scenario/scenario.h"

namespace kavrel::panel {

class PanelRecording {
  public:
    // Makes nothing available when file is empty (the run's scenario came from elsewhere).
    // Reads the file's text now: what was run is what is saved, whatever happens to the
    // file later.
    PanelRecording(const scenario::Scenario& scenario, const std::string& file);

    bool CanSave() const { return !text_.empty(); }
    void AddCall(std::int64_t atNs, int node, const scenario::ScriptCall& call);
    void AddFrame(std::int64_t atNs, int bus, const sim::CanFrame& frame);
    void AddTestControl(std::int64_t atNs, const scenario::TestControlRequest& request);

    // The scenario's YAML text. Throws std::runtime_error when the file could not be
    // read at the start.
    std::string Save(std::int64_t endNs) const;

  private:
    struct Call {
        std::int64_t atNs;
        int node;
        scenario::ScriptCall call;
    };
    struct Frame {
        std::int64_t atNs;
        int bus;
        sim::CanFrame frame;
    };
    std::vector<scenario::TestControlRequest> testControl_;  // at set
    const scenario::Scenario& scenario_;
    std::string file_;
    std::string text_;
    std::vector<Call> calls_;
    std::vector<Frame> frames_;
};

}  // namespace kavrel::panel
