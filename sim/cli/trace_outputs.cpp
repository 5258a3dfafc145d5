#include "sim/cli/trace_outputs.h"

#include <memory>
#include <stdexcept>
#include <system_error>

#include "sim/output/candump_writer.h"
#include "sim/output/json_lines_writer.h"
#include "sim/output/message_window_writer.h"
#include "sim/output/pcap_writer.h"
#include "sim/output/svg_timeline_writer.h"

namespace kavrel::cli {

namespace fs = std::filesystem;

output::OutputStream TraceOutputs::Open(const std::string& name, bool binary) {
    files_.push_back(dir_ / name);
    return output::OutputStream::OpenFile(files_.back(), binary);
}

void TraceOutputs::Begin(const output::RunInfo& run) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec || !fs::is_directory(dir_)) {
        throw std::runtime_error("cannot create the output directory " + dir_.string() +
                                 (ec ? ": " + ec.message() : ": a file of that name exists"));
    }
    fanout_.Add(std::make_unique<output::MessageWindowWriter>(Open("messages.txt", false)));
    fanout_.Add(std::make_unique<output::CandumpWriter>(Open("candump.log", false)));
    if (run.buses.size() == 1) {
        fanout_.Add(std::make_unique<output::PcapWriter>(Open("trace.pcap", true)));
    } else {
        for (std::size_t b = 0; b < run.buses.size(); ++b) {
            fanout_.Add(std::make_unique<output::PcapWriter>(
                Open("trace-" + run.buses[b].name + ".pcap", true), static_cast<int>(b)));
        }
    }
    fanout_.Add(std::make_unique<output::JsonLinesWriter>(Open("events.jsonl", false)));
    fanout_.Add(std::make_unique<output::SvgTimelineWriter>(Open("timeline.svg", false)));
    fanout_.Begin(run);
}

}  // namespace kavrel::cli
