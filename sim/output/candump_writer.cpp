#include "sim/output/candump_writer.h"

#include "sim/output/time_text.h"

namespace kavrel::output {

CandumpWriter::CandumpWriter(OutputStream out) : out_(std::move(out)) {}

void CandumpWriter::Begin(const RunInfo& run) {
    busNames_.clear();
    for (const BusInfo& bus : run.buses) {
        std::string name = bus.name.empty() ? std::string("can") : bus.name;
        for (char& c : name) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
                c = '_';
            }
        }
        busNames_.push_back(std::move(name));
    }
}

void CandumpWriter::OnFrame(const FrameEvent& frame) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // One line buffer for the whole run: no allocation per frame.
    line_.clear();
    line_.push_back('(');
    AppendFormattedSeconds(line_, frame.timeNs, 6);
    line_ += ") ";
    if (frame.bus >= 0 && static_cast<std::size_t>(frame.bus) < busNames_.size()) {
        line_ += busNames_[static_cast<std::size_t>(frame.bus)];
    } else {
        line_ += "can" + std::to_string(frame.bus);
    }
    line_.push_back(' ');
    const int digits = frame.can.extended ? 8 : 3;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        line_.push_back(kHex[(frame.can.id >> shift) & 0x0F]);
    }
    line_.push_back('#');
    for (std::uint8_t i = 0; i < frame.can.dlc && i < 8; ++i) {
        line_.push_back(kHex[frame.can.data[i] >> 4]);
        line_.push_back(kHex[frame.can.data[i] & 0x0F]);
    }
    line_.push_back('\n');
    out_.stream().write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

void CandumpWriter::Finish(std::int64_t /*endTimeNs*/) {
    out_.Flush();
}

}  // namespace kavrel::output
