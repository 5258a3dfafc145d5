// A candump log: one line per frame, "(seconds.micro) bus id#data", the time as wall-clock
// seconds since 1970 (the run's start time plus simulation time, as candump itself writes
// them), the identifier as 3 upper-case hex digits, or 8 for an extended one, the data as
// upper-case hex:
//     "(1704067200.100000) body 405#0500000000000000"
// The bus name is the interface column; whitespace in it becomes '_'. On a bus a fault
// names, error frames and controller state changes are SocketCAN error frames: the
// identifier with the error flag as 8 digits and 8 data bytes,
//     "(1704067201.000450) body 20000288#0000840800000800"
// (a stuff error seen by the transmitter, whose TEC is 8 now).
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
    void OnErrorFrame(const ErrorFrameEvent& frame) override;
    void OnControllerState(const ControllerEvent& change) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    void WriteLine(std::int64_t timeNs, int bus, std::uint32_t id, int digits,
                   const std::uint8_t* data, std::uint8_t length);

    OutputStream out_;
    std::vector<std::string> busNames_;
    std::string line_;
    std::int64_t startTimeNs_ = kDefaultStartTimeNs;
};

}  // namespace kavrel::output
