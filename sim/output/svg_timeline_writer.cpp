#include "sim/output/svg_timeline_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "sim/output/nm_state_text.h"
#include "sim/output/time_text.h"

namespace kavrel::output {

namespace {

constexpr double kWidth = 1200;
constexpr double kLabelWidth = 180;  // node names, right-aligned before the plot
constexpr double kRightWidth = 80;   // PDU count per lane
constexpr double kPlotX = kLabelWidth;
constexpr double kPlotWidth = kWidth - kLabelWidth - kRightWidth;
constexpr double kTop = 60;  // title and top axis labels
constexpr double kLaneHeight = 22;
constexpr double kBarOffset = 9;  // bar within the lane, below the ticks
constexpr double kBarHeight = 10;
constexpr double kTickTop = 2;
constexpr double kTickBottom = 8;
constexpr double kBottom = 70;  // bottom axis labels and legend

constexpr std::array<const char*, 6> kStateColours = {
    "#eeeeee",  // unknown
    "#cfd8dc",  // bus-sleep
    "#ffcc80",  // prepare-bus-sleep
    "#fff59d",  // ready-sleep
    "#a5d6a7",  // normal-operation
    "#90caf9",  // repeat-message
};

const char* StateColour(int state) {
    return state >= 1 && state <= 5 ? kStateColours[static_cast<std::size_t>(state)]
                                    : kStateColours[0];
}

std::string Num(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Text content or attribute value: markup characters escaped, characters that XML does
// not allow and invalid UTF-8 replaced by '?', so that the file always parses.
std::string Xml(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            out.push_back('?');
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(static_cast<unsigned char>(c) < 0x20 && c != '\t' ? '?' : c);
        }
        ++i;
    }
    return out;
}

struct AxisScale {
    std::int64_t stepNs;
    std::int64_t unitNs;
    const char* unit;
};

// A step of 1, 2 or 5 times a power of ten below 10 s, then steps that suit minutes and
// hours, chosen to give about eight labels.
AxisScale ChooseScale(std::int64_t endNs) {
    static constexpr std::int64_t kSecond = 1000000000;
    std::vector<std::int64_t> steps;
    for (std::int64_t power = 1; power < 10 * kSecond; power *= 10) {
        steps.push_back(power);
        steps.push_back(2 * power);
        steps.push_back(5 * power);
    }
    for (std::int64_t s :
         {10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 21600, 43200, 86400}) {
        steps.push_back(s * kSecond);
    }
    std::int64_t wanted = std::max<std::int64_t>(endNs / 8, 1);
    std::int64_t step = steps.back();
    for (std::int64_t candidate : steps) {
        if (candidate >= wanted) {
            step = candidate;
            break;
        }
    }
    while (step < wanted) {  // runs longer than the table: whole days
        step += 86400 * kSecond;
    }
    if (step >= 3600 * kSecond) {
        return {step, 3600 * kSecond, "h"};
    }
    if (step >= 60 * kSecond) {
        return {step, 60 * kSecond, "min"};
    }
    if (step >= kSecond) {
        return {step, kSecond, "s"};
    }
    if (step >= 1000000) {
        return {step, 1000000, "ms"};
    }
    if (step >= 1000) {
        return {step, 1000, "\xC2\xB5s"};
    }
    return {step, 1, "ns"};
}

std::string AxisLabel(std::int64_t timeNs, const AxisScale& scale) {
    // Labels are whole multiples of the step; three decimals cover every step/unit pair.
    std::int64_t whole = timeNs / scale.unitNs;
    std::int64_t part = (timeNs % scale.unitNs) * 1000 / scale.unitNs;
    std::string text = std::to_string(whole);
    if (part != 0) {
        char buffer[24];  // room for any 64-bit value, though part is below 1000
        std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(part));
        std::string decimals = buffer;
        while (decimals.back() == '0') {
            decimals.pop_back();
        }
        text += decimals;
    }
    return text + " " + scale.unit;
}

}  // namespace

SvgTimelineWriter::SvgTimelineWriter(OutputStream out) : out_(std::move(out)) {}

void SvgTimelineWriter::Begin(const RunInfo& run) {
    run_ = run;
    lanes_.assign(run_.nodes.size(), Lane{});
    minTickGapNs_ =
        run_.plannedEndNs > 0
            ? static_cast<std::int64_t>(static_cast<double>(run_.plannedEndNs) / (kPlotWidth * 4))
            : 0;
}

void SvgTimelineWriter::OnFrame(const FrameEvent& frame) {
    lastEventNs_ = std::max(lastEventNs_, frame.timeNs);
    if (!frame.nmPdu || frame.sender < 0 ||
        static_cast<std::size_t>(frame.sender) >= lanes_.size()) {
        return;
    }
    Lane& lane = lanes_[static_cast<std::size_t>(frame.sender)];
    ++lane.pduCount;
    if (lane.ticks.empty() || frame.timeNs - lane.ticks.back() > minTickGapNs_) {
        lane.ticks.push_back(frame.timeNs);
    }
}

void SvgTimelineWriter::OnStateChange(std::int64_t timeNs, int node, int from, int to) {
    lastEventNs_ = std::max(lastEventNs_, timeNs);
    if (node < 0 || static_cast<std::size_t>(node) >= lanes_.size()) {
        return;
    }
    std::vector<Segment>& segments = lanes_[static_cast<std::size_t>(node)].segments;
    if (segments.empty() && timeNs > 0) {
        segments.push_back({0, from});
    }
    if (!segments.empty() && segments.back().startNs == timeNs) {
        segments.back().state = to;
    } else {
        segments.push_back({timeNs, to});
    }
    if (segments.size() >= 2 && segments[segments.size() - 2].state == to) {
        segments.pop_back();
    }
}

void SvgTimelineWriter::Finish(std::int64_t endTimeNs) {
    const std::int64_t end = std::max<std::int64_t>({endTimeNs, lastEventNs_, 1});
    const double lanesBottom = kTop + kLaneHeight * static_cast<double>(lanes_.size());
    const double height = lanesBottom + kBottom;
    auto x = [&](std::int64_t t) {
        return kPlotX + kPlotWidth * static_cast<double>(t) / static_cast<double>(end);
    };
    std::ostream& out = out_.stream();
    const bool manyBuses = run_.buses.size() > 1;

    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(kWidth) << "\" height=\""
        << Num(height) << "\" viewBox=\"0 0 " << Num(kWidth) << ' ' << Num(height)
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"" << Num(kPlotX) << "\" y=\"20\" font-size=\"15\" font-weight=\"bold\">"
        << Xml(run_.title.empty() ? std::string("NM states") : run_.title) << "</text>\n";

    // Alternating lane backgrounds first, so grid lines and bars lie on top.
    for (std::size_t i = 0; i < lanes_.size(); i += 2) {
        out << "<rect x=\"0\" y=\"" << Num(kTop + kLaneHeight * static_cast<double>(i))
            << "\" width=\"" << Num(kWidth) << "\" height=\"" << Num(kLaneHeight)
            << "\" fill=\"#f5f7f8\"/>\n";
    }

    const AxisScale scale = ChooseScale(end);
    out << "<g class=\"axis\" fill=\"#37474f\" text-anchor=\"middle\">\n";
    // Counted in steps: a time summed past the end could overflow near the largest time.
    for (std::int64_t k = 0, steps = end / scale.stepNs; k <= steps; ++k) {
        const std::int64_t t = k * scale.stepNs;
        const std::string label = Xml(AxisLabel(t, scale));
        out << "<line x1=\"" << Num(x(t)) << "\" y1=\"" << Num(kTop - 12) << "\" x2=\"" << Num(x(t))
            << "\" y2=\"" << Num(lanesBottom + 4)
            << "\" stroke=\"#cfd8dc\" stroke-width=\"0.6\"/>\n";
        out << "<text x=\"" << Num(x(t)) << "\" y=\"" << Num(kTop - 16) << "\">" << label
            << "</text>\n";
        out << "<text x=\"" << Num(x(t)) << "\" y=\"" << Num(lanesBottom + 18) << "\">" << label
            << "</text>\n";
    }
    out << "</g>\n";

    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        const Lane& lane = lanes_[i];
        const NodeInfo& node = run_.nodes[i];
        const double top = kTop + kLaneHeight * static_cast<double>(i);
        const std::string name = Xml(node.name);
        out << "<g class=\"lane\" data-node=\"" << name << "\">\n";
        out << "<text x=\"" << Num(kLabelWidth - 8) << "\" y=\"" << Num(top + 16)
            << "\" text-anchor=\"end\">" << name;
        if (manyBuses && node.bus >= 0 && static_cast<std::size_t>(node.bus) < run_.buses.size()) {
            out << "<tspan fill=\"#78909c\"> ("
                << Xml(run_.buses[static_cast<std::size_t>(node.bus)].name) << ")</tspan>";
        }
        out << "</text>\n";

        std::vector<Segment> segments = lane.segments;
        if (segments.empty()) {
            segments.push_back({0, 1});  // never changed: asleep all along
        }
        for (std::size_t k = 0; k < segments.size(); ++k) {
            const std::int64_t from = std::min(segments[k].startNs, end);
            const std::int64_t to =
                k + 1 < segments.size() ? std::min(segments[k + 1].startNs, end) : end;
            if (to <= from) {
                continue;
            }
            out << "<rect x=\"" << Num(x(from)) << "\" y=\"" << Num(top + kBarOffset)
                << "\" width=\"" << Num(std::max(x(to) - x(from), 0.1)) << "\" height=\""
                << Num(kBarHeight) << "\" fill=\"" << StateColour(segments[k].state) << "\"><title>"
                << name << ": " << NmStateName(segments[k].state) << ", " << FormatSeconds(from, 3)
                << " s to " << FormatSeconds(to, 3) << " s</title></rect>\n";
        }

        if (!lane.ticks.empty()) {
            out << "<path stroke=\"#263238\" stroke-width=\"1\" d=\"";
            std::string previous;
            for (std::int64_t t : lane.ticks) {
                std::string at = Num(x(std::min(t, end)));
                if (at == previous) {
                    continue;
                }
                out << 'M' << at << ' ' << Num(top + kTickTop) << 'V' << Num(top + kTickBottom);
                previous = std::move(at);
            }
            out << "\"/>\n";
        }
        out << "<text x=\"" << Num(kPlotX + kPlotWidth + 8) << "\" y=\"" << Num(top + 16)
            << "\" fill=\"#546e7a\" font-size=\"11\">" << lane.pduCount << " PDUs</text>\n";
        out << "</g>\n";
    }

    // Legend: one swatch per state, then the PDU tick.
    const double legendY = lanesBottom + 40;
    double legendX = kPlotX;
    out << "<g class=\"legend\">\n";
    for (int state = 1; state <= 5; ++state) {
        out << "<rect x=\"" << Num(legendX) << "\" y=\"" << Num(legendY) << "\" width=\"14\" "
            << "height=\"" << Num(kBarHeight) << "\" fill=\"" << StateColour(state) << "\"/>\n";
        out << "<text x=\"" << Num(legendX + 19) << "\" y=\"" << Num(legendY + 9.5) << "\">"
            << NmStateName(state) << "</text>\n";
        legendX += 150;
    }
    out << "<path stroke=\"#263238\" stroke-width=\"1\" d=\"M" << Num(legendX + 7) << ' '
        << Num(legendY) << 'V' << Num(legendY + 6) << "\"/>\n";
    out << "<text x=\"" << Num(legendX + 19) << "\" y=\"" << Num(legendY + 9.5)
        << "\">NM PDU sent</text>\n";
    out << "</g>\n";
    out << "</svg>\n";
    out_.Flush();
}

}  // namespace kavrel::output
