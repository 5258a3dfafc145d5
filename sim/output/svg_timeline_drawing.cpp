#include "sim/output/svg_timeline_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>

#include "sim/core/nm_state_text.h"
#include "sim/output/nm_palette.h"
#include "sim/output/nm_pdu_fields.h"
#include "sim/output/svg_text.h"
#include "sim/output/svg_timeline_overview.h"
#include "sim/output/time_text.h"
#include "sim/output/timeline_axis.h"

namespace kavrel::output {

namespace {

using svg_text::Num;
using svg_text::TextWidth;
using svg_text::Xml;

constexpr double kPlotWidth = kTimelineColumns;  // one pixel per column
constexpr double kMinLabelWidth = 180;           // names, right-aligned before the plot
constexpr double kMinRightWidth = 80;            // counts after the plot
constexpr double kTop = 60;                      // title and top axis labels
constexpr double kLaneHeight = 34;               // a node or a bus
constexpr double kRowHeight = 22;                // test control, expectations
constexpr double kTickTop = 2;
constexpr double kTickBottom = 9;
constexpr double kBarOffset = 11;
constexpr double kBarHeight = 10;
constexpr double kMarkY = 27;   // script calls, callbacks and IL calls of a node
constexpr double kLoadTop = 5;  // the bus load plot, from here to the lane's bottom
constexpr double kLoadBottom = 31;
constexpr double kOutsideBottom = 12;
constexpr double kMinStateWidth = 1;  // a state shorter than a pixel still shows
constexpr double kLabelFont = 12;
constexpr double kRightFont = 11;
constexpr double kTitleFont = 15;

constexpr const char* kTickColour = "#263238";
// Density bands in a colour of their own, never black: a long run must not read as
// merged ticks.
constexpr const char* kDensityColour = "#3949ab";
constexpr const char* kOutsideDensityColour = "#e53935";
constexpr const char* kOutsideColour = "#c62828";
constexpr const char* kScriptColour = "#6a1b9a";
constexpr const char* kCallbackColour = "#00838f";
constexpr const char* kTestControlColour = "#1565c0";
constexpr const char* kLoadColour = "#78909c";
// Paler than the palette's idle: under a lane of dense ticks only activity should stand out.
constexpr const char* kIlIdleColour = "#cfd8dc";
constexpr const char* kMessageColour = "#607d8b";
constexpr const char* kErrorColour = "#c62828";
constexpr const char* kIlReleaseColour = "#3e2723";

const char* StateColour(int state) {
    return NmStateColour(state).data();
}

const char* OutcomeText(std::string_view outcome) {
    return OutcomeColour(outcome).data();
}

std::string Seconds(std::int64_t timeNs) {
    return FormatSeconds(timeNs, 6) + " s";
}

std::string Hex(std::uint32_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, value);
    return buffer;
}

std::string FrameId(const FrameCell& cell) {
    return Hex(cell.id, cell.extended ? 8 : 3);
}

// Source node, control bit vector and user data of an NM PDU by the run's layout.
std::string NmFieldsText(const PduLayout& layout, const FrameCell& cell) {
    const NmPduFields fields = DecodeNmPdu(layout, cell.data.data(), cell.dlc);
    std::string text = fields.nodeId ? "source node " + Hex(*fields.nodeId, 2) : "no node id";
    if (fields.cbv) {
        text += ", CBV " + Hex(*fields.cbv, 2);
        if (fields.RepeatMessageRequest()) {
            text += " (repeat message request)";
        }
    } else {
        text += ", no CBV";
    }
    text += fields.userData.empty() ? ", no user data"
                                    : ", user data " + svg_text::HexBytes(fields.userData);
    return text;
}

// A nice upper end for a load plot: the smallest of 1, 2, 5, 10, 20, 50 and 100 % that
// holds the peak.
double LoadScale(double peak) {
    for (double top : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5}) {
        if (peak <= top) {
            return top;
        }
    }
    return 1.0;
}

std::string Percent(double fraction, const char* format = "%.2f %%") {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, fraction * 100);
    return buffer;
}

enum class RowKind { TestControl, Expectations, Node, Bus, Overview };

struct Row {
    RowKind kind;
    std::size_t index;  // node or bus
    double top;
    double height;
    std::string label;     // plain text, escaped when written
    std::string suffix;    // drawn after the label in grey
    std::string sublabel;  // a second, smaller line
    std::string right;
};

struct LoadFigures {
    std::vector<double> perColumn;
    double mean = 0;
    double peak = 0;
    std::int64_t peakNs = 0;
    double scale = 0.01;
};

class Painter {
  public:
    Painter(const TimelinePicture& picture, std::ostream& out)
        : p_(picture), run_(*picture.run), out_(out), end_(picture.endNs) {}

    void Draw() {
        Layout();
        Header();
        Axis();
        for (const Row& row : rows_) {
            switch (row.kind) {
                case RowKind::TestControl:
                    TestControlRow(row);
                    break;
                case RowKind::Expectations:
                    ExpectationRow(row);
                    break;
                case RowKind::Node:
                    NodeLane(row);
                    break;
                case RowKind::Bus:
                    BusLane(row);
                    break;
                case RowKind::Overview:
                    OverviewBlock(row);
                    break;
            }
        }
        CauseLinks();
        Legend();
        out_ << "</svg>\n";
    }

  private:
    double X(std::int64_t t) const {
        t = std::clamp<std::int64_t>(t, 0, end_);
        return plotX_ + kPlotWidth * (static_cast<double>(t) / static_cast<double>(end_));
    }
    std::int64_t ColumnStart(std::uint32_t c) const {
        const std::int64_t n = c;
        return std::min(n > 0 && p_.columnNs > INT64_MAX / n ? INT64_MAX : n * p_.columnNs, end_);
    }
    std::int64_t ColumnEnd(std::uint32_t c) const {
        const std::int64_t start = ColumnStart(c);
        return end_ - start < p_.columnNs ? end_ : start + p_.columnNs;
    }
    double PlotRight() const { return plotX_ + kPlotWidth; }
    TimelineFaults::Plot FaultPlot() const { return {plotX_, kPlotWidth, end_, p_.columnNs}; }

    void Layout() {
        const bool manyBuses = run_.buses.size() > 1;
        double y = kTop;
        auto add = [&](Row row) {
            row.top = y;
            y += row.height;
            rows_.push_back(std::move(row));
        };
        if (p_.testControl != nullptr && !p_.testControl->Empty()) {
            std::uint64_t requests = 0;
            for (const MarkerCell& cell : p_.testControl->Cells()) {
                requests += cell.count;
            }
            add(Row{RowKind::TestControl, 0, 0, kRowHeight, "test control", "", "",
                    std::to_string(requests) + (requests == 1 ? " request" : " requests")});
        }
        if (p_.expectations != nullptr && !p_.expectations->empty()) {
            int passed = 0, failed = 0, skipped = 0;
            for (const TimelineExpectation& e : *p_.expectations) {
                (e.outcome == "passed" ? passed : e.outcome == "failed" ? failed : skipped)++;
            }
            std::string right = std::to_string(passed) + " passed";
            if (failed > 0) {
                right += ", " + std::to_string(failed) + " failed";
            }
            if (skipped > 0) {
                right += ", " + std::to_string(skipped) + " skipped";
            }
            add(Row{RowKind::Expectations, 0, 0, kRowHeight, "expectations", "", "", right});
        }
        loads_.resize(p_.buses.size());
        auto nodeRow = [&](std::size_t n) {
            const NodeInfo& node = run_.nodes[n];
            std::string suffix;
            if (manyBuses && node.bus >= 0 &&
                static_cast<std::size_t>(node.bus) < run_.buses.size()) {
                suffix = " (" + run_.buses[static_cast<std::size_t>(node.bus)].name + ")";
            }
            add(Row{RowKind::Node, n, 0, kLaneHeight, node.name, suffix, "",
                    std::to_string(p_.nodes[n].pduCount) + " PDUs"});
        };
        for (std::size_t b = 0; b < p_.buses.size(); ++b) {
            // A large network: the overview in place of its nodes' lanes.
            if (!AddOverviewRow(b, add)) {
                for (std::size_t n = 0; n < run_.nodes.size(); ++n) {
                    if (run_.nodes[n].bus == static_cast<int>(b)) {
                        nodeRow(n);
                    }
                }
            }
            loads_[b] = Load(b);
            const std::uint64_t outside = p_.buses[b].outsideCount;
            add(Row{RowKind::Bus, b, 0, kLaneHeight, run_.buses[b].name, "",
                    "load, 0 to " + Percent(loads_[b].scale, "%.0f %%"),
                    std::to_string(outside) +
                        (outside == 1 ? " frame from outside" : " frames from outside")});
        }
        for (std::size_t n = 0; n < run_.nodes.size(); ++n) {
            const int bus = run_.nodes[n].bus;
            if (bus < 0 || static_cast<std::size_t>(bus) >= p_.buses.size()) {
                nodeRow(n);
            }
        }
        rowsBottom_ = y;

        double left = kMinLabelWidth;
        double right = kMinRightWidth;
        for (const Row& row : rows_) {
            left = std::max(left, TextWidth(row.label + row.suffix, kLabelFont) + 16);
            right = std::max(right, TextWidth(row.right, kRightFont) + 16);
        }
        scale_ = ChooseAxisScale(end_);
        // Axis labels are centred on their line: the last one reaches into the right margin.
        const std::int64_t lastLabel = end_ / scale_.stepNs * scale_.stepNs;
        right = std::max(right, TextWidth(AxisLabel(lastLabel, scale_), kLabelFont) / 2 + 8);
        plotX_ = left;
        width_ = left + kPlotWidth + right;
        width_ = std::max(width_, plotX_ + TextWidth(Title(), kTitleFont, true) + 8);
        LayoutLegend();
        height_ = legendY_ + legendLines_ * 18 + 12;
    }

    // The nodes of the bus, when they are kOverviewNodes or more.
    std::vector<OverviewNode> OverviewNodes(std::size_t bus) const {
        std::vector<OverviewNode> nodes;
        for (std::size_t n = 0; n < run_.nodes.size(); ++n) {
            if (run_.nodes[n].bus == static_cast<int>(bus)) {
                nodes.push_back({run_.nodes[n].name, p_.nodes[n].states});
            }
        }
        if (nodes.size() < kOverviewNodes) {
            nodes.clear();
        }
        return nodes;
    }

    template <typename Add>
    bool AddOverviewRow(std::size_t bus, Add& add) {
        const std::vector<OverviewNode> nodes = OverviewNodes(bus);
        if (nodes.empty()) {
            return false;
        }
        std::uint64_t pdus = 0;
        for (std::size_t n = 0; n < run_.nodes.size(); ++n) {
            if (run_.nodes[n].bus == static_cast<int>(bus)) {
                pdus += p_.nodes[n].pduCount;
            }
        }
        add(Row{RowKind::Overview, bus, 0, OverviewHeight(nodes.size()) + 12,
                std::to_string(nodes.size()) + " nodes", "", "count by state, a row each",
                std::to_string(pdus) + " PDUs"});
        return true;
    }

    void OverviewBlock(const Row& row) {
        OverviewGeometry geometry;
        geometry.plotX = plotX_;
        geometry.top = row.top + 6;
        geometry.columnNs = p_.columnNs;
        geometry.endNs = end_;
        while (geometry.columns < kTimelineColumns && ColumnStart(geometry.columns) < end_) {
            ++geometry.columns;
        }
        RowLabels(row, row.top + 20);
        DrawOverview(OverviewNodes(row.index), geometry, out_);
    }

    std::string Title() const { return run_.title.empty() ? "NM states" : run_.title; }

    LoadFigures Load(std::size_t bus) const {
        LoadFigures load;
        const std::vector<std::int64_t>& busy = p_.buses[bus].busy->Busy();
        std::int64_t total = 0;
        for (std::uint32_t c = 0; c < busy.size() && ColumnStart(c) < end_; ++c) {
            const double fraction =
                static_cast<double>(busy[c]) /
                static_cast<double>(std::max<std::int64_t>(ColumnEnd(c) - ColumnStart(c), 1));
            load.perColumn.push_back(std::min(fraction, 1.0));
            total += busy[c];
            if (fraction > load.peak) {
                load.peak = std::min(fraction, 1.0);
                load.peakNs = ColumnStart(c);
            }
        }
        load.mean = static_cast<double>(total) / static_cast<double>(end_);
        load.scale = LoadScale(load.peak);
        return load;
    }

    void Header() {
        out_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(width_)
             << "\" height=\"" << Num(height_) << "\" viewBox=\"0 0 " << Num(width_) << ' '
             << Num(height_) << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
        out_ << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
        out_ << "<text x=\"" << Num(plotX_) << "\" y=\"20\" font-size=\"15\" font-weight=\"bold\">"
             << Xml(Title()) << "</text>\n";
        // Lane backgrounds first, so grid lines, bars and marks lie on top.
        int nodeLane = 0;
        for (const Row& row : rows_) {
            const char* fill = row.kind == RowKind::Bus    ? "#e8eef1"
                               : row.kind != RowKind::Node ? "#fafafa"
                               : nodeLane++ % 2 == 0       ? "#f5f7f8"
                                                           : nullptr;
            if (fill != nullptr) {
                out_ << "<rect x=\"0\" y=\"" << Num(row.top) << "\" width=\"" << Num(width_)
                     << "\" height=\"" << Num(row.height) << "\" fill=\"" << fill << "\"/>\n";
            }
        }
    }

    void Axis() {
        out_ << "<g class=\"axis\" fill=\"#37474f\" text-anchor=\"middle\">\n";
        // Counted in steps: a time summed past the end could overflow near the largest time.
        for (std::int64_t k = 0, steps = end_ / scale_.stepNs; k <= steps; ++k) {
            const std::int64_t t = k * scale_.stepNs;
            const std::string label = Xml(AxisLabel(t, scale_));
            out_ << "<line x1=\"" << Num(X(t)) << "\" y1=\"" << Num(kTop - 12) << "\" x2=\""
                 << Num(X(t)) << "\" y2=\"" << Num(rowsBottom_ + 4)
                 << "\" stroke=\"#cfd8dc\" stroke-width=\"0.6\"/>\n";
            out_ << "<text x=\"" << Num(X(t)) << "\" y=\"" << Num(kTop - 16) << "\">" << label
                 << "</text>\n";
            out_ << "<text x=\"" << Num(X(t)) << "\" y=\"" << Num(rowsBottom_ + 18) << "\">"
                 << label << "</text>\n";
        }
        out_ << "</g>\n";
    }

    void RowLabels(const Row& row, double labelY) {
        out_ << "<text x=\"" << Num(plotX_ - 8) << "\" y=\"" << Num(labelY)
             << "\" text-anchor=\"end\">" << Xml(row.label);
        if (!row.suffix.empty()) {
            out_ << "<tspan fill=\"#78909c\">" << Xml(row.suffix) << "</tspan>";
        }
        out_ << "</text>\n";
        if (!row.sublabel.empty()) {
            out_ << "<text x=\"" << Num(plotX_ - 8) << "\" y=\"" << Num(labelY + 12)
                 << "\" text-anchor=\"end\" fill=\"#78909c\" font-size=\"10\">" << Xml(row.sublabel)
                 << "</text>\n";
        }
        out_ << "<text x=\"" << Num(PlotRight() + 8) << "\" y=\"" << Num(labelY)
             << "\" fill=\"#546e7a\" font-size=\"11\">" << Xml(row.right) << "</text>\n";
    }

    // Density levels 1 to 4 of a column with count frames, against the densest column.
    static int Level(std::uint32_t count, std::uint32_t densest) {
        const int level = static_cast<int>(std::ceil(4.0 * count / std::max(densest, 1u)));
        return std::clamp(level, 1, 4);
    }

    static std::uint32_t Densest(const FrameCells& cells) {
        std::uint32_t densest = 0;
        for (const FrameCell& cell : cells.Cells()) {
            densest = std::max(densest, cell.count);
        }
        return densest;
    }

    // Frames one per column as ticks with a tooltip each; columns of several as a band
    // whose shade gives their number, neighbours of one shade as one rectangle.
    void Frames(const FrameCells& cells, std::uint32_t densest, double top, double bottom,
                const char* colour, const char* bandColour, const char* tickClass,
                const char* bandClass, const std::function<std::string(const FrameCell&)>& tick,
                const std::string& bandWhat) {
        static constexpr std::array<const char*, 5> kOpacity = {"0", "0.2", "0.4", "0.6", "0.8"};
        const std::vector<FrameCell>& all = cells.Cells();
        bool open = false;
        for (const FrameCell& cell : all) {
            if (cell.count != 1) {
                continue;
            }
            if (!open) {
                out_ << "<g class=\"" << tickClass << "\" stroke=\"" << colour << "\">\n";
                open = true;
            }
            out_ << "<path d=\"M" << Num(X(cell.firstNs)) << ' ' << Num(top) << 'V' << Num(bottom)
                 << "\"><title>" << Xml(tick(cell)) << "</title></path>\n";
        }
        if (open) {
            out_ << "</g>\n";
        }
        open = false;
        for (std::size_t i = 0; i < all.size();) {
            if (all[i].count < 2) {
                ++i;
                continue;
            }
            const int level = Level(all[i].count, densest);
            std::size_t j = i;
            std::uint64_t frames = all[i].count;
            while (j + 1 < all.size() && all[j + 1].count >= 2 &&
                   all[j + 1].column == all[j].column + 1 &&
                   Level(all[j + 1].count, densest) == level) {
                ++j;
                frames += all[j].count;
            }
            if (!open) {
                out_ << "<g class=\"" << bandClass << "\" fill=\"" << bandColour << "\">\n";
                open = true;
            }
            const double x0 = std::min(X(ColumnStart(all[i].column)), PlotRight() - 1);
            const double x1 = X(ColumnEnd(all[j].column));
            out_ << "<rect x=\"" << Num(x0) << "\" y=\"" << Num(top) << "\" width=\""
                 << Num(std::max(x1 - x0, 1.0)) << "\" height=\"" << Num(bottom - top)
                 << "\" fill-opacity=\"" << kOpacity[static_cast<std::size_t>(level)]
                 << "\"><title>" << frames << ' ' << Xml(bandWhat) << " from "
                 << Seconds(all[i].firstNs) << " to " << Seconds(all[j].lastNs)
                 << "</title></rect>\n";
            i = j + 1;
        }
        if (open) {
            out_ << "</g>\n";
        }
    }

    void States(const std::string& name, const StateSegments& states, double top) {
        std::vector<StateSegment> segments = states.Segments();
        if (segments.empty()) {
            StateSegment asleep;  // never changed: asleep all along
            asleep.state = 1;
            asleep.visited = 1 << 1;
            segments.push_back(asleep);
        }
        struct Bar {
            double x;
            double width;
            int state;
            std::string title;
        };
        std::vector<Bar> narrow;
        const double y = top + kBarOffset;
        auto rect = [&](const Bar& bar) {
            out_ << "<rect x=\"" << Num(bar.x) << "\" y=\"" << Num(y) << "\" width=\""
                 << Num(bar.width) << "\" height=\"" << Num(kBarHeight) << "\" fill=\""
                 << StateColour(bar.state) << "\"><title>" << bar.title << "</title></rect>\n";
        };
        out_ << "<g class=\"states\">\n";
        for (std::size_t k = 0; k < segments.size(); ++k) {
            const StateSegment& s = segments[k];
            const std::int64_t from = std::min(s.startNs, end_);
            const std::int64_t to =
                k + 1 < segments.size() ? std::min(segments[k + 1].startNs, end_) : end_;
            if (to <= from && !StateSegments::Mixed(s)) {
                continue;
            }
            const std::int64_t since =
                StateSegments::Mixed(s) ? std::min(s.lastChangeNs, to) : from;
            Bar bar{X(from), X(to) - X(from), s.state,
                    name + ": " + std::string(sim::NmStateName(s.state)) + ", " +
                        FormatSeconds(since, 3) + " s to " + FormatSeconds(to, 3) + " s"};
            if (bar.width < kMinStateWidth) {
                bar.width = kMinStateWidth;
                bar.x = std::min(bar.x, PlotRight() - kMinStateWidth);
                narrow.push_back(std::move(bar));
            } else {
                rect(bar);
            }
        }
        // Drawn last, so that the next state does not cover them.
        for (const Bar& bar : narrow) {
            rect(bar);
        }
        out_ << "</g>\n";
        bool open = false;
        const double columnWidth =
            kPlotWidth * static_cast<double>(p_.columnNs) / static_cast<double>(end_);
        for (std::size_t k = 0; k < segments.size(); ++k) {
            const StateSegment& s = segments[k];
            if (!StateSegments::Mixed(s)) {
                continue;
            }
            if (!open) {
                out_ << "<g class=\"state-mix\">\n";
                open = true;
            }
            std::vector<int> visited;
            std::string others;
            for (int state = 0; state < 8; ++state) {
                if ((s.visited >> state & 1) != 0) {
                    visited.push_back(state);
                    if (state != s.firstState && state != s.state) {
                        others +=
                            (others.empty() ? "" : ", ") + std::string(sim::NmStateName(state));
                    }
                }
            }
            const double w = std::max(columnWidth, 2.0);
            const double x = std::min(X(s.startNs), PlotRight() - w);
            const double h = kBarHeight / static_cast<double>(visited.size());
            const std::uint32_t changes = s.changes + (k > 0 ? 1 : 0);
            out_ << "<g><title>" << name << ": " << sim::NmStateName(s.firstState) << " to "
                 << sim::NmStateName(s.state) << " in " << changes
                 << (changes == 1 ? " state change from " : " state changes from ")
                 << FormatSeconds(s.startNs, 3) << " s to " << FormatSeconds(s.lastChangeNs, 3)
                 << " s";
            if (!others.empty()) {
                out_ << ", through " << others;
            }
            out_ << "</title>";
            for (std::size_t i = 0; i < visited.size(); ++i) {
                out_ << "<rect x=\"" << Num(x) << "\" y=\"" << Num(y + h * static_cast<double>(i))
                     << "\" width=\"" << Num(w) << "\" height=\"" << Num(h) << "\" fill=\""
                     << StateColour(visited[i]) << "\" stroke=\"#37474f\" stroke-width=\"0.3\"/>";
            }
            out_ << "</g>\n";
        }
        if (open) {
            out_ << "</g>\n";
        }
    }

    // One mark per cell at the time of its first event.
    void Marks(const std::string& name, const MarkerCells& cells, const char* cssClass,
               const char* what, double y, const std::function<void(double x, double y)>& shape) {
        if (cells.Empty()) {
            return;
        }
        out_ << "<g class=\"" << cssClass << "\">\n";
        for (const MarkerCell& cell : cells.Cells()) {
            out_ << "<g><title>";
            if (cell.count == 1) {
                out_ << Xml(name) << Xml(cell.first) << " at " << Seconds(cell.firstNs);
            } else {
                out_ << Xml(name) << cell.count << ' ' << what << " from " << Seconds(cell.firstNs)
                     << " to " << Seconds(cell.lastNs) << "; first " << Xml(cell.first);
            }
            out_ << "</title>";
            shape(X(cell.firstNs), y);
            out_ << "</g>\n";
        }
        out_ << "</g>\n";
    }

    void Diamond(double x, double y, const char* colour) {
        out_ << "<path d=\"M" << Num(x) << ' ' << Num(y - 4) << "l4 4-4 4-4-4z\" fill=\"" << colour
             << "\"/>";
    }
    void Circle(double x, double y, double r, const char* colour) {
        out_ << "<circle cx=\"" << Num(x) << "\" cy=\"" << Num(y) << "\" r=\"" << Num(r)
             << "\" fill=\"" << colour << "\"/>";
    }
    void Square(double x, double y, const char* colour) {
        out_ << "<rect x=\"" << Num(x - 3) << "\" y=\"" << Num(y - 3)
             << "\" width=\"6\" height=\"6\" fill=\"" << colour << "\"/>";
    }
    void Triangle(double x, double y, const char* colour) {
        out_ << "<path d=\"M" << Num(x - 4) << ' ' << Num(y - 4) << "h8l-4 8z\" fill=\"" << colour
             << "\"/>";
    }

    void NodeLane(const Row& row) {
        const TimelinePicture::Node& lane = p_.nodes[row.index];
        const std::string name = run_.nodes[row.index].name;
        const std::string xmlName = Xml(name);
        out_ << "<g class=\"lane\" data-node=\"" << xmlName << "\">\n";
        RowLabels(row, row.top + 20);
        States(xmlName, *lane.states, row.top);
        IlBand(name, lane, row.top);
        if (densestPdus_ == 0) {
            for (const TimelinePicture::Node& node : p_.nodes) {
                densestPdus_ = std::max(densestPdus_, Densest(*node.pdus));
            }
        }
        Frames(
            *lane.pdus, densestPdus_, row.top + kTickTop, row.top + kTickBottom, kTickColour,
            kDensityColour, "pdu", "pdu-density",
            [&](const FrameCell& cell) {
                return name + " NM PDU " + FrameId(cell) + " at " + Seconds(cell.firstNs) + ": " +
                       NmFieldsText(run_.pduLayout, cell);
            },
            "NM PDUs of " + name);
        const double y = row.top + kMarkY;
        const std::string prefix = name + ": ";
        Marks(prefix, *lane.ilCalls, "il-call", "interaction-layer calls", y,
              [&](double x, double my) { Square(x, my, IlActiveColour().data()); });
        Marks(prefix, *lane.callbacks, "callback", "callbacks", y,
              [&](double x, double my) { Circle(x, my, 3, kCallbackColour); });
        Marks(prefix, *lane.scriptCalls, "script-call", "script calls", y,
              [&](double x, double my) { Diamond(x, my, kScriptColour); });
        MessageMarks(prefix, lane, y);
        if (p_.faults != nullptr) {
            p_.faults->DrawNode(out_, FaultPlot(), row.index, row.top);
        }
        out_ << "</g>\n";
    }

    // The node's message-window lines: a short dash under the marks' middle, red for
    // error lines.
    void MessageMarks(const std::string& prefix, const TimelinePicture::Node& lane, double y) {
        auto dash = [this](const char* colour) {
            return [this, colour](double x, double my) {
                out_ << "<rect x=\"" << Num(x - 3) << "\" y=\"" << Num(my + 4)
                     << "\" width=\"6\" height=\"1.5\" fill=\"" << colour << "\"/>";
            };
        };
        if (lane.messageLines != nullptr) {
            Marks(prefix, *lane.messageLines, "message-line", "message-window lines", y,
                  dash(kMessageColour));
        }
        if (lane.errorLines != nullptr) {
            Marks(prefix, *lane.errorLines, "error-line", "error lines", y, dash(kErrorColour));
        }
    }

    // The interaction layer's activity as a thin band under the state bar: each stretch
    // from a change to the next in the colour of its activity, and a dark mark where the
    // module released the network because the layer stayed idle for its sleep time.
    void IlBand(const std::string& name, const TimelinePicture::Node& lane, double top) {
        if (lane.ilActivity == nullptr || lane.ilActivity->Cells().empty()) {
            return;
        }
        const double y = top + kBarOffset + kBarHeight + 0.5;
        const std::vector<IlActivityCell>& cells = lane.ilActivity->Cells();
        out_ << "<g class=\"il-activity\">\n";
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::int64_t from = cells[i].lastNs;
            const std::int64_t to = i + 1 < cells.size() ? cells[i + 1].lastNs : end_;
            const double x = X(from);
            const double width = std::max(X(to) - x, 0.5);
            out_ << "<rect x=\"" << Num(x) << "\" y=\"" << Num(y) << "\" width=\"" << Num(width)
                 << "\" height=\"2\" fill=\""
                 << (cells[i].active ? IlActiveColour().data() : kIlIdleColour) << "\"><title>"
                 << Xml(name) << ": interaction layer " << (cells[i].active ? "active" : "idle")
                 << " from " << Seconds(from) << " to " << Seconds(to);
            if (cells[i].count > 1) {
                out_ << " (" << cells[i].count << " changes in its first pixel)";
            }
            out_ << "</title></rect>\n";
        }
        if (lane.causes != nullptr) {
            for (const CauseCell& cell : lane.causes->Cells()) {
                if (cell.ilSleep) {
                    out_ << "<rect x=\"" << Num(X(cell.firstNs) - 1) << "\" y=\"" << Num(y - 1)
                         << "\" width=\"2\" height=\"4\" fill=\"" << kIlReleaseColour
                         << "\"><title>" << Xml(name)
                         << ": released the network, the interaction layer idle for its sleep "
                            "time, at "
                         << Seconds(cell.firstNs) << "</title></rect>\n";
                }
            }
        }
        out_ << "</g>\n";
    }

    // A thin line from each state change down or up to its cause: the tick row of the node
    // whose PDU or script call it was, the bus's row for a frame from outside, the
    // test-control row; a short stem above the bar for a cause on the node's own lane. The
    // tooltip names the cause. Drawn over the lanes, after all of them are placed.
    void CauseLinks() {
        const Row* testControl = nullptr;
        std::vector<const Row*> nodeRows(p_.nodes.size(), nullptr);
        std::vector<const Row*> busRows(p_.buses.size(), nullptr);
        for (const Row& row : rows_) {
            if (row.kind == RowKind::TestControl) {
                testControl = &row;
            } else if (row.kind == RowKind::Node && row.index < nodeRows.size()) {
                nodeRows[row.index] = &row;
            } else if (row.kind == RowKind::Bus && row.index < busRows.size()) {
                busRows[row.index] = &row;
            }
        }
        auto rowOf = [&](const CauseTarget& target) -> const Row* {
            const auto at = static_cast<std::size_t>(target.index);
            switch (target.kind) {
                case CauseTarget::Kind::Node:
                    return at < nodeRows.size() ? nodeRows[at] : nullptr;
                case CauseTarget::Kind::Bus:
                    return at < busRows.size() ? busRows[at] : nullptr;
                case CauseTarget::Kind::TestControl:
                    return testControl;
                case CauseTarget::Kind::OwnLane:
                    break;
            }
            return nullptr;
        };
        bool open = false;
        for (std::size_t n = 0; n < p_.nodes.size(); ++n) {
            const CauseCells* causes = p_.nodes[n].causes;
            if (causes == nullptr || nodeRows[n] == nullptr) {
                continue;
            }
            const Row& row = *nodeRows[n];
            const double barMiddle = row.top + kBarOffset + kBarHeight / 2;
            for (const CauseCell& cell : causes->Cells()) {
                if (!open) {
                    out_ << "<g class=\"cause-link\" stroke=\"" << CauseColour().data()
                         << "\" stroke-width=\"0.75\" fill=\"none\">\n";
                    open = true;
                }
                const Row* to = rowOf(cell.target);
                double from = barMiddle;
                double end = row.top + kBarOffset - 2;
                if (to != nullptr) {
                    const double toY = to->kind == RowKind::Node  ? to->top + kTickBottom
                                       : to->kind == RowKind::Bus ? to->top + kOutsideBottom / 2
                                                                  : to->top + to->height / 2;
                    from = toY < row.top ? row.top + kBarOffset : row.top + kBarOffset + kBarHeight;
                    end = toY;
                }
                out_ << "<path d=\"M" << Num(X(cell.firstNs)) << ' ' << Num(from) << 'V' << Num(end)
                     << "\"><title>" << Xml(run_.nodes[n].name) << ": ";
                if (cell.count == 1) {
                    out_ << Xml(cell.text) << " at " << Seconds(cell.firstNs);
                } else {
                    out_ << cell.count << " state changes from " << Seconds(cell.firstNs) << " to "
                         << Seconds(cell.lastNs) << "; first " << Xml(cell.text);
                }
                out_ << "</title></path>\n";
            }
        }
        if (open) {
            out_ << "</g>\n";
        }
    }

    void BusLane(const Row& row) {
        const TimelinePicture::Bus& bus = p_.buses[row.index];
        const LoadFigures& load = loads_[row.index];
        const std::string name = run_.buses[row.index].name;
        out_ << "<g class=\"bus\" data-bus=\"" << Xml(name) << "\">\n";
        RowLabels(row, row.top + 15);
        const double base = row.top + kLoadBottom;
        const double span = kLoadBottom - kLoadTop;
        out_ << "<path class=\"bus-load\" fill=\"" << kLoadColour << "\" fill-opacity=\"0.6\" d=\"M"
             << Num(plotX_) << ' ' << Num(base);
        std::string previous;
        for (std::uint32_t c = 0; c < load.perColumn.size(); ++c) {
            std::string level = Num(base - span * std::min(load.perColumn[c] / load.scale, 1.0));
            if (level != previous) {
                out_ << 'H' << Num(X(ColumnStart(c))) << 'V' << level;
                previous = std::move(level);
            }
        }
        out_ << 'H' << Num(PlotRight()) << 'V' << Num(base) << "Z\"><title>" << Xml(name)
             << ": bus load, mean " << Percent(load.mean) << ", peak " << Percent(load.peak)
             << " at " << Seconds(load.peakNs) << " (per " << Seconds(p_.columnNs)
             << "), plotted up to " << Percent(load.scale, "%.0f %%") << "</title></path>\n";
        const PduLayout& layout = run_.pduLayout;
        Frames(
            *bus.outside, Densest(*bus.outside), row.top + kTickTop, row.top + kOutsideBottom,
            kOutsideColour, kOutsideDensityColour, "outside-frame", "outside-density",
            [&](const FrameCell& cell) {
                std::string text = name + ": frame from outside " + FrameId(cell) + " at " +
                                   Seconds(cell.firstNs) + ", data " +
                                   svg_text::HexBytes({cell.data.data(), cell.dlc});
                if (cell.nmPdu) {
                    text += "; NM PDU: " + NmFieldsText(layout, cell);
                }
                return text;
            },
            "frames from outside on " + name);
        if (p_.faults != nullptr) {
            p_.faults->DrawBus(out_, FaultPlot(), row.index, row.top);
        }
        out_ << "</g>\n";
    }

    void TestControlRow(const Row& row) {
        out_ << "<g class=\"test-control\">\n";
        RowLabels(row, row.top + 15);
        Marks("", *p_.testControl, "test-control-request", "test-control requests",
              row.top + kRowHeight / 2,
              [&](double x, double y) { Triangle(x, y, kTestControlColour); });
        out_ << "</g>\n";
    }

    void ExpectationRow(const Row& row) {
        out_ << "<g class=\"expectations\">\n";
        RowLabels(row, row.top + 15);
        const double y = row.top + kRowHeight / 2;
        for (const TimelineExpectation& e : *p_.expectations) {
            const bool timed = e.atNs >= 0;
            const std::int64_t at = timed ? e.atNs : end_;
            const char* colour = OutcomeText(e.outcome);
            out_ << "<g class=\"expectation " << Xml(e.outcome) << "\"><title>" << Xml(e.outcome)
                 << ": " << Xml(e.description) << " (line " << e.line << ")";
            if (!e.detail.empty()) {
                out_ << ": " << Xml(e.detail);
            }
            out_ << (timed ? "" : " (at no particular time)") << "</title>";
            if (timed && e.toNs > e.atNs) {
                out_ << "<line x1=\"" << Num(X(e.atNs)) << "\" y1=\"" << Num(y) << "\" x2=\""
                     << Num(X(e.toNs)) << "\" y2=\"" << Num(y) << "\" stroke=\"" << colour
                     << "\" stroke-width=\"3\" stroke-opacity=\"0.45\"/>";
            }
            Circle(X(at), y, 4, colour);
            out_ << "</g>\n";
        }
        out_ << "</g>\n";
    }

    // The legend: every kind of mark with its name, wrapped to the width of the picture.
    struct LegendItem {
        std::string label;
        std::function<void(double x, double y)> swatch;
    };

    void LayoutLegend() {
        legend_.clear();
        for (int state = 1; state <= 5; ++state) {
            legend_.push_back(
                {std::string(sim::NmStateName(state)), [this, state](double x, double y) {
                     out_ << "<rect x=\"" << Num(x) << "\" y=\"" << Num(y)
                          << "\" width=\"14\" height=\"" << Num(kBarHeight) << "\" fill=\""
                          << StateColour(state) << "\"/>\n";
                 }});
        }
        auto tick = [this](const char* colour) {
            return [this, colour](double x, double y) {
                out_ << "<path stroke=\"" << colour << "\" stroke-width=\"1\" d=\"M" << Num(x + 7)
                     << ' ' << Num(y) << 'V' << Num(y + 8) << "\"/>\n";
            };
        };
        auto band = [this](const char* colour, const char* opacity) {
            return [this, colour, opacity](double x, double y) {
                out_ << "<rect x=\"" << Num(x) << "\" y=\"" << Num(y) << "\" width=\"14\" "
                     << "height=\"8\" fill=\"" << colour << "\" fill-opacity=\"" << opacity
                     << "\"/>\n";
            };
        };
        legend_.push_back({"NM PDU sent", tick(kTickColour)});
        legend_.push_back({"several NM PDUs per pixel", band(kDensityColour, "0.6")});
        legend_.push_back({"states too short to draw", [this](double x, double y) {
                               out_ << "<rect x=\"" << Num(x + 5) << "\" y=\"" << Num(y)
                                    << "\" width=\"3\" height=\"5\" fill=\"" << StateColour(5)
                                    << "\"/><rect x=\"" << Num(x + 5) << "\" y=\"" << Num(y + 5)
                                    << "\" width=\"3\" height=\"5\" fill=\"" << StateColour(3)
                                    << "\"/>\n";
                           }});
        legend_.push_back({"frame from outside", tick(kOutsideColour)});
        legend_.push_back({"cause of a state change", tick(CauseColour().data())});
        legend_.push_back({"interaction layer active / idle", [this](double x, double y) {
                               out_ << "<rect x=\"" << Num(x) << "\" y=\"" << Num(y + 3)
                                    << "\" width=\"7\" height=\"2\" fill=\""
                                    << IlActiveColour().data() << "\"/><rect x=\"" << Num(x + 7)
                                    << "\" y=\"" << Num(y + 3)
                                    << "\" width=\"7\" height=\"2\" fill=\"" << kIlIdleColour
                                    << "\"/>\n";
                           }});
        legend_.push_back({"bus load", band(kLoadColour, "0.6")});
        legend_.push_back({"script call", [this](double x, double y) {
                               Diamond(x + 7, y + 5, kScriptColour);
                               out_ << '\n';
                           }});
        legend_.push_back({"callback", [this](double x, double y) {
                               Circle(x + 7, y + 5, 3, kCallbackColour);
                               out_ << '\n';
                           }});
        legend_.push_back({"interaction layer", [this](double x, double y) {
                               Square(x + 7, y + 5, IlActiveColour().data());
                               out_ << '\n';
                           }});
        legend_.push_back({"message-window line / error line", [this](double x, double y) {
                               out_ << "<rect x=\"" << Num(x) << "\" y=\"" << Num(y + 4)
                                    << "\" width=\"6\" height=\"1.5\" fill=\"" << kMessageColour
                                    << "\"/><rect x=\"" << Num(x + 8) << "\" y=\"" << Num(y + 4)
                                    << "\" width=\"6\" height=\"1.5\" fill=\"" << kErrorColour
                                    << "\"/>\n";
                           }});
        legend_.push_back({"test-control request", [this](double x, double y) {
                               Triangle(x + 7, y + 5, kTestControlColour);
                               out_ << '\n';
                           }});
        for (const char* outcome : {"passed", "failed"}) {
            legend_.push_back(
                {std::string("expectation ") + outcome, [this, outcome](double x, double y) {
                     Circle(x + 7, y + 5, 4, OutcomeText(outcome));
                     out_ << '\n';
                 }});
        }
        if (p_.faults != nullptr && p_.faults->Enabled()) {
            for (TimelineFaults::LegendEntry& entry : TimelineFaults::Legend()) {
                legend_.push_back({entry.label, [this, swatch = std::move(entry.swatch)](
                                                    double x, double y) { swatch(out_, x, y); }});
            }
        }
        legendY_ = rowsBottom_ + 40;
        legendLines_ = 1;
        double x = plotX_;
        legendX_.clear();
        for (const LegendItem& item : legend_) {
            const double itemWidth = 19 + TextWidth(item.label, kLabelFont) + 22;
            if (x + itemWidth > width_ - 8 && x > plotX_) {
                x = plotX_;
                ++legendLines_;
            }
            legendX_.push_back({x, legendY_ + 18 * (legendLines_ - 1)});
            x += itemWidth;
        }
    }

    void Legend() {
        out_ << "<g class=\"legend\">\n";
        for (std::size_t i = 0; i < legend_.size(); ++i) {
            const auto [x, y] = legendX_[i];
            legend_[i].swatch(x, y);
            out_ << "<text x=\"" << Num(x + 19) << "\" y=\"" << Num(y + 9.5) << "\">"
                 << Xml(legend_[i].label) << "</text>\n";
        }
        out_ << "</g>\n";
    }

    const TimelinePicture& p_;
    const RunInfo& run_;
    std::ostream& out_;
    const std::int64_t end_;
    std::vector<Row> rows_;
    std::vector<LoadFigures> loads_;
    std::vector<LegendItem> legend_;
    std::vector<std::pair<double, double>> legendX_;
    AxisScale scale_{};
    double rowsBottom_ = kTop;
    double plotX_ = kMinLabelWidth;
    double width_ = 0;
    double height_ = 0;
    double legendY_ = 0;
    int legendLines_ = 1;
    std::uint32_t densestPdus_ = 0;
};

}  // namespace

void DrawTimeline(const TimelinePicture& picture, std::ostream& out) {
    Painter(picture, out).Draw();
}

}  // namespace kavrel::output
