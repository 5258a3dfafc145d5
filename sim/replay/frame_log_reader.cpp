#include "sim/replay/frame_log_reader.h"

#include <optional>

#include "sim/core/input_error.h"
#include "sim/replay/candump_log_reader.h"
#include "sim/replay/pcap_log_reader.h"
#include "sim/replay/pcapng_log_reader.h"
#include "sim/replay/unrecognised_log.h"

namespace kavrel::replay {

std::uint32_t FrameLogReader::InterfaceIndex(std::string_view name) {
    for (std::size_t i = 0; i < interfaces_.size(); ++i) {
        if (interfaces_[i] == name) {
            return static_cast<std::uint32_t>(i);
        }
    }
    interfaces_.emplace_back(name);
    return static_cast<std::uint32_t>(interfaces_.size() - 1);
}

std::unique_ptr<FrameLogReader> OpenFrameLog(std::unique_ptr<ByteSource> source,
                                             std::string displayName) {
    auto stream = std::make_unique<ByteStream>(std::move(source));
    std::uint8_t first[kLogSniffBytes] = {};
    const std::size_t got = stream->Peek(first, sizeof first);
    if (got >= 4 && IsPcapngMagic(first)) {
        return std::make_unique<PcapngLogReader>(std::move(stream), std::move(displayName));
    }
    if (got >= 4 && IsPcapMagic(first)) {
        return std::make_unique<PcapLogReader>(std::move(stream), std::move(displayName));
    }
    if (std::optional<std::string> problem = UnrecognisedBinaryLog(first, got)) {
        throw InputError(displayName, 0, *problem);
    }
    return std::make_unique<CandumpLogReader>(std::move(stream), std::move(displayName));
}

std::unique_ptr<FrameLogReader> OpenFrameLogFile(const std::filesystem::path& path) {
    return OpenFrameLog(FileSource(path), path.string());
}

const char* FormatName(LogFormat format) {
    switch (format) {
        case LogFormat::Candump:
            return "candump log";
        case LogFormat::Pcap:
            return "pcap";
        case LogFormat::Pcapng:
            return "pcapng";
    }
    return "?";
}

}  // namespace kavrel::replay
