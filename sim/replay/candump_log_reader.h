// candump log lines, as kavrel-sim and can-utils' candump -l write them:
//   (1436509052.249713) can0 123#DEADBEEF
//   (0.001310) body 18DAF110#0102 R
// The time in seconds with up to nine decimals, the interface, the identifier (3 hex digits:
// 11 bits, 8: 29 bits, with bit 29 an error frame), '#', the data as hex byte pairs
// (optionally separated by '.'), or R for a remote frame, and an optional direction (R or
// T). CAN FD lines ("##") are an error: the simulated bus carries classical frames.
#pragma once

#include <memory>
#include <string>

#include "sim/replay/frame_log_reader.h"

namespace kavrel::replay {

class CandumpLogReader final : public FrameLogReader {
  public:
    CandumpLogReader(std::unique_ptr<ByteStream> stream, std::string displayName);

    bool Next(LoggedFrame& frame) override;
    LogFormat Format() const override { return LogFormat::Candump; }

  private:
    [[noreturn]] void Fail(const std::string& message) const;
    void Parse(std::string_view line, LoggedFrame& frame);

    std::unique_ptr<ByteStream> stream_;
    std::string line_;
    std::int64_t lineNumber_ = 0;
};

}  // namespace kavrel::replay
