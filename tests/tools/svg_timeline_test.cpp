// The timeline's marks and tooltips, and its binning: what it keeps stays within one cell
// per column however long the run, and widens when a run goes past its planned end.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/output/svg_timeline_writer.h"
#include "sim/output/timeline_columns.h"
#include "trace_fixture.h"

namespace kavrel::output {
namespace {

constexpr std::int64_t kSecond = 1000000000;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

std::string RenderFixture() {
    std::ostringstream out;
    SvgTimelineWriter writer(OutputStream::Borrow(out));
    trace_fixture::ReplayFixture(writer);
    return out.str();
}

TEST(SvgTimelineMarks, EveryEventOfTheFixtureHasItsMarkAndTooltip) {
    const std::string svg = RenderFixture();
    const std::vector<std::string> expected = {
        // PDU ticks: time, source node, control bit vector, user data.
        "<title>Gateway NM PDU 0x400 at 0.100000 s: source node 0x00, CBV 0x10, user data 00 "
        "00 00 00 00 00</title>",
        "<title>Door NM PDU 0x405 at 0.100250 s: source node 0x05, CBV 0x00, user data 00 00 "
        "00 00 00 00</title>",
        // The empty frame from outside, on its bus, not an NM PDU.
        "<g class=\"bus\" data-bus=\"chassis\">",
        "<title>chassis: frame from outside 0x7FF at 2.500000 s, data </title>",
        "1 frame from outside</text>",
        "<title>Door: callback Nm_PduRxInd(1024, 0, 1, [00 10]) at 0.100250 s</title>",
        "<title>Door: interaction layer: IlStart at 0.100250 s</title>",
        "<title>Gateway: script call Nm_GetDLLInfo(0) = 131330 at 3.500000 s</title>",
        "<path class=\"bus-load\"",
    };
    for (const std::string& what : expected) {
        EXPECT_NE(svg.find(what), std::string::npos) << what;
    }
    EXPECT_EQ(Count(svg, "<g class=\"bus\""), 2u);
    // No test control and no expectations in the fixture: no rows for them.
    EXPECT_EQ(svg.find("class=\"test-control\""), std::string::npos);
    EXPECT_EQ(svg.find("class=\"expectations\""), std::string::npos);
}

TEST(SvgTimelineMarks, TestControlRequestsAndExpectationsGetARowEach) {
    std::ostringstream out;
    SvgTimelineWriter writer(OutputStream::Borrow(out));
    RunInfo run = trace_fixture::FixtureRun();
    writer.Begin(run);
    writer.OnTestControl({kSecond, "RequestNetwork", std::nullopt, std::nullopt, -1, 5});
    writer.OnTestControl({2 * kSecond, "AllowSwitching", "body", "Door", 0, 0});
    writer.OnTestControl({3 * kSecond, "ReleaseNetwork", "body", std::nullopt, -1, std::nullopt});
    writer.OnExpectation(
        {"Door is <awake> at 1s", 7, "passed", "was repeat-message", kSecond, kSecond});
    writer.OnExpectation(
        {"3 frames 0x400 from 0s to 2s", 8, "failed", "counted 2", 0, 2 * kSecond});
    writer.OnExpectation({"message \"x\"", 9, "failed", "not written", -1, -1});
    writer.OnExpectation({"skipped one", 10, "skipped", "", 4 * kSecond, 4 * kSecond});
    writer.Finish(5 * kSecond);
    const std::string svg = out.str();
    const std::vector<std::string> expected = {
        "<title>test control RequestNetwork(bus (all), node (all)) = 5 at 1.000000 s</title>",
        "<title>test control AllowSwitching(bus body, node Door, allow 0) = 0 at 2.000000 "
        "s</title>",
        "<title>test control ReleaseNetwork(bus body, node (all)) (no service) at 3.000000 "
        "s</title>",
        ">3 requests</text>",
        "<g class=\"expectation passed\"><title>passed: Door is &lt;awake&gt; at 1s (line 7): "
        "was repeat-message</title>",
        // A window of frames: a bar from its start to its end.
        "<g class=\"expectation failed\"><title>failed: 3 frames 0x400 from 0s to 2s (line 8): "
        "counted 2</title><line ",
        "<title>failed: message &quot;x&quot; (line 9): not written (at no particular "
        "time)</title>",
        "<g class=\"expectation skipped\"><title>skipped: skipped one (line 10)</title>",
        ">1 passed, 2 failed, 1 skipped</text>",
    };
    for (const std::string& what : expected) {
        EXPECT_NE(svg.find(what), std::string::npos) << what;
    }
}

// Each state change's cause: a link to the sender's lane for a frame, to the test-control
// row for a request, a stem on the node's own lane for a timer; many changes in one column
// are one link that counts them; a change reported without a cause has none.
TEST(SvgTimelineMarks, StateChangesLinkToTheirCauses) {
    std::ostringstream out;
    SvgTimelineWriter writer(OutputStream::Borrow(out));
    RunInfo run = trace_fixture::FixtureRun();
    run.plannedEndNs = 10 * kSecond;
    writer.Begin(run);
    writer.OnTestControl({kSecond, "RequestNetwork", std::nullopt, std::nullopt, -1, 1});
    StateChangeEvent change{kSecond, 0, 1, 5, {}};
    change.cause.kind = StateCause::Kind::TestControl;
    change.cause.name = "RequestNetwork";
    writer.OnStateChangeEvent(change);
    change = StateChangeEvent{2 * kSecond, 0, 3, 5, {}};
    change.cause.kind = StateCause::Kind::Frame;
    change.cause.bus = 0;
    change.cause.can.id = 0x405;
    change.cause.sender = 1;
    change.cause.repeatMessage = 1;
    writer.OnStateChangeEvent(change);
    for (int i = 0; i < 3; ++i) {
        change = StateChangeEvent{5 * kSecond + i, 1, i % 2 == 0 ? 2 : 1, i % 2 == 0 ? 1 : 2, {}};
        change.cause.kind = StateCause::Kind::Timer;
        change.cause.name = i % 2 == 0 ? kTimerWaitBusSleep : kTimerNmTimeout;
        writer.OnStateChangeEvent(change);
    }
    writer.OnStateChange(7 * kSecond, 2, 1, 5);
    writer.Finish(10 * kSecond);
    const std::string svg = out.str();
    const std::vector<std::string> expected = {
        "<title>Gateway: bus-sleep to repeat-message: test control RequestNetwork at 1.000000 "
        "s</title>",
        "<title>Gateway: ready-sleep to repeat-message: NM PDU 0x405 from Door on body "
        "(repeat-message bit 1) at 2.000000 s</title>",
        "<title>Door: 3 state changes from 5.000000 s to 5.000000 s; first prepare-bus-sleep to "
        "bus-sleep: wait-bus-sleep time ended</title>",
    };
    for (const std::string& what : expected) {
        EXPECT_NE(svg.find(what), std::string::npos) << what;
    }
    const std::size_t group = svg.find("<g class=\"cause-link\"");
    ASSERT_NE(group, std::string::npos);
    const std::string links = svg.substr(group, svg.find("</g>", group) - group);
    EXPECT_EQ(Count(links, "<path "), 3u) << "Brake's change came without a cause";
    // The frame's link runs from Gateway's bar down to Door's lane, which lies below it.
    const std::size_t link = svg.find("(repeat-message bit 1)");
    const std::size_t path = svg.rfind("<path d=\"M", link);
    ASSERT_NE(path, std::string::npos);
    double x = 0, from = 0, to = 0;
    ASSERT_EQ(std::sscanf(svg.c_str() + path, "<path d=\"M%lf %lfV%lf", &x, &from, &to), 3);
    EXPECT_GT(to, from + 20);
}

// The interaction layer's activity under the state bar, with a mark where its sleep time
// released the network; a node whose layer is never reported gets no band.
TEST(SvgTimelineMarks, TheInteractionLayersActivityIsABandUnderTheLane) {
    std::ostringstream out;
    SvgTimelineWriter writer(OutputStream::Borrow(out));
    RunInfo run = trace_fixture::FixtureRun();
    run.plannedEndNs = 10 * kSecond;
    writer.Begin(run);
    writer.OnIlActivity(0, 0, true);
    writer.OnIlActivity(4 * kSecond, 0, false);
    StateChangeEvent change{8 * kSecond, 0, 4, 3, {}};
    change.cause.kind = StateCause::Kind::Timer;
    change.cause.name = kTimerIlSleep;
    writer.OnStateChangeEvent(change);
    writer.Finish(10 * kSecond);
    const std::string svg = out.str();
    for (const char* what :
         {"<title>Gateway: interaction layer active from 0.000000 s to 4.000000 s</title>",
          "<title>Gateway: interaction layer idle from 4.000000 s to 10.000000 s</title>",
          "<title>Gateway: released the network, the interaction layer idle for its sleep time, "
          "at 8.000000 s</title>"}) {
        EXPECT_NE(svg.find(what), std::string::npos) << what;
    }
    EXPECT_EQ(Count(svg, "<g class=\"il-activity\">"), 1u);
}

// A node's message-window lines are marks on its lane, error lines apart; a line of no
// node has no lane to go on.
TEST(SvgTimelineMarks, MessageWindowLinesAreMarksOfTheirNode) {
    std::ostringstream out;
    SvgTimelineWriter writer(OutputStream::Borrow(out));
    RunInfo run = trace_fixture::FixtureRun();
    run.plannedEndNs = 10 * kSecond;
    writer.Begin(run);
    writer.OnMessageLine(kSecond, 1, "Nm_GetState() = 5 <ok>", false);
    writer.OnMessageLine(2 * kSecond, 1, "Error: no timer", true);
    writer.OnMessageLine(3 * kSecond, kNoNode, "Test control: x", false);
    writer.Finish(10 * kSecond);
    const std::string svg = out.str();
    EXPECT_NE(svg.find("<g class=\"message-line\">\n<g><title>Door: message &quot;Nm_GetState() = "
                       "5 &lt;ok&gt;&quot; at 1.000000 s</title>"),
              std::string::npos);
    EXPECT_NE(svg.find("<g class=\"error-line\">\n<g><title>Door: error line &quot;Error: no "
                       "timer&quot; at 2.000000 s</title>"),
              std::string::npos);
    EXPECT_EQ(svg.find("Test control: x"), std::string::npos);
}

// A node that sends every 10 ms for a day, and whose state flips many times within one
// column: the store keeps no more cells than columns, and the picture shows a density
// band and one mark for the flips instead of drawing what cannot be told apart.
TEST(SvgTimelineBinning, ADayOfPdusKeepsOneCellPerColumnAndDrawsABand) {
    const std::int64_t day = 86400 * kSecond;
    TimeColumns columns;
    columns.Reset(day);
    FrameCells cells;
    const std::uint8_t data[8] = {};
    std::uint64_t frames = 0;
    for (std::int64_t t = 0; t <= day; t += 10000000) {
        cells.Add(columns.Column(t), t, 0x400, false, true, 8, data);
        ++frames;
    }
    EXPECT_LE(cells.Cells().size(), static_cast<std::size_t>(kTimelineColumns));
    std::uint64_t counted = 0;
    for (const FrameCell& cell : cells.Cells()) {
        counted += cell.count;
    }
    EXPECT_EQ(counted, frames);  // merged, not lost

    std::ostringstream out;
    SvgTimelineWriter writer(OutputStream::Borrow(out));
    RunInfo run;
    run.buses = {{"bus", 500000}};
    run.nodes = {{"N", 0}};
    run.plannedEndNs = day;
    writer.Begin(run);
    writer.OnStateChange(0, 0, 1, 5);
    for (std::int64_t t = 0; t < day; t += 10000000) {
        writer.OnFrame(
            FrameEvent{t + 250000, 0, *sim::CanFrame::Make(0x400, 8, std::data(data)), 0, true, t});
    }
    // Within one column (92 s): ten switches between ready-sleep and normal-operation.
    for (int i = 0; i < 10; ++i) {
        writer.OnStateChange(3600 * kSecond + i * kSecond, 0, i % 2 == 0 ? 5 : 3, 4);
        writer.OnStateChange(3600 * kSecond + i * kSecond + 500000000, 0, 4, 3);
    }
    writer.Finish(day);
    const std::string svg = out.str();
    EXPECT_NE(svg.find("<g class=\"pdu-density\""), std::string::npos);
    EXPECT_EQ(svg.find("<g class=\"pdu\""), std::string::npos);
    EXPECT_NE(svg.find(">8640000 PDUs</text>"), std::string::npos);
    EXPECT_NE(svg.find("<title>N: normal-operation to ready-sleep in 20 state changes from "
                       "3600.000 s to 3609.500 s</title>"),
              std::string::npos);
    EXPECT_NE(svg.find("<title>8640000 NM PDUs of N from 0.000250 s to 86399.990250 s</title>"),
              std::string::npos);
    EXPECT_LT(svg.size(), 30000u);
}

// A run that goes on past its planned end (or has none) widens the columns: what was kept
// merges pairwise and nothing is lost or drawn off the plot.
TEST(SvgTimelineBinning, EventsPastThePlannedEndWidenTheColumns) {
    TimeColumns columns;
    columns.Reset(kSecond);
    const std::int64_t before = columns.ColumnNs();
    EXPECT_EQ(columns.WideningFor(kSecond), 1);
    EXPECT_EQ(columns.WideningFor(4 * kSecond), 4);
    EXPECT_EQ(columns.WideningFor(INT64_MAX) > 1, true);

    FrameCells cells;
    MarkerCells marks;
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (std::uint32_t c : {0u, 1u, 2u, 3u, 938u, 939u}) {
        cells.Add(c, c * before, 0x400, false, true, 8, data);
        marks.Add(c, c * before, [c] { return std::to_string(c); });
    }
    cells.Widen(2);
    marks.Widen(2);
    ASSERT_EQ(cells.Cells().size(), 3u);
    EXPECT_EQ(cells.Cells()[0].count, 2u);
    EXPECT_EQ(cells.Cells()[1].column, 1u);
    EXPECT_EQ(cells.Cells()[2].column, 469u);
    EXPECT_EQ(cells.Cells()[2].firstNs, 938 * before);  // the first frame kept in full
    EXPECT_EQ(cells.Cells()[2].data[7], 8);
    ASSERT_EQ(marks.Cells().size(), 3u);
    EXPECT_EQ(marks.Cells()[2].first, "938");
    EXPECT_EQ(marks.Cells()[2].lastNs, 939 * before);

    // Through the writer: planned for 1 s, run for 100 s.
    std::ostringstream out;
    SvgTimelineWriter writer(OutputStream::Borrow(out));
    RunInfo run;
    run.buses = {{"bus", 500000}};
    run.nodes = {{"N", 0}};
    run.plannedEndNs = kSecond;
    writer.Begin(run);
    for (std::int64_t t = 0; t <= 100 * kSecond; t += 10 * kSecond) {
        writer.OnFrame(
            FrameEvent{t, 0, *sim::CanFrame::Make(0x400, 8, std::data(data)), 0, true, t - 250000});
    }
    writer.Finish(100 * kSecond);
    const std::string svg = out.str();
    EXPECT_EQ(Count(svg, " NM PDU 0x400 at "), 11u);  // ten seconds apart: all drawn apart
    EXPECT_NE(svg.find(" NM PDU 0x400 at 100.000000 s"), std::string::npos);
    EXPECT_NE(svg.find(">90 s</text>"), std::string::npos);  // the axis follows the run
}

TEST(SvgTimelineBinning, BusyTimeIsSharedAmongTheColumnsAFrameSpans) {
    TimeColumns columns;
    columns.Reset(kTimelineColumns * 1000 - 1);  // 1000 ns per column
    ASSERT_EQ(columns.ColumnNs(), 1000);
    BusyColumns busy;
    busy.Add(columns, 900, 2100);   // 100 in column 0, 1000 in 1, 100 in 2
    busy.Add(columns, 2500, 2600);  // 100 more in column 2
    busy.Add(columns, -50, 0);      // nothing: before the run
    EXPECT_EQ(busy.Busy()[0], 100);
    EXPECT_EQ(busy.Busy()[1], 1000);
    EXPECT_EQ(busy.Busy()[2], 200);
    busy.Widen(2);
    EXPECT_EQ(busy.Busy()[0], 1100);
    EXPECT_EQ(busy.Busy()[1], 200);
}

// State changes: a table of (changes) and the segments that must remain.
TEST(SvgTimelineBinning, StateChangesWithinOneColumnMergeIntoOneMarkedSegment) {
    struct Change {
        std::int64_t t;
        int from, to;
    };
    struct Case {
        const char* what;
        std::vector<Change> changes;
        std::vector<std::pair<std::int64_t, int>> segments;  // start, final state
        std::vector<bool> mixed;
    };
    const std::int64_t column = 1000;
    const std::vector<Case> cases = {
        {"the start state at 0 is no change", {{0, 1, 5}}, {{0, 5}}, {false}},
        {"changes in columns of their own",
         {{0, 1, 5}, {3000, 5, 4}, {9000, 4, 3}},
         {{0, 5}, {3000, 4}, {9000, 3}},
         {false, false, false}},
        {"a first change later in column 0 marks the state before it",
         {{10, 1, 5}},
         {{0, 5}},
         {true}},
        {"two changes in one column",
         {{0, 1, 5}, {3000, 5, 4}, {3500, 4, 3}},
         {{0, 5}, {3000, 3}},
         {false, true}},
        {"a change to the state the node is in adds nothing",
         {{0, 1, 5}, {4000, 5, 5}},
         {{0, 5}},
         {false}},
    };
    for (const Case& c : cases) {
        StateSegments states;
        for (const Change& change : c.changes) {
            states.Change(static_cast<std::uint32_t>(change.t / column), change.t, change.from,
                          change.to, column);
        }
        ASSERT_EQ(states.Segments().size(), c.segments.size()) << c.what;
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ(states.Segments()[i].startNs, c.segments[i].first) << c.what;
            EXPECT_EQ(states.Segments()[i].state, c.segments[i].second) << c.what;
            EXPECT_EQ(StateSegments::Mixed(states.Segments()[i]), c.mixed[i]) << c.what;
        }
    }
}

}  // namespace
}  // namespace kavrel::output
