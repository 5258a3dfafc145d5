// The tshark/Wireshark preferences that make the AUTOSAR NM dissector decode a bus's NM
// PDUs in trace.pcapng: the identifier and mask of the bus's NM range and the byte
// positions of the source node identifier and the control bit vector.
#pragma once

#include <string>

#include "sim/runner/run_report.h"

namespace kavrel::cli {

struct NmDecodeOptions {
    std::string options;  // "-o autosar-nm.can_id:0x500 -o ..."; empty: nothing to decode
    // Why the options decode more or less than the bus's NM PDUs; empty when they fit.
    std::string note;
};

// The mask covers the smallest aligned block of identifiers that holds the range, so a
// range that is not such a block is named with what else the options decode. Bit 31 marks
// an extended identifier, as the dissector expects; the mask keeps it, so standard and
// extended frames are told apart.
NmDecodeOptions DecodeOptionsFor(const runner::BusSummary& bus, const runner::PduPositions& layout);

}  // namespace kavrel::cli
