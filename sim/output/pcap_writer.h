// A pcap capture of the CAN frames with link type LINKTYPE_CAN_SOCKETCAN (227), with
// nanosecond time stamps: wall-clock time, the run's start time plus simulation time (the
// seconds field is 32 bits wide, so a time after 2106 is written as its last second). Each record
// is a 16-byte SocketCAN frame: identifier in network byte order with the extended-frame flag (bit
// 31) for 29-bit identifiers, the length, three zero bytes and 8 data bytes, zero-padded. The link
// type has no interface field: a writer takes the frames of every bus, or of one bus when given its
// index, so that a run with several buses can write one file per bus.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/output/output_stream.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

inline constexpr std::uint32_t kLinkTypeCanSocketCan = 227;
inline constexpr std::uint32_t kPcapNanosecondMagic = 0xA1B23C4D;

class PcapWriter : public TraceListener {
  public:
    // Writes the file header at once, so a run without frames still leaves a valid file.
    // onlyBus: index of the bus whose frames are written; empty for every bus.
    explicit PcapWriter(OutputStream out, std::optional<int> onlyBus = std::nullopt);

    void Begin(const RunInfo& run) override;
    void OnFrame(const FrameEvent& frame) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    OutputStream out_;
    std::optional<int> onlyBus_;
    std::int64_t startTimeNs_ = kDefaultStartTimeNs;
};

}  // namespace kavrel::output
