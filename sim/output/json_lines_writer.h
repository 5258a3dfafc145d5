// A JSON-lines event log: one JSON object per line and event, each with "t" (seconds, a
// number), "ns" (the exact simulation time in nanoseconds) and "type". The record types
// and their fields are given by docs/schema/events.schema.json (kEventLogVersion):
//   run          the first line: format, version, title, start time, buses with their NM
//                identifier ranges, nodes, the NM PDU layout
//   frame        bus, id, extended, dlc, data (hex), sender (null from outside), nm, and
//                for an NM PDU the decoded fields (nmPdu)
//   state        node, bus, from, to (names) and fromCode, toCode (numbers)
//   message      node (null when no node), text, error
//   callback     node, name, args
//   il           node, call
//   script       node, name, args, result
//   testControl  operation, bus, node (null: all), allow, result (null: no service)
//   errorFrame   bus, id, extended, sender, origin, kind, transmitterError, detector,
//                startNs, flagNs, flagBits, tec, rec (version 2: a run with faults)
//   controller   bus, node, origin, from, to (error states), tec, rec (version 2)
//   fault        bus, node, what, line (version 2)
//   expectation  description, line, outcome, detail, atNs, toNs (after the run)
//   end          the end of the run
// Numeric arguments are numbers, byte-array arguments hex strings. The text is written
// directly, without a JSON object per event: the log keeps up with the simulation.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "sim/output/output_stream.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

// A run with faults writes version 2 (the records errorFrame, controller and fault); a run
// without writes version 1, whose records version 2 keeps unchanged, so its log is the
// same as before the faults.
inline constexpr int kEventLogVersion = 2;
inline constexpr int kEventLogVersionWithoutFaults = 1;
inline constexpr int EventLogVersion(bool faults) {
    return faults ? kEventLogVersion : kEventLogVersionWithoutFaults;
}

// The ",\"cause\":{...}" member of a state record, as the event log writes it; nothing
// for an unknown cause (the record then reads as it did before causes were known).
void AppendStateCauseJson(std::string& out, const StateCause& cause, const RunInfo& run);

class JsonLinesWriter : public TraceListener {
  public:
    explicit JsonLinesWriter(OutputStream out);

    void Begin(const RunInfo& run) override;
    void OnFrame(const FrameEvent& frame) override;
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override;
    void OnStateChangeEvent(const StateChangeEvent& change) override;
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text, bool isError) override;
    void OnCallback(std::int64_t timeNs, int node, std::string_view name,
                    std::span<const CallArg> args) override;
    void OnIlCall(std::int64_t timeNs, int node, std::string_view what) override;
    void OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                      std::span<const CallArg> args, std::int64_t result) override;
    void OnTestControl(const TestControlEvent& request) override;
    void OnErrorFrame(const ErrorFrameEvent& frame) override;
    void OnControllerState(const ControllerEvent& change) override;
    void OnFault(const FaultEvent& fault) override;
    void OnExpectation(const ExpectationEvent& result) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    void Start(std::int64_t timeNs, const char* type);
    void End();
    void AppendArgs(std::span<const CallArg> args);
    const std::string& Node(int node) const;
    const std::string& Bus(int bus) const;

    OutputStream out_;
    RunInfo run_;
    PduLayout layout_;
    // Names as JSON literals, worked out once; "null" for none.
    std::vector<std::string> nodeNames_;
    std::vector<std::string> nodeBuses_;
    std::vector<std::string> busNames_;
    std::string null_ = "null";
    std::string line_;
    std::int64_t lastNs_ = 0;
};

}  // namespace kavrel::output
