#include "sim/output/candump_writer.h"

#include <cstdio>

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
    std::string line = "(" + FormatSeconds(frame.timeNs, 6) + ") ";
    if (frame.bus >= 0 && static_cast<std::size_t>(frame.bus) < busNames_.size()) {
        line += busNames_[static_cast<std::size_t>(frame.bus)];
    } else {
        line += "can" + std::to_string(frame.bus);
    }
    char id[16];
    std::snprintf(id, sizeof id, frame.extended ? " %08X#" : " %03X#",
                  static_cast<unsigned>(frame.id));
    line += id;
    for (std::uint8_t i = 0; i < frame.dlc && i < 8; ++i) {
        line.push_back(kHex[frame.data[i] >> 4]);
        line.push_back(kHex[frame.data[i] & 0x0F]);
    }
    line.push_back('\n');
    out_.stream() << line;
}

void CandumpWriter::Finish(std::int64_t /*endTimeNs*/) {
    out_.Flush();
}

}  // namespace kavrel::output
