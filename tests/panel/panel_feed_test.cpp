// What the panel's feed keeps: the nodes' states as they change, and no more history than
// its window however long the run.
#include "sim/panel/panel_feed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kavrel::panel {
namespace {

output::RunInfo TwoNodes() {
    output::RunInfo run;
    run.title = "two";
    run.buses.push_back({"body", 500000, 0x500, 64, false});
    run.nodes.push_back({"A", 0});
    run.nodes.push_back({"B", 0});
    return run;
}

TEST(PanelFeed, HelloCarriesEachNodesCurrentState) {
    PanelFeed feed;
    feed.Begin(TwoNodes());
    feed.OnStateChange(1000, 1, 1, 5);
    const nlohmann::json hello = nlohmann::json::parse(feed.Hello(2000, true));
    EXPECT_EQ(hello["now"], 2000);
    EXPECT_EQ(hello["paused"], true);
    ASSERT_EQ(hello["nodes"].size(), 2u);
    EXPECT_EQ(hello["nodes"][0]["stateName"], "bus-sleep");
    EXPECT_EQ(hello["nodes"][1]["stateName"], "repeat-message");
    EXPECT_EQ(hello["buses"][0], "body");
    // The whole run so far, binned, and the time awake, for a page that opens late.
    EXPECT_EQ(hello["history"]["states"][0], "1");
    EXPECT_EQ(hello["history"]["states"][1], "5");
    EXPECT_EQ(hello["awake"]["nodes"][1]["since"], 1000);
    EXPECT_EQ(hello["awake"]["buses"][0]["wakeUps"], 1);
}

TEST(PanelFeed, SendsNmPdusAndOutsideFramesButNotApplicationFrames) {
    PanelFeed feed;
    feed.Begin(TwoNodes());
    std::vector<nlohmann::json> sent;
    feed.SetSink(
        [&sent](const std::string& message) { sent.push_back(nlohmann::json::parse(message)); });
    output::FrameEvent pdu;
    pdu.nmPdu = true;
    pdu.sender = 0;
    pdu.can.id = 0x501;
    pdu.can.dlc = 2;
    pdu.can.data = {0x01, 0x10};
    output::FrameEvent application = pdu;
    application.nmPdu = false;
    output::FrameEvent outside = application;
    outside.sender = output::kNoNode;
    feed.OnFrame(pdu);
    feed.OnFrame(application);
    feed.OnFrame(outside);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["t"], "pdu");
    EXPECT_EQ(sent[0]["data"], "0110");
    EXPECT_EQ(sent[1]["t"], "outside");
}

TEST(PanelFeed, BusLoadIsSentForEachWindowOnceItHasEnded) {
    PanelFeed feed;
    feed.Begin(TwoNodes());
    std::vector<nlohmann::json> loads;
    feed.SetSink([&loads](const std::string& message) {
        const nlohmann::json parsed = nlohmann::json::parse(message);
        if (parsed["t"] == "load") {
            loads.push_back(parsed);
        }
    });
    output::FrameEvent frame;
    frame.sender = 0;
    // 2 ms and 3 ms of the first 100 ms window, nothing in the second, 1 ms in the third.
    for (const auto& [start, end] : {std::pair<std::int64_t, std::int64_t>{10'000'000, 12'000'000},
                                     {50'000'000, 53'000'000},
                                     {250'000'000, 251'000'000}}) {
        frame.startNs = start;
        frame.timeNs = end;
        feed.OnFrame(frame);
    }
    ASSERT_EQ(loads.size(), 1u);  // the third window has not ended yet
    EXPECT_EQ(loads[0]["from"], 0);
    EXPECT_DOUBLE_EQ(loads[0]["percent"].get<double>(), 5.0);
}

// Where the page draws each cause's line: the sender's lane, the bus's row, or a stem.
TEST(PanelFeed, StateChangesSayWhereTheirCauseIsDrawn) {
    using Kind = output::StateCause::Kind;
    const auto cause = [](Kind kind, int node, int sender) {
        output::StateCause c;
        c.kind = kind;
        c.name = kind == Kind::Timer ? output::kTimerNmTimeout : "Nm_NetworkRequest";
        c.node = node;
        c.sender = sender;
        return c;
    };
    const output::StateCause pduOfA = cause(Kind::Frame, output::kNoNode, 0);
    const output::StateCause outside = cause(Kind::Frame, output::kNoNode, output::kNoNode);
    const output::StateCause callByA = cause(Kind::ScriptCall, 0, output::kNoNode);
    const output::StateCause ownCall = cause(Kind::ScriptCall, 1, output::kNoNode);
    const output::StateCause timer = cause(Kind::Timer, output::kNoNode, output::kNoNode);
    const output::StateCause request = cause(Kind::TestControl, output::kNoNode, output::kNoNode);
    const struct {
        const char* what;
        output::StateCause cause;
        int causeTo;
    } cases[] = {
        {"A's PDU", pduOfA, 0},   {"a frame from outside", outside, -2},
        {"A's call", callByA, 0}, {"B's own call", ownCall, -1},
        {"a timer", timer, -1},   {"a test-control request", request, -2},
    };
    for (const auto& c : cases) {
        PanelFeed feed;
        feed.Begin(TwoNodes());
        nlohmann::json sent;
        feed.SetSink(
            [&sent](const std::string& message) { sent = nlohmann::json::parse(message); });
        feed.OnStateChangeEvent(output::StateChangeEvent{1000, 1, 1, 5, c.cause});
        EXPECT_EQ(sent["causeTo"], c.causeTo) << c.what;
        EXPECT_FALSE(sent["cause"].get<std::string>().empty()) << c.what;
    }
    PanelFeed feed;
    feed.Begin(TwoNodes());
    nlohmann::json sent;
    feed.SetSink([&sent](const std::string& message) { sent = nlohmann::json::parse(message); });
    feed.OnStateChange(1000, 1, 1, 5);
    EXPECT_FALSE(sent.contains("causeTo"));
}

// The layer's changes are sent as they happen, and a page that opens late learns each
// node's current activity from hello.
TEST(PanelFeed, InteractionLayerActivityIsSentAndInHello) {
    PanelFeed feed;
    feed.Begin(TwoNodes());
    std::vector<nlohmann::json> sent;
    feed.SetSink(
        [&sent](const std::string& message) { sent.push_back(nlohmann::json::parse(message)); });
    feed.OnIlActivity(0, 1, false);
    feed.OnIlActivity(2000, 1, true);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], nlohmann::json::parse(R"({"t":"il","at":2000,"node":1,"active":true})"));
    const nlohmann::json hello = nlohmann::json::parse(feed.Hello(3000, false));
    EXPECT_TRUE(hello["nodes"][0]["il"].is_null());
    EXPECT_EQ(hello["nodes"][1]["il"], nlohmann::json::parse(R"({"active":true,"since":2000})"));
}

TEST(PanelFeed, HistoryKeepsAFixedWindowOfTheLatest) {
    PanelFeed feed;
    feed.Begin(TwoNodes());
    const std::size_t total = PanelFeed::kHistory * 3;
    for (std::size_t i = 0; i < total; ++i) {
        feed.OnStateChange(static_cast<std::int64_t>(i), 0, 1, 5);
    }
    ASSERT_EQ(feed.History().size(), PanelFeed::kHistory);
    EXPECT_EQ(nlohmann::json::parse(feed.History().front())["at"], total - PanelFeed::kHistory);
    EXPECT_EQ(nlohmann::json::parse(feed.History().back())["at"], total - 1);
}

}  // namespace
}  // namespace kavrel::panel
