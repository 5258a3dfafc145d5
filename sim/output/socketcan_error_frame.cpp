#include "sim/output/socketcan_error_frame.h"

#include <algorithm>
#include <string_view>

namespace kavrel::output {

namespace {

// Classes in the identifier.
constexpr std::uint32_t kClassController = 0x004;
constexpr std::uint32_t kClassProtocol = 0x008;
constexpr std::uint32_t kClassNoAck = 0x020;
constexpr std::uint32_t kClassBusOff = 0x040;
constexpr std::uint32_t kClassBusError = 0x080;
constexpr std::uint32_t kClassRestarted = 0x100;
constexpr std::uint32_t kClassCounters = 0x200;
// Byte 1: controller states.
constexpr std::uint8_t kReceiverPassive = 0x10;
constexpr std::uint8_t kTransmitterPassive = 0x20;
constexpr std::uint8_t kBackToActive = 0x40;
// Byte 2: protocol violation types.
constexpr std::uint8_t kBitError = 0x01;
constexpr std::uint8_t kFormError = 0x02;
constexpr std::uint8_t kStuffError = 0x04;
constexpr std::uint8_t kOnTransmission = 0x80;
// Byte 3: where.
constexpr std::uint8_t kAtCrcSequence = 0x08;
constexpr std::uint8_t kAtCrcDelimiter = 0x18;
constexpr std::uint8_t kAtAckSlot = 0x19;

constexpr std::uint32_t kPassiveLimit = 128;

void PutCounters(SocketCanErrorFrame& out, std::uint32_t tec, std::uint32_t rec) {
    out.id |= kClassCounters;
    out.data[6] = static_cast<std::uint8_t>(std::min<std::uint32_t>(tec, 255));
    out.data[7] = static_cast<std::uint8_t>(std::min<std::uint32_t>(rec, 255));
}

}  // namespace

SocketCanErrorFrame ErrorFrameOf(const ErrorFrameEvent& frame) {
    SocketCanErrorFrame out;
    out.id |= kClassBusError;
    const std::string_view kind = frame.kind;
    if (kind == "ack") {
        out.id |= kClassNoAck;
        out.data[3] = kAtAckSlot;
    } else {
        out.id |= kClassProtocol;
        if (kind == "bit") {
            out.data[2] = kBitError;
            out.data[3] = kAtCrcSequence;
        } else if (kind == "stuff") {
            out.data[2] = kStuffError;
            out.data[3] = kAtCrcSequence;
        } else if (kind == "form") {
            out.data[2] = kFormError;
            out.data[3] = kAtCrcDelimiter;
        } else {  // crc: no type of its own, found at the CRC sequence
            out.data[3] = kAtCrcSequence;
        }
        if (frame.transmitterError) {
            out.data[2] |= kOnTransmission;
        }
    }
    PutCounters(out, frame.senderTec, frame.senderRec);
    return out;
}

SocketCanErrorFrame ErrorFrameOf(const ControllerEvent& change) {
    SocketCanErrorFrame out;
    if (change.to == "bus-off") {
        out.id |= kClassBusOff;
    } else if (change.from == "bus-off") {
        out.id |= kClassRestarted;
    } else {
        out.id |= kClassController;
        if (change.to == "error-passive") {
            out.data[1] = (change.tec >= kPassiveLimit ? kTransmitterPassive : 0) |
                          (change.rec >= kPassiveLimit ? kReceiverPassive : 0);
        } else {
            out.data[1] = kBackToActive;
        }
    }
    PutCounters(out, change.tec, change.rec);
    return out;
}

}  // namespace kavrel::output
