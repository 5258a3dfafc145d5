/*
 * Turns the module's CAN calls into operations on the shared bus, supplying this node's member id
 * where the bus needs one and mapping the outcome to status codes.
 */
#include "sim/simhost/can_port.h"

namespace kavrel::sim {

std::int32_t CanPort::RemoveReceiver(TeskCanReceiver* receiver) {
    return bus_.RemoveReceiver(receiver) ? 0 : 1;
}

std::int32_t CanPort::CreateReceiver(TeskCanReceiver** receiver, TeskOnCanMessage* sink,
                                     std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    if (receiver == nullptr || sink == nullptr) {
        return 1;
    }
    *receiver = bus_.AddReceiver(member_, sink);
    return 0;
}

std::int32_t CanPort::OutputMessage(std::int32_t, std::uint32_t canId, std::int32_t,
                                    std::uint8_t dlc, const std::uint8_t* data) {
    // Validation comes before queuing, so a result of 1 leaves the bus untouched.
    const auto frame = CanFrame::Make(canId, dlc, data);
    if (!frame) {
        return 1;
    }
    return bus_.Queue(member_, *frame) ? 0 : 2;
}

}  // namespace kavrel::sim
