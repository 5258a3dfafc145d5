// A JSON-lines event log: one JSON object per line and event, each with "t" (seconds, a
// number), "ns" (the exact simulation time in nanoseconds) and "type":
//   run      the buses and nodes of the run (first line, "t" 0)
//   frame    bus, id, extended, dlc, data (hex), sender (null from outside), nm
//   state    node, bus, from, to (names) and fromCode, toCode (numbers)
//   message  node (null when no node), text, error
//   callback node, name, args
//   il       node, call
//   script   node, name, args, result
//   end      the end of the run
// Numeric arguments are numbers, byte-array arguments hex strings.
#pragma once

#include <span>
#include <string>

#include "sim/output/output_stream.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

class JsonLinesWriter : public TraceListener {
  public:
    explicit JsonLinesWriter(OutputStream out);

    void Begin(const RunInfo& run) override;
    void OnFrame(const FrameEvent& frame) override;
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override;
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text, bool isError) override;
    void OnCallback(std::int64_t timeNs, int node, std::string_view name,
                    std::span<const CallArg> args) override;
    void OnIlCall(std::int64_t timeNs, int node, std::string_view what) override;
    void OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                      std::span<const CallArg> args, std::int64_t result) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    OutputStream out_;
    RunInfo run_;
};

}  // namespace kavrel::output
