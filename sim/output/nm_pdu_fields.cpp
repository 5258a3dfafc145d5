#include "sim/output/nm_pdu_fields.h"

#include <algorithm>

namespace kavrel::output {

NmPduFields DecodeNmPdu(const PduLayout& layout, const std::uint8_t* data, std::uint8_t dlc) {
    NmPduFields fields;
    const std::size_t size = std::min<std::size_t>(dlc, 8);
    // A byte the layout has is read only when the frame carries it.
    if (layout.HasNodeId() && layout.nidPosition < size) {
        fields.nodeId = data[layout.nidPosition];
    }
    if (layout.HasCbv() && layout.cbvPosition < size) {
        fields.cbv = data[layout.cbvPosition];
    }
    const std::size_t end = std::min<std::size_t>(size, layout.length);
    if (layout.userDataStart < end) {
        fields.userData = {data + layout.userDataStart, end - layout.userDataStart};
    }
    return fields;
}

}  // namespace kavrel::output
