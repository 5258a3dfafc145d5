// The trace writers' outputs for one fixed run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/nm_state_text.h"
#include "sim/output/candump_writer.h"
#include "sim/output/json_lines_writer.h"
#include "sim/output/message_window_writer.h"
#include "sim/output/pcap_writer.h"
#include "sim/output/svg_timeline_writer.h"
#include "sim/output/time_text.h"
#include "sim/output/trace_fanout.h"
#include "trace_fixture.h"

namespace kavrel::output {
namespace {

using trace_fixture::ReplayFixture;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

template <typename Writer>
std::string Render() {
    std::ostringstream out;
    Writer writer(OutputStream::Borrow(out));
    ReplayFixture(writer);
    return out.str();
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(CandumpWriter, WritesOneExactLinePerFrame) {
    // Wall-clock seconds: the default start time, 2024-01-01T00:00:00Z, plus simulation time.
    EXPECT_EQ(Lines(Render<CandumpWriter>()), (std::vector<std::string>{
                                                  "(1704067200.100000) body 400#0010000000000000",
                                                  "(1704067200.100250) body 405#0500000000000000",
                                                  "(1704067200.740000) body 400#0000000000000000",
                                                  "(1704067201.000000) chassis 18DAF110#DEADBEEF",
                                                  "(1704067202.500000) chassis 7FF#",
                                              }));
}

TEST(MessageWindowWriter, WritesTimeMarkerNodeAndOneLinePerMessage) {
    EXPECT_EQ(Lines(Render<MessageWindowWriter>()),
              (std::vector<std::string>{
                  "    0.100250   Door     Start from ext. Wakeup. Wakeup-ID=400",
                  "    4.000000 !          Kavrel: NM message settings bad",
              }));
}

std::uint32_t Little32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::string Hex(const std::string& bytes, std::size_t at, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = at; i < at + count; ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

// candump.log and the pcap files count from the run's start time, whatever it is, as
// trace.pcapng does: one frame at 0.25 s of a run that starts at 2025-03-04T04:06:07.5Z.
TEST(WallClockWriters, CountFromTheRunsStartTime) {
    RunInfo run = trace_fixture::FixtureRun();
    run.startTimeNs = 1741061167LL * 1000000000 + 500000000;
    FrameEvent frame;
    frame.timeNs = 250000000;
    const std::uint8_t data[] = {0xAB};
    frame.can = *sim::CanFrame::Make(0x123, 1, data);

    std::ostringstream candump;
    std::ostringstream pcap;
    CandumpWriter candumpWriter(OutputStream::Borrow(candump));
    PcapWriter pcapWriter(OutputStream::Borrow(pcap));
    for (TraceListener* writer :
         {static_cast<TraceListener*>(&candumpWriter), static_cast<TraceListener*>(&pcapWriter)}) {
        writer->Begin(run);
        writer->OnFrame(frame);
        writer->Finish(frame.timeNs);
    }
    EXPECT_EQ(candump.str(), "(1741061167.750000) body 123#AB\n");
    ASSERT_EQ(pcap.str().size(), 24u + 32u);
    EXPECT_EQ(Little32(pcap.str(), 24), 1741061167u);
    EXPECT_EQ(Little32(pcap.str(), 28), 750000000u);
}

TEST(PcapWriter, WritesTheSocketCanHeaderAndRecords) {
    const std::string pcap = Render<PcapWriter>();
    ASSERT_EQ(pcap.size(), 24u + 5 * 32u);
    // Nanosecond magic, version 2.4, zone 0, accuracy 0, snapshot 16, link type 227.
    EXPECT_EQ(Hex(pcap, 0, 24),
              "4d3cb2a1020004000000000000000000100000"
              "00e3000000");

    // Third frame: 0.740000123 s, standard 0x400.
    const std::size_t third = 24 + 2 * 32;
    EXPECT_EQ(Little32(pcap, third), 1704067200u);  // from the default start time
    EXPECT_EQ(Little32(pcap, third + 4), 740000123u);
    EXPECT_EQ(Little32(pcap, third + 8), 16u);
    EXPECT_EQ(Little32(pcap, third + 12), 16u);
    EXPECT_EQ(Hex(pcap, third + 16, 16),
              "00000400"
              "08000000"
              "0000000000000000");

    // Fourth frame: identifier in network byte order with the extended flag, length 4.
    const std::size_t fourth = 24 + 3 * 32;
    EXPECT_EQ(Little32(pcap, fourth), 1704067201u);
    EXPECT_EQ(Hex(pcap, fourth + 16, 16),
              "98daf110"
              "04000000"
              "deadbeef00000000");
}

TEST(PcapWriter, WritesOnlyTheChosenBus) {
    std::ostringstream out;
    PcapWriter writer(OutputStream::Borrow(out), 1);
    ReplayFixture(writer);
    const std::string pcap = out.str();
    ASSERT_EQ(pcap.size(), 24u + 2 * 32u);  // the two chassis frames
    EXPECT_EQ(Hex(pcap, 24 + 16, 4), "98daf110");
    EXPECT_EQ(Hex(pcap, 24 + 32 + 16, 4), "000007ff");
}

TEST(PcapWriter, AnEmptyRunIsAValidCapture) {
    std::ostringstream out;
    PcapWriter writer(OutputStream::Borrow(out));
    writer.Finish(0);
    EXPECT_EQ(out.str().size(), 24u);
}

TEST(JsonLinesWriter, WritesOneParsableObjectPerEvent) {
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines(Render<JsonLinesWriter>())) {
        events.push_back(nlohmann::json::parse(line));  // throws when a line is not JSON
    }
    ASSERT_EQ(events.size(), 15u);
    std::vector<std::string> types;
    for (const nlohmann::json& event : events) {
        types.push_back(event.at("type"));
        EXPECT_TRUE(event.at("t").is_number());
        EXPECT_TRUE(event.at("ns").is_number_integer());
    }
    EXPECT_EQ(types, (std::vector<std::string>{"run", "state", "frame", "frame", "state", "message",
                                               "callback", "il", "frame", "frame", "frame", "state",
                                               "script", "message", "end"}));

    const nlohmann::json& run = events[0];
    EXPECT_EQ(run.at("buses")[1].at("name"), "chassis");
    EXPECT_EQ(run.at("buses")[1].at("bitrate"), 250000);
    EXPECT_EQ(run.at("nodes")[2].at("bus"), "chassis");

    const nlohmann::json frame = events[3];
    EXPECT_EQ(frame.at("ns"), 100250000);
    EXPECT_DOUBLE_EQ(frame.at("t").get<double>(), 0.10025);
    EXPECT_EQ(frame.at("bus"), "body");
    EXPECT_EQ(frame.at("id"), 0x405);
    EXPECT_EQ(frame.at("extended"), false);
    EXPECT_EQ(frame.at("dlc"), 8);
    EXPECT_EQ(frame.at("data"), "0500000000000000");
    EXPECT_EQ(frame.at("sender"), "Door");
    EXPECT_EQ(frame.at("nm"), true);

    const nlohmann::json& state = events[4];
    EXPECT_EQ(state.at("type"), "state");
    EXPECT_EQ(state.at("node"), "Door");
    EXPECT_EQ(state.at("from"), "bus-sleep");
    EXPECT_EQ(state.at("to"), "repeat-message");
    EXPECT_EQ(state.at("toCode"), 5);

    const nlohmann::json& callback = events[6];
    EXPECT_EQ(callback.at("name"), "Nm_PduRxInd");
    EXPECT_EQ(callback.at("args"), nlohmann::json::parse(R"([1024, 0, 1, "0010"])"));
    EXPECT_EQ(events[7].at("call"), "IlStart");

    const nlohmann::json& outside = events[10];
    EXPECT_EQ(outside.at("sender"), nullptr);
    EXPECT_EQ(outside.at("data"), "");

    const nlohmann::json& script = events[12];
    EXPECT_EQ(script.at("type"), "script");
    EXPECT_EQ(script.at("result"), 131330);
    EXPECT_EQ(script.at("args"), nlohmann::json::parse("[0]"));

    const nlohmann::json& message = events[13];
    EXPECT_EQ(message.at("node"), nullptr);
    EXPECT_EQ(message.at("error"), true);
    EXPECT_EQ(message.at("text"), "Kavrel: NM message settings\nbad");

    EXPECT_EQ(events.back().at("type"), "end");
    EXPECT_EQ(events.back().at("ns"), 5000000000);
}

TEST(JsonLinesWriter, InvalidUtf8InNamesStillGivesValidJson) {
    std::ostringstream out;
    JsonLinesWriter writer(OutputStream::Borrow(out));
    RunInfo run;
    run.nodes = {
        {"T\xFC"
         "r",
         0}};
    writer.Begin(run);
    writer.OnMessageLine(0, 0, "\xFF", false);
    for (const std::string& line : Lines(out.str())) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
}

TEST(SvgTimelineWriter, DrawsOneLanePerNodeWithStatesTicksAxisAndLegend) {
    const std::string svg = Render<SvgTimelineWriter>();
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_EQ(Count(svg, "<g class=\"lane\""), 3u);
    EXPECT_NE(svg.find("data-node=\"Gateway\""), std::string::npos);
    EXPECT_NE(svg.find("Brake<tspan fill=\"#78909c\"> (chassis)</tspan>"), std::string::npos);
    EXPECT_NE(svg.find("Fixture &lt;run&gt; &amp; co"), std::string::npos);  // escaped title
    // Gateway: repeat-message from the start, normal-operation from 3.2 s.
    EXPECT_NE(svg.find("<title>Gateway: repeat-message, 0.000 s to 3.200 s</title>"),
              std::string::npos);
    EXPECT_NE(svg.find("<title>Gateway: normal-operation, 3.200 s to 5.000 s</title>"),
              std::string::npos);
    // Door slept until its wake-up; Brake never changed state.
    EXPECT_NE(svg.find("<title>Door: bus-sleep, 0.000 s to 0.100 s</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>Brake: bus-sleep, 0.000 s to 5.000 s</title>"), std::string::npos);
    // Ticks: two PDUs of Gateway, one of Door; the application frame of Brake is none.
    EXPECT_NE(svg.find(">2 PDUs</text>"), std::string::npos);
    EXPECT_NE(svg.find(">1 PDUs</text>"), std::string::npos);
    EXPECT_NE(svg.find(">0 PDUs</text>"), std::string::npos);
    // One tick each, none merged: the two PDUs of Gateway are 640 ms apart.
    EXPECT_EQ(Count(svg, "<g class=\"pdu\""), 2u);
    EXPECT_EQ(Count(svg, " NM PDU 0x"), 3u);
    // Axis labels every second for a 5 s run, legend with every state.
    EXPECT_NE(svg.find(">1 s</text>"), std::string::npos);
    EXPECT_NE(svg.find(">5 s</text>"), std::string::npos);
    for (int state = 1; state <= 5; ++state) {
        EXPECT_NE(svg.find(">" + std::string(sim::NmStateName(state)) + "</text>"),
                  std::string::npos);
    }
}

TEST(SvgTimelineWriter, KeepsAtMostAFewTicksPerPixel) {
    std::ostringstream out;
    SvgTimelineWriter writer(OutputStream::Borrow(out));
    RunInfo run;
    run.nodes = {{"N", 0}};
    run.plannedEndNs = 3600000000000;  // an hour
    writer.Begin(run);
    const std::uint8_t data[8] = {};
    for (std::int64_t t = 0; t < run.plannedEndNs; t += 10000000) {  // every 10 ms
        writer.OnFrame(FrameEvent{t, 0, *sim::CanFrame::Make(0x400, 8, std::data(data)), 0, true});
    }
    writer.Finish(run.plannedEndNs);
    EXPECT_NE(out.str().find(">360000 PDUs</text>"), std::string::npos);
    EXPECT_LT(out.str().size(), 200000u);  // not 360000 tick commands
}

// The axis of a run ending near the largest time: a tick loop that steps past the end
// overflowed there and never ended.
TEST(SvgTimelineWriter, AnEndNearTheLargestTimeGivesABoundedAxis) {
    for (std::int64_t end : {std::int64_t{9223369200000000000}, INT64_MAX}) {
        std::ostringstream out;
        SvgTimelineWriter writer(OutputStream::Borrow(out));
        RunInfo run;
        run.nodes = {{"N", 0}};
        run.plannedEndNs = end;
        writer.Begin(run);
        writer.Finish(end);
        const std::string svg = out.str();
        EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
        EXPECT_LE(Count(svg, "stroke=\"#cfd8dc\""), 10u) << end;
    }
}

class FailingListener : public TraceListener {
  public:
    explicit FailingListener(int& finished) : finished_(finished) {}
    void Finish(std::int64_t) override {
        ++finished_;
        throw std::runtime_error("disk full");
    }

  private:
    int& finished_;
};

class CountingListener : public TraceListener {
  public:
    void OnFrame(const FrameEvent&) override { ++frames; }
    void Finish(std::int64_t) override { ++finished; }
    int frames = 0;
    int finished = 0;
};

TEST(TraceFanout, ForwardsToAllAndFinishesAllBeforeRethrowing) {
    int failedFinishes = 0;
    CountingListener counting;
    TraceFanout fanout;
    fanout.Add(std::make_unique<FailingListener>(failedFinishes));
    fanout.AddBorrowed(counting);
    std::ostringstream candump;
    fanout.Add(std::make_unique<CandumpWriter>(OutputStream::Borrow(candump)));
    EXPECT_THROW(ReplayFixture(fanout), std::runtime_error);
    EXPECT_EQ(failedFinishes, 1);
    EXPECT_EQ(counting.frames, 5);
    EXPECT_EQ(counting.finished, 1);
    EXPECT_EQ(Lines(candump.str()).size(), 5u);
}

TEST(OutputStream, ReportsFilesItCannotCreate) {
    try {
        OutputStream::OpenFile("/nonexistent-dir/x.log", false);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "/nonexistent-dir/x.log: cannot create file: No such file or directory");
    }
}

TEST(FormatSeconds, TruncatesWithoutFloatingPoint) {
    EXPECT_EQ(FormatSeconds(100000000, 6), "0.100000");
    EXPECT_EQ(FormatSeconds(740000999, 6), "0.740000");
    EXPECT_EQ(FormatSeconds(3600000000000, 3), "3600.000");
    EXPECT_EQ(FormatSeconds(1500000000, 0), "1");
    EXPECT_EQ(FormatSeconds(-2500000, 3), "-0.002");
    EXPECT_EQ(FormatSeconds(INT64_MIN, 9), "-9223372036.854775808");
}

TEST(NmStateText, NamesAndParsesEveryState) {
    for (int state = 1; state <= 5; ++state) {
        EXPECT_EQ(sim::ParseNmStateName(sim::NmStateName(state)), state);
    }
    EXPECT_EQ(sim::ParseNmStateName("RepeatMessage"), 5);
    EXPECT_EQ(sim::ParseNmStateName("prepare_bus_sleep"), 2);
    EXPECT_EQ(sim::ParseNmStateName("Ready Sleep"), 3);
    EXPECT_EQ(sim::ParseNmStateName("sleep"), std::nullopt);
    EXPECT_EQ(sim::NmStateName(0), "unknown");
}

}  // namespace
}  // namespace kavrel::output
