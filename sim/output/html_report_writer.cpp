/*
 * Collects a run in memory and writes it at the end as one HTML page with the data embedded as
 * JSON. Begin sizes the per-lane series from the run's nodes and buses, and the event methods then
 * fill lists and series, some of them bounded by the limits. Finish has WriteData build the JSON
 * and puts it, with title, styles and scripts, into the page template. Because nothing is written
 * before Finish, a run that does not reach it leaves no report.
 */
#include "sim/output/html_report_writer.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "sim/core/can_frame.h"
#include "sim/output/json_text.h"
#include "sim/output/nm_palette.h"
#include "sim/output/report_assets.h"
#include "sim/output/state_cause_text.h"
#include "sim/output/svg_text.h"
#include "sim/output/utc_time.h"

namespace kavrel::output {

namespace {

using json_text::AppendHexString;
using json_text::AppendInt;
using json_text::AppendString;

// Indexed by MarkerKind, so the order has to follow that enum. The assertion below catches a wrong
// number of names but not a wrong order.
constexpr const char* kMarkerKindNames[] = {"outside frame",     "script call",  "callback",
                                            "interaction layer", "test control", "error line",
                                            "message line"};
static_assert(std::size(kMarkerKindNames) == HtmlReportWriter::kMarkerKinds);

// Bus load is binned from about a millisecond up: finer says nothing about load.
constexpr std::int64_t kLoadStartWidthNs = 1 << 20;

// Numbers are written in decimal and byte arguments as hex pairs: 5 and the bytes 01 0A give "(5,
// 01 0A)".
void AppendArgsText(std::string& out, std::span<const CallArg> args) {
    out += '(';
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        if (args[i].isBytes) {
            // Room for a blank, two hex digits and the terminator.
            char hex[4];
            for (std::size_t k = 0; k < args[i].bytes.size(); ++k) {
                std::snprintf(hex, sizeof hex, k == 0 ? "%02X" : " %02X", args[i].bytes[k]);
                out += hex;
            }
        } else {
            out += std::to_string(args[i].number);
        }
    }
    out += ')';
}

// Busy time of a frame on its bus: from its start of frame when the trace gives it, else
// from its exact bit count (stuff bits included).
std::uint64_t BusyNs(const FrameEvent& frame, std::uint32_t bitRate) {
    // A start that is negative or later than the end counts as not given.
    if (frame.startNs >= 0 && frame.startNs <= frame.timeNs) {
        return static_cast<std::uint64_t>(frame.timeNs - frame.startNs);
    }
    // Without a bit rate there is no duration to work out, and the division below would be by
    // zero.
    if (bitRate == 0) {
        return 0;
    }
    // Multiplying before dividing keeps whole nanoseconds: 111 bits at 500000 bit/s give 222000.
    const std::uint64_t bits = sim::ComputeFrameBits(frame.can).total;
    return bits * 1000000000ULL / bitRate;
}

// Times as a JSON array of differences from the previous one (the first from 0), which
// keeps long runs short.
template <typename Items, typename Time>
void AppendTimeDeltas(std::string& out, const Items& items, Time time) {
    out += '[';
    // Times 100, 250, 250 become [100,150,0]. A reader gets them back by adding up; a step back in
    // time simply gives a negative difference.
    std::int64_t previous = 0;
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            out += ',';
        }
        first = false;
        const std::int64_t t = time(item);
        AppendInt(out, t - previous);
        previous = t;
    }
    out += ']';
}

template <typename Items, typename Value>
void AppendInts(std::string& out, const Items& items, Value value) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            out += ',';
        }
        first = false;
        AppendInt(out, static_cast<std::int64_t>(value(item)));
    }
    out += ']';
}

// withBytes: the representatives' tags ("id") and bytes ("d"); withSum: the values' sums.
void AppendSeries(std::string& out, const BinnedSeries& series, bool withBytes, bool withSum) {
    // The arrays written here run in parallel: position i in each of them belongs to the same
    // bucket.
    const auto& buckets = series.Buckets();
    out += "{\"width\":";
    AppendInt(out, series.WidthNs());
    out += ",\"total\":";
    AppendInt(out, static_cast<std::int64_t>(series.TotalCount()));
    out += ",\"t\":";
    // The time of the first event in the bucket, not the start of the bucket's span.
    AppendTimeDeltas(out, buckets, [](const BinnedSeries::Bucket& b) { return b.firstNs; });
    out += ",\"n\":";
    AppendInts(out, buckets, [](const BinnedSeries::Bucket& b) { return b.count; });
    if (withSum) {
        out += ",\"sum\":";
        AppendInts(out, buckets, [](const BinnedSeries::Bucket& b) { return b.sum; });
    }
    if (withBytes) {
        out += ",\"id\":";
        AppendInts(out, buckets, [](const BinnedSeries::Bucket& b) { return b.tag; });
        out += ",\"d\":[";
        for (std::size_t i = 0; i < buckets.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            // Only the bytes the event had, so an event without data gives an empty string.
            AppendHexString(out, {buckets[i].data.data(), buckets[i].dlc});
        }
        out += ']';
    }
    out += '}';
}

}  // namespace

HtmlReportWriter::HtmlReportWriter(OutputStream out, HtmlReportLimits limits)
    : out_(std::move(out)), limits_(limits) {}

void HtmlReportWriter::Begin(const RunInfo& run) {
    // Copied because names, bit rates and layout are needed again for later events and in Finish.
    run_ = run;
    faults_.Begin(run);
    // At least 1, so a run without nodes and buses does not divide by zero.
    const std::size_t lanes = std::max<std::size_t>(1, run.nodes.size() + run.buses.size());
    // Shares the budget among the lanes but keeps a minimum for each. If bucketsPerRun were 20000,
    // ten lanes would get 2000 each, unless minBucketsPerLane is higher.
    const std::size_t perLane = std::max(limits_.minBucketsPerLane, limits_.bucketsPerRun / lanes);
    // One series per node and one per bus, so that node and bus indices can be used directly.
    // WriteData relies on these sizes.
    pdus_.assign(run.nodes.size(), BinnedSeries(perLane));
    load_.assign(run.buses.size(), BinnedSeries(perLane, kLoadStartWidthNs));
    // One list per kind must exist before the first marker, since AddMarker indexes by kind
    // without a check.
    markers_.clear();
    for (int k = 0; k < kMarkerKinds; ++k) {
        markers_.emplace_back(perLane);
    }
}

void HtmlReportWriter::AddMarker(MarkerKind kind, std::int64_t timeNs, int lane, std::string text) {
    lastEventNs_ = std::max(lastEventNs_, timeNs);
    MarkerList& list = markers_[static_cast<std::size_t>(kind)];
    // The first markers of a kind keep their lane and text; later ones only add to a count over
    // time. With a limit of 3, five events give three full markers and a later total of 2.
    if (list.kept.size() < limits_.markersPerKind) {
        list.kept.push_back(Marker{timeNs, lane, std::move(text)});
    } else {
        list.later.Add(timeNs);
    }
}

void HtmlReportWriter::OnFrame(const FrameEvent& frame) {
    lastEventNs_ = std::max(lastEventNs_, frame.timeNs);
    ++frameCount_;
    const std::uint8_t dlc = std::min<std::uint8_t>(frame.can.dlc, 8);
    // A fixed-size copy of the frame. In the flags, 1 stands for an extended identifier and 2 for
    // nmPdu, so a frame with both has 3.
    KeptFrame kept{frame.timeNs,
                   frame.can.id,
                   frame.sender,
                   static_cast<std::uint16_t>(frame.bus),
                   dlc,
                   static_cast<std::uint8_t>((frame.can.extended ? 1 : 0) | (frame.nmPdu ? 2 : 0)),
                   {}};
    std::copy_n(frame.can.data.data(), dlc, kept.data.begin());
    // Fills the first group, then lets the last group slide along. With limits of 2 and 2, six
    // frames leave numbers 1, 2, 5 and 6; no frame is in both groups.
    if (firstFrames_.size() < limits_.firstFrames) {
        firstFrames_.push_back(kept);
    } else if (limits_.lastFrames > 0) {
        if (lastFrames_.size() == limits_.lastFrames) {
            lastFrames_.pop_front();
        }
        lastFrames_.push_back(kept);
    }
    // A frame on a bus the run did not list still counts and is kept for the table, but adds no
    // load.
    if (frame.bus >= 0 && static_cast<std::size_t>(frame.bus) < load_.size()) {
        const auto bus = static_cast<std::size_t>(frame.bus);
        load_[bus].Add(frame.timeNs, BusyNs(frame, run_.buses[bus].bitRate));
    }
    // The value is 0 because these series are written without their sums; the frame's identifier
    // and bytes are what the bucket's first event provides.
    if (frame.nmPdu && frame.sender >= 0 && static_cast<std::size_t>(frame.sender) < pdus_.size()) {
        pdus_[static_cast<std::size_t>(frame.sender)].Add(frame.timeNs, 0, frame.can.data.data(),
                                                          dlc, frame.can.id);
    }
    // A frame without a sending node came from outside and also becomes a marker, whose lane is
    // the bus.
    if (frame.sender == kNoNode) {
        // The longest text, an extended identifier with 8 bytes, takes 38 characters, as in
        // "0x12345678 [8]" followed by eight times a blank and two digits.
        char text[64];
        int used =
            std::snprintf(text, sizeof text, frame.can.extended ? "0x%08X [%u]" : "0x%03X [%u]",
                          static_cast<unsigned>(frame.can.id), static_cast<unsigned>(dlc));
        // Stops if formatting failed or if a blank, two digits and the terminator would no longer
        // fit.
        for (std::uint8_t i = 0; i < dlc && used > 0 && used + 4 < static_cast<int>(sizeof text);
             ++i) {
            used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                                  " %02X", frame.can.data[i]);
        }
        AddMarker(kOutsideFrame, frame.timeNs, frame.bus, text);
    }
}

void HtmlReportWriter::OnStateChange(std::int64_t timeNs, int node, int from, int to) {
    lastEventNs_ = std::max(lastEventNs_, timeNs);
    states_.push_back(StateChange{timeNs, node, from, to});
}

void HtmlReportWriter::OnStateChangeEvent(const StateChangeEvent& change) {
    // Has to come first: it appends the change whose index is stored with the cause below.
    OnStateChange(change.timeNs, change.node, change.from, change.to);
    const StateCause& cause = change.cause;
    // A change without a known cause gets no entry, so causes_ can be shorter than states_. That
    // is why each cause carries the index of its change.
    if (cause.kind == StateCause::Kind::Unknown) {
        return;
    }
    const int target = StateCauseTarget(cause, change.node, run_);
    causes_.push_back(Cause{states_.size() - 1, target, StateCauseText(cause, change.node, run_)});
}

void HtmlReportWriter::OnIlActivity(std::int64_t timeNs, int node, bool active) {
    lastEventNs_ = std::max(lastEventNs_, timeNs);
    ilActivity_.push_back(IlActivity{timeNs, node, active});
}

void HtmlReportWriter::OnMessageLine(std::int64_t timeNs, int node, std::string_view text,
                                     bool isError) {
    // For this and the other node events the lane is a node index, while outside frames and test
    // control use a bus index. The meaning of a lane depends on the marker's kind.
    AddMarker(isError ? kErrorLine : kMessageLine, timeNs, node, std::string(text));
}

void HtmlReportWriter::OnCallback(std::int64_t timeNs, int node, std::string_view name,
                                  std::span<const CallArg> args) {
    std::string text(name);
    AppendArgsText(text, args);
    AddMarker(kCallback, timeNs, node, std::move(text));
}

void HtmlReportWriter::OnIlCall(std::int64_t timeNs, int node, std::string_view what) {
    AddMarker(kIlCall, timeNs, node, std::string(what));
}

// Like a callback with the result added, for example "name(1, 2) = 0".
void HtmlReportWriter::OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                                    std::span<const CallArg> args, std::int64_t result) {
    std::string text(name);
    AppendArgsText(text, args);
    text += " = " + std::to_string(result);
    AddMarker(kScriptCall, timeNs, node, std::move(text));
}

void HtmlReportWriter::OnTestControl(const TestControlEvent& request) {
    // Builds one line from the request, with "(all)" for a bus or node that was not given.
    std::string text(request.operation);
    text += " bus " + (request.bus ? std::string(*request.bus) : std::string("(all)"));
    text += " node " + (request.node ? std::string(*request.node) : std::string("(all)"));
    // A negative value means that the request has none, so the part is left out.
    if (request.allow >= 0) {
        text += " allow " + std::to_string(request.allow);
    }
    text += request.result ? " = " + std::to_string(*request.result) : " (no service)";
    // Stays -1 when the request names no bus or a name the run does not have, so the marker
    // belongs to no lane.
    int lane = -1;
    for (std::size_t b = 0; request.bus && b < run_.buses.size(); ++b) {
        if (run_.buses[b].name == *request.bus) {
            lane = static_cast<int>(b);
        }
    }
    AddMarker(kTestControl, request.timeNs, lane, std::move(text));
}

void HtmlReportWriter::OnProblem(std::string_view text) {
    problems_.emplace_back(text);
}

void HtmlReportWriter::OnExpectation(const ExpectationEvent& result) {
    // The texts are copied into strings, because the report needs them long after the event has
    // passed.
    expectations_.push_back(Expectation{std::string(result.description), result.line,
                                        std::string(result.outcome), std::string(result.detail),
                                        result.atNs, result.toNs});
}

// The causes beside the states: ,"causes":{"i":[state indices],"to":[targets],"text":[...]},
// and the interaction layers' activity: ,"ilActivity":[node, time, 1 active or 0 idle, ...].
void HtmlReportWriter::WriteCauses(std::string& out) const {
    // Written as three arrays of equal length, so the same position in each describes one cause.
    out += ",\"causes\":{\"i\":[";
    for (std::size_t i = 0; i < causes_.size(); ++i) {
        out += i > 0 ? "," : "";
        AppendInt(out, static_cast<std::int64_t>(causes_[i].state));
    }
    out += "],\"to\":[";
    for (std::size_t i = 0; i < causes_.size(); ++i) {
        out += i > 0 ? "," : "";
        AppendInt(out, causes_[i].target);
    }
    out += "],\"text\":[";
    for (std::size_t i = 0; i < causes_.size(); ++i) {
        out += i > 0 ? "," : "";
        AppendString(out, causes_[i].text);
    }
    out += "]},\"ilActivity\":[";
    // A flat list in steps of three: node 2 becoming active at 5000000 ns adds 2,5000000,1.
    for (std::size_t i = 0; i < ilActivity_.size(); ++i) {
        out += i > 0 ? "," : "";
        AppendInt(out, ilActivity_[i].node);
        out += ',';
        AppendInt(out, ilActivity_[i].timeNs);
        out += ilActivity_[i].active ? ",1" : ",0";
    }
    out += ']';
}

// Builds the JSON text by hand, member by member, and changes nothing in the writer. Text from the
// run goes through AppendString, while member names are written literally, so the commas and
// brackets in the literals must be kept in balance when a member is added.
void HtmlReportWriter::WriteData(std::string& out, std::int64_t endTimeNs) const {
    out += "{\"format\":\"kavrel-report\",\"version\":1,\"title\":";
    AppendString(out, run_.title);
    out += ",\"startTime\":";
    AppendString(out, FormatUtc(run_.startTimeNs));
    out += ",\"endNs\":";
    AppendInt(out, endTimeNs);
    const PduLayout& layout = run_.pduLayout;
    out += ",\"layout\":{\"length\":";
    AppendInt(out, layout.length);
    out += ",\"nodeIdPosition\":";
    AppendInt(out, layout.nidPosition);
    out += ",\"cbvPosition\":";
    AppendInt(out, layout.cbvPosition);
    out += ",\"userDataStart\":";
    AppendInt(out, layout.userDataStart);
    out += "},\"buses\":[";
    for (std::size_t b = 0; b < run_.buses.size(); ++b) {
        const BusInfo& bus = run_.buses[b];
        out += b > 0 ? ",{\"name\":" : "{\"name\":";
        AppendString(out, bus.name);
        out += ",\"bitRate\":";
        AppendInt(out, bus.bitRate);
        out += ",\"nmBase\":";
        AppendInt(out, bus.nmBase);
        out += ",\"nmCount\":";
        AppendInt(out, bus.nmCount);
        out += bus.nmExtended ? ",\"nmExtended\":true" : ",\"nmExtended\":false";
        out += ",\"load\":";
        // The sums are busy nanoseconds, so a sum of 524288 in a bucket 1048576 wide means half
        // load.
        AppendSeries(out, load_[b], false, true);
        out += '}';
    }
    out += "],\"nodes\":[";
    for (std::size_t n = 0; n < run_.nodes.size(); ++n) {
        out += n > 0 ? ",{\"name\":" : "{\"name\":";
        AppendString(out, run_.nodes[n].name);
        out += ",\"bus\":";
        AppendInt(out, run_.nodes[n].bus);
        out += ",\"pdus\":";
        // Identifiers and bytes are included here, but no sums, which would be zero.
        AppendSeries(out, pdus_[n], true, false);
        out += '}';
    }
    // [node, time, from, to]: four numbers per change.
    out += "],\"states\":[";
    for (std::size_t i = 0; i < states_.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        AppendInt(out, states_[i].node);
        out += ',';
        AppendInt(out, states_[i].timeNs);
        out += ',';
        AppendInt(out, states_[i].from);
        out += ',';
        AppendInt(out, states_[i].to);
    }
    out += ']';
    WriteCauses(out);
    out += ",\"markers\":[";
    // The position in the list selects the kind's name, so a list is written even when it holds no
    // markers.
    for (std::size_t k = 0; k < markers_.size(); ++k) {
        const MarkerList& list = markers_[k];
        out += k > 0 ? ",{\"kind\":" : "{\"kind\":";
        AppendString(out, kMarkerKindNames[k]);
        out += ",\"t\":";
        AppendTimeDeltas(out, list.kept, [](const Marker& m) { return m.timeNs; });
        out += ",\"lane\":";
        AppendInts(out, list.kept, [](const Marker& m) { return m.lane; });
        out += ",\"text\":[";
        for (std::size_t i = 0; i < list.kept.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            AppendString(out, list.kept[i].text);
        }
        // Markers beyond the limit appear as counts over time, without lane or text.
        out += "],\"later\":";
        AppendSeries(out, list.later, false, false);
        out += '}';
    }
    out += "],\"expectations\":[";
    for (std::size_t i = 0; i < expectations_.size(); ++i) {
        const Expectation& e = expectations_[i];
        out += i > 0 ? ",{\"description\":" : "{\"description\":";
        AppendString(out, e.description);
        out += ",\"line\":";
        AppendInt(out, e.line);
        out += ",\"outcome\":";
        AppendString(out, e.outcome);
        out += ",\"detail\":";
        AppendString(out, e.detail);
        out += ",\"atNs\":";
        AppendInt(out, e.atNs);
        out += ",\"toNs\":";
        AppendInt(out, e.toNs);
        out += '}';
    }
    // The table's frames: the first ones, then the last ones; "first" says where the
    // second group begins, total how many the run had.
    std::vector<const KeptFrame*> frames;
    // Pointers avoid copying the frames, and they stay valid because neither container changes
    // while this method runs.
    for (const KeptFrame& f : firstFrames_) {
        frames.push_back(&f);
    }
    for (const KeptFrame& f : lastFrames_) {
        frames.push_back(&f);
    }
    out += "],\"frames\":{\"total\":";
    AppendInt(out, static_cast<std::int64_t>(frameCount_));
    out += ",\"first\":";
    // A reader can tell the gap from these numbers: with a total of 6, 2 first frames and 4
    // entries in the arrays, two frames were left out between the second and the third entry.
    AppendInt(out, static_cast<std::int64_t>(firstFrames_.size()));
    out += ",\"t\":";
    // The differences run on across both groups, so the first frame of the second group is
    // measured from the last one of the first.
    AppendTimeDeltas(out, frames, [](const KeptFrame* f) { return f->timeNs; });
    out += ",\"bus\":";
    AppendInts(out, frames, [](const KeptFrame* f) { return f->bus; });
    out += ",\"id\":";
    AppendInts(out, frames, [](const KeptFrame* f) { return f->id; });
    out += ",\"src\":";
    AppendInts(out, frames, [](const KeptFrame* f) { return f->sender; });
    out += ",\"flags\":";
    AppendInts(out, frames, [](const KeptFrame* f) { return f->flags; });
    out += ",\"d\":[";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        AppendHexString(out, {frames[i]->data.data(), frames[i]->dlc});
    }
    out += "]}";
    // Only a run with problems has the member, so that the page of every other run stays
    // as it was.
    if (!problems_.empty()) {
        out += ",\"problems\":[";
        for (std::size_t i = 0; i < problems_.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            AppendString(out, problems_[i]);
        }
        out += ']';
    }
    out += '}';
    // '<' stands only inside strings; escaped, no text can end the script block early.
    std::string::size_type at = 0;
    // The replacement holds no '<' itself, so the search moves on and ends. JSON reads the escape
    // as the same character, so the text shown does not change.
    while ((at = out.find('<', at)) != std::string::npos) {
        out.replace(at, 1, "\\u003c");
    }
}

void HtmlReportWriter::OnErrorFrame(const ErrorFrameEvent& frame) {
    // Without fault support in this run the event is ignored altogether and does not extend the
    // report's end either.
    if (!faults_.Enabled()) {
        return;
    }
    lastEventNs_ = std::max(lastEventNs_, frame.timeNs);
    faults_.OnErrorFrame(frame);
}

void HtmlReportWriter::OnControllerState(const ControllerEvent& change) {
    // Left out for the same reason as an error frame, before the last event time is touched.
    if (!faults_.Enabled()) {
        return;
    }
    lastEventNs_ = std::max(lastEventNs_, change.timeNs);
    faults_.OnControllerState(change);
}

void HtmlReportWriter::OnFault(const FaultEvent& fault) {
    if (!faults_.Enabled()) {
        return;
    }
    lastEventNs_ = std::max(lastEventNs_, fault.timeNs);
    faults_.OnFault(fault);
}

void HtmlReportWriter::Finish(std::int64_t endTimeNs) {
    // Events may carry a time after the given end; the report is then extended so that they still
    // lie inside it.
    endTimeNs = std::max(endTimeNs, lastEventNs_);
    std::string data;
    WriteData(data, endTimeNs);
    if (faults_.Enabled()) {
        // One more member of the data object, which WriteData closed.
        data.pop_back();
        data += ",\"faults\":";
        faults_.AppendJson(data);
        data += '}';
    }
    // The title goes into the page as markup and not as JSON, so it needs its own escaping. An
    // empty one gets a default.
    const std::string title = svg_text::Xml(run_.title.empty() ? "Kavrel run" : run_.title);
    std::string_view page = report_assets::kPage;
    std::string html;
    // The page template holds four places: {{title}}, {{style}}, {{data}}, {{script}}.
    while (!page.empty()) {
        // Works on a view that shrinks from the front. Inserted text goes straight to the output
        // and is not searched again, so braces in a title or in the data are not taken for a
        // place.
        const std::size_t open = page.find("{{");
        const std::size_t close = open == std::string_view::npos ? open : page.find("}}", open);
        // Without another complete pair of braces the rest of the template is copied as it stands,
        // which also covers an opening pair that is not closed.
        if (close == std::string_view::npos) {
            html += page;
            break;
        }
        html += page.substr(0, open);
        const std::string_view name = page.substr(open + 2, close - open - 2);
        if (name == "title") {
            html += title;
        } else if (name == "style") {
            html += PaletteCss();
            html += report_assets::kStyle;
            html += report_assets::kOverviewStyle;
        } else if (name == "data") {
            html += data;
        } else if (name == "script") {
            html += report_assets::kScript;
            html += report_assets::kStateOverview;
            html += report_assets::kOverviewScript;
            // Added under the same condition as the faults member of the data, so script and data
            // come together.
            if (faults_.Enabled()) {
                html += report_assets::kFaultScript;
            }
            // Matches the condition under which WriteData adds the problems member.
            if (!problems_.empty()) {
                html += report_assets::kProblemScript;
            }
        } else {
            // An unknown name is copied through with its braces.
            html += page.substr(open, close + 2 - open);
        }
        // Skips past the closing braces, so each round gets shorter and the loop ends.
        page.remove_prefix(close + 2);
    }
    out_.stream().write(html.data(), static_cast<std::streamsize>(html.size()));
    out_.Flush();
}

}  // namespace kavrel::output
