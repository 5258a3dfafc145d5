// A node's attachment to its CAN bus, handed to the module by GetBusInterface. Frames sent
// through it carry the node as sender; receivers created through it belong to the node, so
// they see the node's own frames with direction 1.
#pragma once

#include <cstdint>

#include "host/tesk_can.h"
#include "sim/simhost/can_bus.h"

namespace kavrel::sim {

class CanPort final : public TeskCan {
  public:
    // bus must outlive the port.
    CanPort(CanBus& bus, BusMemberId member) : bus_(bus), member_(member) {}

    // 0 when removed; 1 for a handle that is not a receiver of this bus.
    std::int32_t RemoveReceiver(TeskCanReceiver* receiver) override;
    // 0 with *receiver set; 1 when receiver or sink is null. The four values are not used.
    std::int32_t CreateReceiver(TeskCanReceiver** receiver, TeskOnCanMessage* sink, std::int32_t a,
                                std::int32_t b, std::int32_t c, std::int32_t d) override;
    // 0 when queued; 1 for an invalid frame (identifier too wide, dlc above 8, no data);
    // 2 when the node's transmit queue is full (kMaxQueuedPerMember frames waiting).
    std::int32_t OutputMessage(std::int32_t channel, std::uint32_t canId, std::int32_t flags,
                               std::uint8_t dlc, const std::uint8_t* data) override;

    CanBus& Bus() const { return bus_; }
    BusMemberId Member() const { return member_; }

  private:
    CanBus& bus_;
    BusMemberId member_;
};

// What GetBusInterface hands out when a test asks for a bus that is not a CAN bus.
class NonCanBus final : public TeskBus {};

}  // namespace kavrel::sim
