#include "sim/live/socketcan_frame.h"

#include <cstring>

namespace kavrel::live {

FromKernel FromKernelFrame(const can_frame& frame, std::size_t size) {
    FromKernel result;
    if (size != CAN_MTU) {
        return result;
    }
    if ((frame.can_id & CAN_ERR_FLAG) != 0) {
        result.kind = KernelFrameKind::Error;
        return result;
    }
    if ((frame.can_id & CAN_RTR_FLAG) != 0) {
        result.kind = KernelFrameKind::Remote;
        return result;
    }
    if (frame.len > CAN_MAX_DLEN) {
        return result;
    }
    const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
    const std::uint32_t id = frame.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    const std::optional<sim::CanFrame> made =
        sim::CanFrame::FromParts(id, extended, frame.len, frame.data);
    if (!made) {
        return result;
    }
    result.kind = KernelFrameKind::Data;
    result.frame = *made;
    return result;
}

can_frame ToKernelFrame(const sim::CanFrame& frame) {
    can_frame out;
    std::memset(&out, 0, sizeof out);
    out.can_id =
        frame.extended ? ((frame.id & CAN_EFF_MASK) | CAN_EFF_FLAG) : (frame.id & CAN_SFF_MASK);
    out.len = frame.dlc;
    std::memcpy(out.data, frame.data.data(), frame.dlc);
    return out;
}

}  // namespace kavrel::live
