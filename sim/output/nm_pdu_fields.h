// The fields of an NM PDU by the run's layout: source node identifier, control bit vector
// and user data, each absent when the layout has no such byte or the frame is too short.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sim/output/trace_listener.h"

namespace kavrel::output {

struct NmPduFields {
    std::optional<std::uint8_t> nodeId;
    std::optional<std::uint8_t> cbv;
    std::span<const std::uint8_t> userData;

    // Bit 0 of the control bit vector: Repeat Message Request.
    bool RepeatMessageRequest() const { return cbv && (*cbv & 0x01) != 0; }
};

NmPduFields DecodeNmPdu(const PduLayout& layout, const std::uint8_t* data, std::uint8_t dlc);

}  // namespace kavrel::output
