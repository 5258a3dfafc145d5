// A candump log: one line per frame, "(seconds.micro) bus id#data", the identifier as 3
// upper-case hex digits, or 8 for an extended one, the data as upper-case hex:
//     "(0.100000) body 405#0500000000000000"
// The bus name is the interface column; whitespace in it becomes '_'.
#pragma once

#include <string>
#include <vector>

#include "sim/output/output_stream.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

class CandumpWriter : public TraceListener {
  public:
    explicit CandumpWriter(OutputStream out);

    void Begin(const RunInfo& run) override;
    void OnFrame(const FrameEvent& frame) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    OutputStream out_;
    std::vector<std::string> busNames_;
    std::string line_;
};

}  // namespace kavrel::output
