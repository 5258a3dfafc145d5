#include "sim/replay/pcap_log_reader.h"

#include <algorithm>

#include "sim/core/input_error.h"
#include "sim/replay/socketcan_record.h"

namespace kavrel::replay {

namespace {

constexpr std::uint32_t kMicrosecondMagic = 0xA1B2C3D4u;
constexpr std::uint32_t kNanosecondMagic = 0xA1B23C4Du;
// Larger than any SocketCAN frame with room to spare, smaller than what would be absurd.
constexpr std::uint32_t kMaxRecordSize = 262144;

std::uint32_t Little32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
           (std::uint32_t{b[3]} << 24);
}
std::uint32_t Big32(const std::uint8_t* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

}  // namespace

bool IsPcapMagic(const std::uint8_t* first4) {
    const std::uint32_t little = Little32(first4);
    const std::uint32_t big = Big32(first4);
    return little == kMicrosecondMagic || little == kNanosecondMagic || big == kMicrosecondMagic ||
           big == kNanosecondMagic;
}

PcapLogReader::PcapLogReader(std::unique_ptr<ByteStream> stream, std::string displayName)
    : FrameLogReader(std::move(displayName)), stream_(std::move(stream)) {
    std::uint8_t header[24] = {};
    if (stream_->Read(header, sizeof header) != sizeof header) {
        Fail("the pcap file header is cut short");
    }
    const std::uint32_t little = Little32(header);
    bigEndian_ = little != kMicrosecondMagic && little != kNanosecondMagic;
    nanoseconds_ = Get32(header) == kNanosecondMagic;
    const std::uint32_t linkType = Get32(header + 20) & 0xFFFFu;
    if (linkType != kLinkTypeSocketCan) {
        Fail("link type " + std::to_string(linkType) + " is not SocketCAN (227)");
    }
    InterfaceIndex("0");
}

void PcapLogReader::Fail(const std::string& message) const {
    const std::string where = record_ == 0 ? std::string()
                                           : "record " + std::to_string(record_) + " (byte " +
                                                 std::to_string(recordOffset_) + "): ";
    throw InputError(displayName_, 0, where + message);
}

std::uint32_t PcapLogReader::Get32(const std::uint8_t* bytes) const {
    return bigEndian_ ? Big32(bytes) : Little32(bytes);
}

bool PcapLogReader::Next(LoggedFrame& frame) {
    std::uint8_t header[16];
    recordOffset_ = stream_->Offset();
    const std::size_t got = stream_->Read(header, sizeof header);
    if (got == 0) {
        return false;
    }
    ++record_;
    if (got != sizeof header) {
        Fail("the record header is cut short");
    }
    const std::uint32_t seconds = Get32(header);
    const std::uint32_t fraction = Get32(header + 4);
    const std::uint32_t captured = Get32(header + 8);
    const std::uint32_t original = Get32(header + 12);
    if (fraction >= (nanoseconds_ ? 1'000'000'000u : 1'000'000u)) {
        Fail("the time's fraction " + std::to_string(fraction) + " is not below one second");
    }
    if (captured > kMaxRecordSize) {
        Fail("a record of " + std::to_string(captured) + " bytes (at most " +
             std::to_string(kMaxRecordSize) + ")");
    }
    std::uint8_t bytes[kSocketCanClassicSize] = {};
    const std::size_t keep = std::min<std::size_t>(captured, sizeof bytes);
    if (stream_->Read(bytes, keep) != keep || stream_->Skip(captured - keep) != captured - keep) {
        Fail("the record is cut short");
    }
    frame = LoggedFrame{};
    frame.position = record_;
    frame.timeNs = std::int64_t{seconds} * 1'000'000'000 +
                   (nanoseconds_ ? std::int64_t{fraction} : std::int64_t{fraction} * 1000);
    if (const std::string problem = DecodeSocketCan(bytes, keep, original, frame);
        !problem.empty()) {
        Fail(problem);
    }
    return true;
}

}  // namespace kavrel::replay
