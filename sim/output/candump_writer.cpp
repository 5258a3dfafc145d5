/*
 * Writes each trace event as one text line. Begin stores the start time and the cleaned bus names
 * that later lines need, the event methods reduce frames, error frames and controller changes to
 * an identifier and bytes, and WriteLine does the formatting.
 */
#include "sim/output/candump_writer.h"

#include <algorithm>

#include "sim/output/socketcan_error_frame.h"
#include "sim/output/time_text.h"

namespace kavrel::output {

CandumpWriter::CandumpWriter(OutputStream out) : out_(std::move(out)) {}

void CandumpWriter::Begin(const RunInfo& run) {
    startTimeNs_ = run.startTimeNs;
    busNames_.clear();
    for (const BusInfo& bus : run.buses) {
        std::string name = bus.name.empty() ? std::string("can") : bus.name;
        for (char& c : name) {
            // Blanks separate the columns and '#' separates identifier and data, so either inside
            // a name would break the line for a reader: "body #1" becomes "body__1".
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
                c = '_';
            }
        }
        busNames_.push_back(std::move(name));
    }
}

void CandumpWriter::OnFrame(const FrameEvent& frame) {
    WriteLine(frame.timeNs, frame.bus, frame.can.id, frame.can.extended ? 8 : 3,
              frame.can.data.data(), std::min<std::uint8_t>(frame.can.dlc, 8));
}

void CandumpWriter::OnErrorFrame(const ErrorFrameEvent& frame) {
    const SocketCanErrorFrame error = ErrorFrameOf(frame);
    WriteLine(frame.timeNs, frame.bus, error.id, 8, error.data.data(), 8);
}

void CandumpWriter::OnControllerState(const ControllerEvent& change) {
    const SocketCanErrorFrame error = ErrorFrameOf(change);
    WriteLine(change.timeNs, change.bus, error.id, 8, error.data.data(), 8);
}

void CandumpWriter::WriteLine(std::int64_t timeNs, int bus, std::uint32_t id, int digits,
                              const std::uint8_t* data, std::uint8_t length) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // One line buffer for the whole run: no allocation per frame.
    line_.clear();
    line_.push_back('(');
    // Both times are added as whole nanoseconds before formatting, so no precision is lost in the
    // sum.
    AppendFormattedSeconds(line_, startTimeNs_ + timeNs, 6);
    line_ += ") ";
    // The sign is checked before the cast. A bus without a stored name is written by number, as
    // "can7".
    if (bus >= 0 && static_cast<std::size_t>(bus) < busNames_.size()) {
        line_ += busNames_[static_cast<std::size_t>(bus)];
    } else {
        line_ += "can" + std::to_string(bus);
    }
    line_.push_back(' ');
    // Goes from the highest digit down: with 3 digits the shifts are 8, 4 and 0, and 0x405 gives
    // "405". Leading zeros are kept.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        line_.push_back(kHex[(id >> shift) & 0x0F]);
    }
    line_.push_back('#');
    for (std::uint8_t i = 0; i < length; ++i) {
        line_.push_back(kHex[data[i] >> 4]);
        line_.push_back(kHex[data[i] & 0x0F]);
    }
    line_.push_back('\n');
    out_.stream().write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

// The end time adds no line; finishing only flushes the stream.
void CandumpWriter::Finish(std::int64_t /*endTimeNs*/) {
    out_.Flush();
}

}  // namespace kavrel::output
