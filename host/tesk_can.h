// Bus interfaces. GetBusInterface yields a TeskBus; a CAN bus is a TeskCan, found by a
// run-time type check, for which TeskBus is polymorphic through its reserved slots. Neither
// declares a virtual destructor: a compiler with two-entry destructors would shift every
// later slot. Buses are never deleted through these interfaces; the host releases them
// with ReleaseBusInterface and destroys them as its own types.
#pragma once

#include "host/tesk_types.h"

class TeskOnCanMessage {
  public:
    // A frame of the bus ended. direction 0: received from another node; 1: this node's
    // own frame after transmission. unusedA and unusedB are host values the module ignores.
    virtual std::int32_t OnCanMessage(std::int64_t timeNs, std::uint32_t unusedA,
                                      std::uint8_t direction, std::uint32_t canId,
                                      std::uint32_t unusedB, std::uint8_t dlc,
                                      const std::uint8_t* data) = 0;

  protected:
    ~TeskOnCanMessage() = default;
};

class TeskBus {
  public:
    virtual std::int32_t ReservedSlot0() { return 0; }
    virtual std::int32_t ReservedSlot1() { return 0; }
    virtual std::int32_t ReservedSlot2() { return 0; }

  protected:
    ~TeskBus() = default;
};

class TeskCan : public TeskBus {
  public:
    // 3: the receiver's sink is not called any more.
    virtual std::int32_t RemoveReceiver(TeskCanReceiver* receiver) = 0;
    // 4: frames of the bus reach sink. The module passes 1, 0, 0xFFFF, 0.
    virtual std::int32_t CreateReceiver(TeskCanReceiver** receiver, TeskOnCanMessage* sink,
                                        std::int32_t a, std::int32_t b, std::int32_t c,
                                        std::int32_t d) = 0;
    virtual std::int32_t ReservedSlot5() { return 0; }
    // 6: queues one frame for transmission; data holds at least dlc bytes (dlc <= 8).
    // The module passes 0xFFFF and 0 as the first and third arguments.
    virtual std::int32_t OutputMessage(std::int32_t channel, std::uint32_t canId,
                                       std::int32_t flags, std::uint8_t dlc,
                                       const std::uint8_t* data) = 0;

  protected:
    ~TeskCan() = default;
};
