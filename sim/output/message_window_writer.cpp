#include "sim/output/message_window_writer.h"

#include <algorithm>
#include <string>

#include "sim/output/time_text.h"

namespace kavrel::output {

MessageWindowWriter::MessageWindowWriter(OutputStream out) : out_(std::move(out)) {}

void MessageWindowWriter::Begin(const RunInfo& run) {
    run_ = run;
    nameWidth_ = 0;
    for (const NodeInfo& node : run_.nodes) {
        nameWidth_ = std::max(nameWidth_, node.name.size());
    }
}

void MessageWindowWriter::OnMessageLine(std::int64_t timeNs, int node, std::string_view text,
                                        bool isError) {
    std::string time = FormatSeconds(timeNs, 6);
    std::string line;
    line.reserve(16 + nameWidth_ + text.size());
    if (time.size() < 12) {
        line.append(12 - time.size(), ' ');
    }
    line += time;
    line += isError ? " ! " : "   ";
    std::string_view name;
    if (node >= 0 && static_cast<std::size_t>(node) < run_.nodes.size()) {
        name = run_.nodes[static_cast<std::size_t>(node)].name;
    }
    line += name;
    line.append(nameWidth_ - std::min(nameWidth_, name.size()) + 2, ' ');
    // A message is one line of the file whatever it contains.
    for (char c : text) {
        line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    line.push_back('\n');
    out_.stream() << line;
}

void MessageWindowWriter::Finish(std::int64_t /*endTimeNs*/) {
    out_.Flush();
}

}  // namespace kavrel::output
