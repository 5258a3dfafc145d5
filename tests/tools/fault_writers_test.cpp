// Error frames, controller states and faults in the writers: SocketCAN error frames in the
// candump log, records of their own in the event log, and the log's version; the fault
// layer of the timeline and of the HTML report, and nothing of it in a run without faults.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "sim/output/candump_writer.h"
#include "sim/output/html_report_writer.h"
#include "sim/output/json_lines_writer.h"
#include "sim/output/nm_palette.h"
#include "sim/output/report_assets.h"
#include "sim/output/socketcan_error_frame.h"
#include "sim/output/svg_timeline_writer.h"

namespace kavrel::output {
namespace {

RunInfo OneBus(bool faults) {
    RunInfo run;
    run.title = "faults";
    run.buses.push_back(BusInfo{"body", 500000, 0x400, 0x40, false});
    run.nodes.push_back(NodeInfo{"Gateway", 0});
    run.nodes.push_back(NodeInfo{"Door", 0});
    run.faults = faults;
    return run;
}

ErrorFrameEvent Error(std::string_view kind, bool transmitter, std::uint32_t tec) {
    ErrorFrameEvent e;
    e.timeNs = 1'000'450'000;
    e.startNs = 1'000'000'000;
    e.flagNs = 1'000'300'000;
    e.can.id = 0x405;
    e.can.dlc = 8;
    e.sender = 0;
    e.kind = kind;
    e.transmitterError = transmitter;
    e.detector = transmitter ? kNoNode : 1;
    e.flagBits = 12;
    e.senderTec = tec;
    return e;
}

ControllerEvent Change(std::string_view from, std::string_view to, std::uint32_t tec,
                       std::uint32_t rec) {
    return ControllerEvent{2'000'000'000, 0, 0, kNoOrigin, from, to, tec, rec};
}

void Replay(TraceListener& writer, bool faults) {
    writer.Begin(OneBus(faults));
    writer.OnFault(FaultEvent{500'000'000, 0, 1, "disconnect", 12});
    writer.OnErrorFrame(Error("stuff", true, 8));
    writer.OnControllerState(Change("error-active", "error-passive", 128, 0));
    writer.OnControllerState(Change("error-passive", "bus-off", 256, 0));
    writer.OnControllerState(Change("bus-off", "error-active", 0, 0));
    writer.Finish(3'000'000'000);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(SocketCanErrorFrame, ClassesTypesAndPlacesOfEachError) {
    struct Case {
        ErrorFrameEvent event;
        std::uint32_t id;
        std::uint8_t type;      // byte 2
        std::uint8_t location;  // byte 3
    };
    const std::vector<Case> cases = {
        {Error("bit", true, 8), 0x20000288, 0x81, 0x08},
        {Error("stuff", false, 8), 0x20000288, 0x04, 0x08},
        {Error("form", true, 16), 0x20000288, 0x82, 0x18},
        {Error("crc", false, 8), 0x20000288, 0x00, 0x08},
        {Error("ack", true, 128), 0x200002A0, 0x00, 0x19},
    };
    for (const Case& c : cases) {
        const SocketCanErrorFrame frame = ErrorFrameOf(c.event);
        EXPECT_EQ(frame.id, c.id) << c.event.kind;
        EXPECT_EQ(frame.data[2], c.type) << c.event.kind;
        EXPECT_EQ(frame.data[3], c.location) << c.event.kind;
        EXPECT_EQ(frame.data[6], c.event.senderTec) << c.event.kind;
    }
    // Counters above a byte stay at 255 (a bus-off TEC is 256).
    EXPECT_EQ(ErrorFrameOf(Change("error-passive", "bus-off", 256, 3)).data[6], 255);
    EXPECT_EQ(ErrorFrameOf(Change("error-active", "error-passive", 0, 130)).data[1], 0x10);
    EXPECT_EQ(ErrorFrameOf(Change("error-active", "error-passive", 130, 0)).data[1], 0x20);
}

TEST(CandumpWriter, WritesErrorFramesAndControllerStatesAsSocketCanErrorFrames) {
    std::ostringstream out;
    CandumpWriter writer(OutputStream::Borrow(out));
    Replay(writer, true);
    EXPECT_EQ(Lines(out.str()), (std::vector<std::string>{
                                    "(1704067201.000450) body 20000288#0000840800000800",
                                    "(1704067202.000000) body 20000204#0020000000008000",
                                    "(1704067202.000000) body 20000240#000000000000FF00",
                                    "(1704067202.000000) body 20000300#0000000000000000",
                                }));
}

TEST(JsonLinesWriter, WritesErrorFramesControllerStatesAndFaultsInVersion2) {
    std::ostringstream out;
    JsonLinesWriter writer(OutputStream::Borrow(out));
    Replay(writer, true);
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines(out.str())) {
        events.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0].at("version"), 2);
    EXPECT_EQ(events[1].at("type"), "fault");
    EXPECT_EQ(events[1].at("node"), "Door");
    EXPECT_EQ(events[1].at("what"), "disconnect");
    EXPECT_EQ(events[1].at("line"), 12);
    const nlohmann::json& error = events[2];
    EXPECT_EQ(error.at("type"), "errorFrame");
    EXPECT_EQ(error.at("id"), 0x405);
    EXPECT_EQ(error.at("sender"), "Gateway");
    EXPECT_TRUE(error.at("origin").is_null());
    EXPECT_EQ(error.at("kind"), "stuff");
    EXPECT_EQ(error.at("transmitterError"), true);
    EXPECT_TRUE(error.at("detector").is_null());
    EXPECT_EQ(error.at("flagNs"), 1'000'300'000);
    EXPECT_EQ(error.at("flagBits"), 12);
    EXPECT_EQ(error.at("tec"), 8);
    EXPECT_EQ(events[4].at("type"), "controller");
    EXPECT_EQ(events[4].at("from"), "error-passive");
    EXPECT_EQ(events[4].at("to"), "bus-off");
    EXPECT_EQ(events[4].at("tec"), 256);
}

TEST(JsonLinesWriter, ARunWithoutFaultsKeepsVersion1) {
    std::ostringstream out;
    JsonLinesWriter writer(OutputStream::Borrow(out));
    writer.Begin(OneBus(false));
    writer.Finish(0);
    EXPECT_EQ(nlohmann::json::parse(Lines(out.str()).at(0)).at("version"), 1);
}

template <typename Writer>
std::string Written(bool faults, bool withEvents = true) {
    std::ostringstream out;
    Writer writer(OutputStream::Borrow(out));
    if (withEvents) {
        Replay(writer, faults);
    } else {
        writer.Begin(OneBus(faults));
        writer.Finish(3'000'000'000);
    }
    return out.str();
}

bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST(SvgTimelineWriter, DrawsTheControllerBandErrorMarksAndFaultLines) {
    const std::string svg = Written<SvgTimelineWriter>(true);
    const std::string gateway = svg.substr(svg.find("data-node=\"Gateway\""));
    const std::string door = svg.substr(svg.find("data-node=\"Door\""));
    EXPECT_TRUE(Has(gateway.substr(0, gateway.find("data-node=\"Door\"")),
                    "<title>stuff error on 0x405 from Gateway, seen first by its sender; 12 flag "
                    "bits; sender TEC 8, REC 0 at 1.000300 s</title>"));
    EXPECT_TRUE(
        Has(door, "<title>Door: fault disconnect (scenario line 12) at 0.500000 s</title>"));
    // Error active until 2 s; then three changes in one column end error active again, drawn
    // in the worst state passed through.
    EXPECT_TRUE(Has(gateway, std::string("fill=\"") +
                                 std::string(ControllerStateColour("error-active")) +
                                 "\"><title>Gateway: controller error-active, 0.000 s to 2.000 s"));
    const std::string mixed = std::string("fill=\"") +
                              std::string(ControllerStateColour("bus-off")) +
                              "\"><title>Gateway: controller error-active, 2.000 s to 3.000 s (3 "
                              "changes within ";
    EXPECT_TRUE(Has(gateway, mixed)) << gateway;
    EXPECT_TRUE(Has(gateway, ", through bus-off)</title>"));
    EXPECT_TRUE(Has(svg, ">controller bus-off</text>"));
    EXPECT_TRUE(Has(svg, ">error frame</text>"));
}

TEST(SvgTimelineWriter, ARunWithoutFaultsDrawsNoneOfIt) {
    const std::string svg = Written<SvgTimelineWriter>(false);
    EXPECT_EQ(svg, Written<SvgTimelineWriter>(false, false));
    EXPECT_FALSE(Has(svg, "class=\"controller\""));
    EXPECT_FALSE(Has(svg, "controller bus-off"));
}

nlohmann::json ReportData(const std::string& html) {
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t start = html.find(open) + open.size();
    return nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start));
}

TEST(HtmlReportWriter, FaultsGoToTheirOwnDataMemberAndScript) {
    const std::string html = Written<HtmlReportWriter>(true);
    const nlohmann::json faults = ReportData(html).at("faults");
    // node, time, state (0 active, 1 passive, 2 bus-off), TEC, REC
    EXPECT_EQ(faults.at("controller"),
              nlohmann::json::array({0, 2'000'000'000, 1, 128, 0, 0, 2'000'000'000, 2, 256, 0, 0,
                                     2'000'000'000, 0, 0, 0}));
    ASSERT_EQ(faults.at("errors").size(), 1u);
    EXPECT_EQ(faults["errors"][0].at("t"), 1'000'300'000);
    EXPECT_EQ(faults["errors"][0].at("node"), 0);
    ASSERT_EQ(faults.at("faults").size(), 1u);
    EXPECT_EQ(faults["faults"][0].at("node"), 1);
    EXPECT_EQ(faults["faults"][0].at("text"), "Door: fault disconnect (scenario line 12)");
    EXPECT_EQ(faults.at("colours").at("bus-off"), ControllerStateColour("bus-off"));
    EXPECT_TRUE(Has(html, std::string(report_assets::kFaultScript)));

    const std::string plain = Written<HtmlReportWriter>(false);
    EXPECT_EQ(plain, Written<HtmlReportWriter>(false, false));
    EXPECT_FALSE(ReportData(plain).contains("faults"));
    EXPECT_FALSE(Has(plain, "fault-canvas"));
}

}  // namespace
}  // namespace kavrel::output
