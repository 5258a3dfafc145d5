// A pcapng capture of the CAN frames of every bus in one file: one interface per bus,
// named by the bus (if_name), link type LINKTYPE_CAN_SOCKETCAN (227), nanosecond time
// stamps (if_tsresol 9) that count from RunInfo::startTimeNs, so that simulation time 0
// is that wall-clock time. Each packet is a 16-byte SocketCAN frame as in PcapWriter. The
// file carries nothing of the machine or the moment it was written: the same run gives
// the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "sim/output/output_stream.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

class PcapngWriter : public TraceListener {
  public:
    explicit PcapngWriter(OutputStream out);

    void Begin(const RunInfo& run) override;
    void OnFrame(const FrameEvent& frame) override;
    // On a bus a fault names: SocketCAN error frames (socketcan_error_frame.h).
    void OnErrorFrame(const ErrorFrameEvent& frame) override;
    void OnControllerState(const ControllerEvent& change) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    void WritePacket(std::int64_t timeNs, int bus, std::uint32_t id, const std::uint8_t* data,
                     std::uint8_t length);
    OutputStream out_;
    std::int64_t startTimeNs_ = 0;
    std::string block_;
};

}  // namespace kavrel::output
