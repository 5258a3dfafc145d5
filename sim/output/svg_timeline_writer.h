// An SVG timeline of the run: one lane per node showing its NM state over time as coloured
// bars, a tick above the bar for every NM PDU the node sent, a time axis with labels at
// top and bottom, and a legend. Everything is drawn at Finish, when the end time is known;
// until then the writer keeps the state changes and the PDU times. Ticks closer together
// than a quarter pixel (by RunInfo::plannedEndNs) are kept once, so an hour-long run of
// many nodes stays a small file.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/output/output_stream.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

class SvgTimelineWriter : public TraceListener {
  public:
    explicit SvgTimelineWriter(OutputStream out);

    void Begin(const RunInfo& run) override;
    void OnFrame(const FrameEvent& frame) override;
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    struct Segment {
        std::int64_t startNs;
        int state;
    };
    struct Lane {
        std::vector<Segment> segments;
        std::vector<std::int64_t> ticks;
        std::uint64_t pduCount = 0;
    };

    OutputStream out_;
    RunInfo run_;
    std::vector<Lane> lanes_;
    std::int64_t minTickGapNs_ = 0;
    std::int64_t lastEventNs_ = 0;
};

}  // namespace kavrel::output
