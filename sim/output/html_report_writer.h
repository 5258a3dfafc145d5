// report.html: one self-contained page (its script, style and data inside, nothing
// fetched) that shows a run interactively: a lane per node with its NM states and NM
// PDUs, a bus-load lane per bus, markers for outside frames, script calls, callbacks,
// interaction-layer calls, test-control requests, error lines and the other message-window
// lines, the expectations with their outcomes, the run's problems (when it had any), and a
// frame table. The page's script and style are files of
// sim/output/report/, built into the program.
//
// Memory is bounded whatever the run's length (budgets in HtmlReportLimits):
//   - state changes (with their causes), the interaction layers' activity changes, the
//     expectations and the problems are kept whole (they are few);
//   - NM PDUs per node and bus load per bus are binned as they arrive (BinnedSeries): a
//     fixed budget of buckets for the run, shared by the lanes, each with its count (and busy time
//     for the load) and the first PDU's bytes, so a short run keeps every PDU and a long one a
//     representative per bucket; the page builds its coarser zoom levels from these buckets;
//   - markers are kept in full up to a budget per kind, and counted in bins beyond it;
//   - the frame table holds the first and the last frames of the run, up to a budget each.
// The data are written as JSON inside the page, straight as text, without a JSON object
// per event; the same run gives the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/output/binned_series.h"
#include "sim/output/output_stream.h"
#include "sim/output/report_faults.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

struct HtmlReportLimits {
    // Buckets for the NM PDUs of every node and the load of every bus together, shared
    // equally, at least minBucketsPerLane each (so a bus of 512 nodes stays small too).
    std::size_t bucketsPerRun = 262144;
    std::size_t minBucketsPerLane = 1024;
    std::size_t markersPerKind = 20000;  // kept in full; later ones only counted
    std::size_t firstFrames = 25000;     // the frame table: the run's first frames ...
    std::size_t lastFrames = 25000;      // ... and its last ones
};

class HtmlReportWriter : public TraceListener {
  public:
    explicit HtmlReportWriter(OutputStream out, HtmlReportLimits limits = {});

    void Begin(const RunInfo& run) override;
    void OnFrame(const FrameEvent& frame) override;
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override;
    void OnStateChangeEvent(const StateChangeEvent& change) override;
    void OnIlActivity(std::int64_t timeNs, int node, bool active) override;
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text, bool isError) override;
    void OnCallback(std::int64_t timeNs, int node, std::string_view name,
                    std::span<const CallArg> args) override;
    void OnIlCall(std::int64_t timeNs, int node, std::string_view what) override;
    void OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                      std::span<const CallArg> args, std::int64_t result) override;
    void OnTestControl(const TestControlEvent& request) override;
    // Only a run with problems has them in its data and adds report_problems.js.
    void OnProblem(std::string_view text) override;
    void OnExpectation(const ExpectationEvent& result) override;
    // Only in a run with faults (ReportFaults, report_faults.js).
    void OnErrorFrame(const ErrorFrameEvent& frame) override;
    void OnControllerState(const ControllerEvent& change) override;
    void OnFault(const FaultEvent& fault) override;
    void Finish(std::int64_t endTimeNs) override;

    // The kinds of markers, in the order the page lists them.
    enum MarkerKind {
        kOutsideFrame,
        kScriptCall,
        kCallback,
        kIlCall,
        kTestControl,
        kErrorLine,
        kMessageLine,  // the other lines of the message window
        kMarkerKinds
    };

  private:
    struct StateChange {
        std::int64_t timeNs;
        int node;
        int from;
        int to;
    };
    // The cause of states_[state]: where it is drawn (a node's lane; -1 the node's own;
    // -2 - bus for a bus's lane) and its text.
    struct Cause {
        std::size_t state;
        int target;
        std::string text;
    };
    struct Marker {
        std::int64_t timeNs;
        int lane;  // a node, or a bus for outside frames; -1 for every bus
        std::string text;
    };
    struct MarkerList {
        std::vector<Marker> kept;
        BinnedSeries later;  // those beyond the budget, counted
        explicit MarkerList(std::size_t buckets) : later(buckets) {}
    };
    struct KeptFrame {
        std::int64_t timeNs;
        std::uint32_t id;
        int sender;
        std::uint16_t bus;
        std::uint8_t dlc;
        std::uint8_t flags;  // 1 extended, 2 NM PDU
        std::array<std::uint8_t, 8> data;
    };
    struct Expectation {
        std::string description;
        int line;
        std::string outcome;
        std::string detail;
        std::int64_t atNs;
        std::int64_t toNs;
    };

    void AddMarker(MarkerKind kind, std::int64_t timeNs, int lane, std::string text);
    void WriteData(std::string& out, std::int64_t endTimeNs) const;
    void WriteCauses(std::string& out) const;

    OutputStream out_;
    HtmlReportLimits limits_;
    ReportFaults faults_{limits_.markersPerKind};
    RunInfo run_;
    std::vector<StateChange> states_;
    std::vector<Cause> causes_;  // of the state changes whose cause is known
    struct IlActivity {
        std::int64_t timeNs;
        int node;
        bool active;
    };
    std::vector<IlActivity> ilActivity_;  // kept whole: it changes as rarely as states do
    std::vector<BinnedSeries> pdus_;      // per node
    std::vector<BinnedSeries> load_;      // per bus: busy nanoseconds
    std::vector<MarkerList> markers_;
    std::vector<KeptFrame> firstFrames_;
    std::deque<KeptFrame> lastFrames_;
    std::uint64_t frameCount_ = 0;
    std::vector<Expectation> expectations_;
    std::vector<std::string> problems_;
    std::int64_t lastEventNs_ = 0;
};

}  // namespace kavrel::output
