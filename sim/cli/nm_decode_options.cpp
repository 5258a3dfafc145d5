#include "sim/cli/nm_decode_options.h"

#include <cstdint>
#include <cstdio>

namespace kavrel::cli {

namespace {

std::string Hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", value);
    return buffer;
}

// "0x510", or "0x510 to 0x513".
std::string Span(std::uint32_t first, std::uint32_t last) {
    return first == last ? Hex(first) : Hex(first) + " to " + Hex(last);
}

// The dissector reads the two fields from byte 0 or byte 1 only.
std::string Position(int position, int length, const char* what, std::string& note) {
    if (position >= length) {
        return "'Turned off'";
    }
    if (position > 1) {
        note += std::string(note.empty() ? "" : "; ") + "the " + what + " at byte " +
                std::to_string(position) + " is beyond what the dissector reads (byte 0 or 1)";
        return "'Turned off'";
    }
    return std::to_string(position);
}

}  // namespace

NmDecodeOptions DecodeOptionsFor(const runner::BusSummary& bus,
                                 const runner::PduPositions& layout) {
    NmDecodeOptions result;
    if (bus.nmCount == 0) {
        return result;
    }
    const std::uint32_t first = bus.nmBase;
    const std::uint32_t last = bus.nmBase + bus.nmCount - 1;
    // The lowest bits in which first and last differ are left free by the mask.
    std::uint32_t free = 0;
    while ((first & ~free) != (last & ~free)) {
        free = (free << 1) | 1u;
    }
    const std::uint32_t flag = bus.nmExtended ? 0x80000000u : 0;
    const std::uint32_t id = (first & ~free) | flag;
    const std::uint32_t mask = 0xFFFFFFFFu & ~free;
    const std::uint32_t coveredFirst = first & ~free;
    const std::uint32_t coveredLast = first | free;
    // Only the identifiers of the block outside the range: below its first, above its last.
    std::string outside;
    if (coveredFirst != first) {
        outside = Span(coveredFirst, first - 1);
    }
    if (coveredLast != last) {
        outside += (outside.empty() ? "" : " and ") + Span(last + 1, coveredLast);
    }
    if (!outside.empty()) {
        result.note = "the mask also decodes " + outside + " outside the " +
                      (bus.nmExtended ? "29-bit " : "") + "NM range " + Span(first, last);
    }
    std::string note;
    const std::string cbv = Position(layout.cbv, layout.length, "control bit vector", note);
    const std::string sni = Position(layout.nodeId, layout.length, "node identifier", note);
    if (!note.empty()) {
        result.note += (result.note.empty() ? "" : "; ") + note;
    }
    result.options = "-o autosar-nm.can_id:" + Hex(id) + " -o autosar-nm.can_id_mask:" + Hex(mask) +
                     " -o autosar-nm.cbv_position:" + cbv + " -o autosar-nm.sni_position:" + sni;
    return result;
}

}  // namespace kavrel::cli
