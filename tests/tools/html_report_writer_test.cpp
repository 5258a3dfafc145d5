// The HTML report's writer: its data block read back as JSON, the bounds that keep a long
// run small, and the binning behind them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/output/binned_series.h"
#include "sim/output/html_report_writer.h"
#include "sim/output/report_assets.h"
#include "tests/tools/trace_fixture.h"

namespace kavrel::output {
namespace {

std::string WriteReport(const std::function<void(TraceListener&)>& run,
                        HtmlReportLimits limits = {}) {
    std::ostringstream out;
    HtmlReportWriter writer(OutputStream::Borrow(out), limits);
    run(writer);
    return out.str();
}

// The page's JSON data block.
nlohmann::json ReportData(const std::string& html) {
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t start = html.find(open);
    EXPECT_NE(start, std::string::npos);
    const std::size_t end = html.find("</script>", start);
    return nlohmann::json::parse(html.substr(start + open.size(), end - start - open.size()));
}

std::vector<std::int64_t> Undelta(const nlohmann::json& deltas) {
    std::vector<std::int64_t> out;
    std::int64_t t = 0;
    for (const auto& d : deltas) {
        t += d.get<std::int64_t>();
        out.push_back(t);
    }
    return out;
}

TEST(BinnedSeries, KeepsEveryEventUntilTheBudgetThenMergesNeighbours) {
    struct Case {
        const char* what;
        std::size_t budget;
        int events;
        std::int64_t gapNs;
        std::size_t wantBuckets;  // 0: at most the budget
    };
    const Case cases[] = {
        {"a short run: one bucket per event", 100, 10, 1000000, 10},
        {"exactly the budget", 64, 64, 640000000, 64},
        {"a day of 640 ms cycles in 1000 buckets", 1000, 135000, 640000000, 0},
        {"events closer than the starting width share a bucket", 100, 10, 100, 1},
    };
    for (const Case& c : cases) {
        BinnedSeries series(c.budget);
        for (int i = 0; i < c.events; ++i) {
            const std::uint8_t byte = static_cast<std::uint8_t>(i);
            series.Add(i * c.gapNs, 1, &byte, 1, static_cast<std::uint32_t>(i));
        }
        const auto& buckets = series.Buckets();
        if (c.wantBuckets > 0) {
            EXPECT_EQ(buckets.size(), c.wantBuckets) << c.what;
        }
        EXPECT_LE(buckets.size(), c.budget) << c.what;
        EXPECT_EQ(series.TotalCount(), static_cast<std::uint64_t>(c.events)) << c.what;
        EXPECT_EQ(series.WidthNs() & (series.WidthNs() - 1), 0) << c.what;
        std::uint64_t counted = 0;
        std::uint64_t summed = 0;
        for (std::size_t b = 0; b < buckets.size(); ++b) {
            counted += buckets[b].count;
            summed += buckets[b].sum;
            // The representative is the bucket's first event, bytes and tag included.
            const std::int64_t event = buckets[b].firstNs / c.gapNs;
            EXPECT_EQ(buckets[b].firstNs % c.gapNs, 0) << c.what;
            EXPECT_EQ(buckets[b].tag, static_cast<std::uint32_t>(event)) << c.what;
            EXPECT_EQ(buckets[b].data[0], static_cast<std::uint8_t>(event)) << c.what;
            if (b > 0) {
                EXPECT_LT(buckets[b - 1].firstNs / series.WidthNs(),
                          buckets[b].firstNs / series.WidthNs())
                    << c.what;
            }
        }
        EXPECT_EQ(counted, static_cast<std::uint64_t>(c.events)) << c.what;
        EXPECT_EQ(summed, static_cast<std::uint64_t>(c.events)) << c.what;
    }
}

TEST(BinnedSeries, CountsEventsOutOfOrderOrBeforeZeroWithoutLosingThem) {
    BinnedSeries series(4);
    for (const std::int64_t t : {5000000LL, -7LL, 3000000LL, 9000000000LL, 1LL}) {
        series.Add(t);
    }
    std::uint64_t counted = 0;
    for (const auto& bucket : series.Buckets()) {
        counted += bucket.count;
        EXPECT_GE(bucket.firstNs, 0);
    }
    EXPECT_EQ(counted, 5u);
}

TEST(HtmlReportWriter, DataBlockHoldsTheRun) {
    const std::string html = WriteReport(trace_fixture::ReplayFixture);
    // The title is text in the page; no name can end the data block early.
    EXPECT_NE(html.find("<title>Fixture &lt;run&gt; &amp; co</title>"), std::string::npos);
    const nlohmann::json data = ReportData(html);
    EXPECT_EQ(data["title"], "Fixture <run> & co");
    EXPECT_EQ(data["endNs"], 5000000000);
    EXPECT_EQ(data["startTime"], "2024-01-01T00:00:00Z");
    ASSERT_EQ(data["nodes"].size(), 3u);
    EXPECT_EQ(data["nodes"][0]["name"], "Gateway");
    const nlohmann::json& gateway = data["nodes"][0]["pdus"];
    EXPECT_EQ(gateway["total"], 2);
    EXPECT_EQ(Undelta(gateway["t"]), (std::vector<std::int64_t>{100000000, 740000123}));
    EXPECT_EQ(gateway["id"], nlohmann::json::array({0x400, 0x400}));
    EXPECT_EQ(gateway["d"][0], "0010000000000000");
    EXPECT_EQ(data["nodes"][2]["pdus"]["total"], 0);  // Brake's frame is no NM PDU
    // node, time, from, to
    EXPECT_EQ(data["states"],
              nlohmann::json::array({0, 0, 1, 5, 1, 100250000, 1, 5, 0, 3200000000, 5, 4}));
    std::map<std::string, std::vector<std::string>> markers;
    for (const auto& kind : data["markers"]) {
        markers[kind["kind"]] = kind["text"].get<std::vector<std::string>>();
    }
    EXPECT_EQ(markers["outside frame"], (std::vector<std::string>{"0x7FF [0]"}));
    EXPECT_EQ(markers["callback"], (std::vector<std::string>{"Nm_PduRxInd(1024, 0, 1, 00 10)"}));
    EXPECT_EQ(markers["interaction layer"], (std::vector<std::string>{"IlStart"}));
    EXPECT_EQ(markers["script call"], (std::vector<std::string>{"Nm_GetDLLInfo(0) = 131330"}));
    EXPECT_EQ(markers["error line"],
              (std::vector<std::string>{"Kavrel: NM message settings\nbad"}));
    const nlohmann::json& frames = data["frames"];
    EXPECT_EQ(frames["total"], 5);
    EXPECT_EQ(frames["src"], nlohmann::json::array({0, 1, 0, 2, -1}));
    EXPECT_EQ(frames["flags"], nlohmann::json::array({2, 2, 2, 1, 0}));
    EXPECT_EQ(frames["d"][3], "DEADBEEF");
    // Bus load: busy time of each bus's frames, at most the time that passed.
    EXPECT_EQ(data["buses"][0]["load"]["total"], 3);
    EXPECT_GT(data["buses"][1]["load"]["sum"][0].get<std::int64_t>(), 0);
    // The same run gives the same bytes.
    EXPECT_EQ(html, WriteReport(trace_fixture::ReplayFixture));
}

// Causes go beside the states they explain (a change without one has none): the text and
// where the link ends (a node's lane, -1 its own, -2 - bus a bus's); the interaction
// layers' activity as node, time, active.
TEST(HtmlReportWriter, CausesAndInteractionLayerActivityGoBesideTheStates) {
    const std::string html = WriteReport([](TraceListener& writer) {
        writer.Begin(trace_fixture::FixtureRun());
        writer.OnIlActivity(0, 0, true);
        writer.OnStateChange(0, 0, 1, 5);
        StateChangeEvent change{100, 1, 1, 5, {}};
        change.cause.kind = StateCause::Kind::Frame;
        change.cause.can.id = 0x400;
        change.cause.sender = 0;
        change.cause.repeatMessage = 0;
        writer.OnStateChangeEvent(change);
        change = StateChangeEvent{200, 2, 1, 5, {}};
        change.cause.kind = StateCause::Kind::TestControl;
        change.cause.name = "RequestNetwork";
        writer.OnStateChangeEvent(change);
        change = StateChangeEvent{300, 0, 5, 4, {}};
        change.cause.kind = StateCause::Kind::Timer;
        change.cause.name = kTimerRepeatMessage;
        writer.OnStateChangeEvent(change);
        writer.OnIlActivity(400, 0, false);
        writer.Finish(1000);
    });
    const nlohmann::json data = ReportData(html);
    EXPECT_EQ(data["causes"]["i"], nlohmann::json::array({1, 2, 3}));
    EXPECT_EQ(data["causes"]["to"], nlohmann::json::array({0, -3, -1}));  // Brake is on bus 1
    EXPECT_EQ(data["causes"]["text"],
              nlohmann::json::array({"NM PDU 0x400 from Gateway on body (repeat-message bit 0)",
                                     "test control RequestNetwork", "repeat-message time ended"}));
    EXPECT_EQ(data["ilActivity"], nlohmann::json::array({0, 0, 1, 0, 400, 0}));
}

// The run's problems are a data member and a script of their own, only on the page of a
// run that had any, in the order they came; a problem's text cannot end the data block.
TEST(HtmlReportWriter, ProblemsGoToTheirOwnDataMemberAndScriptOnlyWhenThereAreAny) {
    const std::vector<std::string> problems = {
        "bus body: 12 frames refused because their sender already had 64 frames waiting",
        "replay of /logs/a</script><b>.log: 3 frames due by 2s not carried before the end"};
    const std::string html = WriteReport([&](TraceListener& writer) {
        writer.Begin(trace_fixture::FixtureRun());
        for (const std::string& problem : problems) {
            writer.OnProblem(problem);
        }
        ExpectationEvent expectation;
        expectation.description = "every node is bus-sleep at the end";
        expectation.outcome = "passed";
        writer.OnExpectation(expectation);
        writer.Finish(1000);
    });
    EXPECT_EQ(html.find("</script><b>"), std::string::npos);
    const nlohmann::json data = ReportData(html);
    EXPECT_EQ(data.at("problems"), nlohmann::json(problems));
    EXPECT_EQ(data.at("expectations").size(), 1u);
    EXPECT_NE(html.find(report_assets::kProblemScript), std::string::npos);

    const std::string plain = WriteReport(trace_fixture::ReplayFixture);
    EXPECT_FALSE(ReportData(plain).contains("problems"));
    EXPECT_EQ(plain.find(report_assets::kProblemScript), std::string::npos);
}

TEST(HtmlReportWriter, LongRunStaysWithinItsBudgets) {
    HtmlReportLimits limits;
    limits.bucketsPerRun = 1280;  // five lanes: 256 each
    limits.minBucketsPerLane = 16;
    limits.markersPerKind = 100;
    limits.firstFrames = 50;
    limits.lastFrames = 30;
    constexpr int kFrames = 200000;
    const std::string html = WriteReport(
        [&](TraceListener& listener) {
            RunInfo run = trace_fixture::FixtureRun();
            listener.Begin(run);
            std::uint8_t data[8] = {0, 0x01, 0, 0, 0, 0, 0, 0};
            for (int i = 0; i < kFrames; ++i) {
                const std::int64_t t = std::int64_t{i} * 640000000;
                data[2] = static_cast<std::uint8_t>(i);
                FrameEvent frame{t, 0, *sim::CanFrame::Make(0x400, 8, data), 0, true};
                listener.OnFrame(frame);
                listener.OnIlCall(t, 0, "IlStart");
            }
            listener.Finish(std::int64_t{kFrames} * 640000000);
        },
        limits);
    const nlohmann::json data = ReportData(html);
    const nlohmann::json& pdus = data["nodes"][0]["pdus"];
    EXPECT_EQ(pdus["total"], kFrames);
    EXPECT_LE(pdus["t"].size(), 256u);
    std::int64_t counted = 0;
    for (const auto& n : pdus["n"]) {
        counted += n.get<std::int64_t>();
    }
    EXPECT_EQ(counted, kFrames);
    EXPECT_LE(data["buses"][0]["load"]["t"].size(), 256u);
    for (const auto& kind : data["markers"]) {
        if (kind["kind"] == "interaction layer") {
            EXPECT_EQ(kind["text"].size(), 100u);
            EXPECT_EQ(kind["later"]["total"], kFrames - 100);
            EXPECT_LE(kind["later"]["t"].size(), 256u);
        }
    }
    // The frame table: the first 50 frames and the last 30.
    const nlohmann::json& frames = data["frames"];
    EXPECT_EQ(frames["total"], kFrames);
    EXPECT_EQ(frames["first"], 50);
    const std::vector<std::int64_t> times = Undelta(frames["t"]);
    ASSERT_EQ(times.size(), 80u);
    EXPECT_EQ(times[49], std::int64_t{49} * 640000000);
    EXPECT_EQ(times[50], std::int64_t{kFrames - 30} * 640000000);
    EXPECT_EQ(times.back(), std::int64_t{kFrames - 1} * 640000000);
    EXPECT_LT(html.size(), 200000u);
}

}  // namespace
}  // namespace kavrel::output
