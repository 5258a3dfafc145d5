// The message window as a text file: one line per message with its simulation time, the
// node that wrote it and the text. Lines the host marks as errors carry a '!' marker:
//     "    2.000000 ! Gateway  Error: Cannot find attribute NmAsrNodeIdentifier ..."
#pragma once

#include <cstddef>

#include "sim/output/output_stream.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

class MessageWindowWriter : public TraceListener {
  public:
    explicit MessageWindowWriter(OutputStream out);

    void Begin(const RunInfo& run) override;
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text, bool isError) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    OutputStream out_;
    RunInfo run_;
    std::size_t nameWidth_ = 0;  // node names are padded to the longest one
};

}  // namespace kavrel::output
