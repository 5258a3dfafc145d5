#include "sim/replay/socketcan_record.h"

namespace kavrel::replay {

namespace {

constexpr std::uint32_t kExtendedFlag = 0x80000000u;
constexpr std::uint32_t kRemoteFlag = 0x40000000u;
constexpr std::uint32_t kErrorFlag = 0x20000000u;
constexpr std::uint8_t kFdFrameFlag = 0x04;  // CANFD_FDF
constexpr std::uint8_t kXlFrameFlag = 0x80;  // CANXL_XLF
constexpr std::uint32_t kFdFrameSize = 72;   // a SocketCAN CAN FD frame

}  // namespace

std::string DecodeSocketCan(const std::uint8_t* bytes, std::size_t size, std::uint32_t originalSize,
                            LoggedFrame& frame) {
    if (size < 8) {
        return "a SocketCAN record needs 8 header bytes, it has " + std::to_string(size);
    }
    const std::uint32_t raw = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                              (std::uint32_t{bytes[2]} << 8) | bytes[3];
    const std::uint8_t length = bytes[4];
    const std::uint8_t flags = bytes[5];
    if ((flags & kXlFrameFlag) != 0) {
        return "a CAN XL frame: the simulated bus carries classical CAN frames only";
    }
    if ((flags & kFdFrameFlag) != 0 || length > 8 || originalSize == kFdFrameSize) {
        return "a CAN FD frame: the simulated bus carries classical CAN frames only";
    }
    if (size < 8u + length) {
        return "the record holds " + std::to_string(size - 8) + " of its " +
               std::to_string(length) + " data bytes";
    }
    frame.can.extended = (raw & kExtendedFlag) != 0;
    frame.can.id = raw & (frame.can.extended ? 0x1FFFFFFFu : 0x7FFu);
    if (!frame.can.extended && (raw & 0x1FFFF800u) != 0) {
        return "a standard identifier above 0x7FF";
    }
    frame.kind = (raw & kErrorFlag) != 0    ? LoggedFrame::Kind::Error
                 : (raw & kRemoteFlag) != 0 ? LoggedFrame::Kind::Remote
                                            : LoggedFrame::Kind::Data;
    frame.can.dlc = length;
    for (std::uint8_t i = 0; i < length && frame.kind == LoggedFrame::Kind::Data; ++i) {
        frame.can.data[i] = bytes[8 + i];
    }
    return {};
}

}  // namespace kavrel::replay
