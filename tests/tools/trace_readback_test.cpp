// The traces read back by standard tools, where they are installed: the candump log by
// python-can, the pcap by tshark and the SVG by an XML parser. Each must agree with the
// JSON event log written for the same run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/output/candump_writer.h"
#include "sim/output/json_lines_writer.h"
#include "sim/output/pcap_writer.h"
#include "sim/output/svg_timeline_writer.h"
#include "sim/output/trace_fanout.h"
#include "tests/support/command.h"
#include "trace_fixture.h"

namespace kavrel::output {
namespace {

namespace fs = std::filesystem;

using namespace test_commands;

class TraceReadback : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("kavrel_readback_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir_);
        TraceFanout fanout;
        fanout.Add(std::make_unique<CandumpWriter>(OutputStream::OpenFile(Log(), false)));
        fanout.Add(std::make_unique<PcapWriter>(OutputStream::OpenFile(Pcap(), true)));
        fanout.Add(std::make_unique<JsonLinesWriter>(OutputStream::OpenFile(Json(), false)));
        fanout.Add(std::make_unique<SvgTimelineWriter>(OutputStream::OpenFile(Svg(), false)));
        trace_fixture::ReplayFixture(fanout);

        std::ifstream json(Json());
        for (std::string line; std::getline(json, line);) {
            nlohmann::json event = nlohmann::json::parse(line);
            if (event.at("type") == "frame") {
                frames_.push_back(std::move(event));
            }
        }
        ASSERT_EQ(frames_.size(), trace_fixture::FixtureFrames().size());
    }

    fs::path Log() const { return dir_ / "run.log"; }
    fs::path Pcap() const { return dir_ / "run.pcap"; }
    fs::path Json() const { return dir_ / "run.jsonl"; }
    fs::path Svg() const { return dir_ / "run.svg"; }

    static std::string Python() { return KAVREL_TRACE_PYTHON; }
    static std::string Tshark() { return KAVREL_TSHARK; }
    static std::string Hex(std::uint32_t value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%x", value);
        return buffer;
    }

    fs::path dir_;
    std::vector<nlohmann::json> frames_;
};

TEST_F(TraceReadback, PythonCanReadsTheCandumpLogAsTheEventLogHasIt) {
    if (Python().empty()) {
        GTEST_SKIP() << "python3 not found";
    }
    CommandResult read =
        RunCommand({Python(), KAVREL_TOOLS_TEST_SCRIPTS "/read_candump.py", Log().string()});
    if (read.exitCode != 0 && RunCommand({Python(), "-c", "import can"}).exitCode != 0) {
        GTEST_SKIP() << "python-can is not installed for " << Python();
    }
    ASSERT_EQ(read.exitCode, 0) << read.out;
    std::vector<std::string> lines = Lines(read.out);
    ASSERT_EQ(lines.size(), frames_.size()) << read.out;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const nlohmann::json& frame = frames_[i];
        const std::string data = frame.at("data").get<std::string>();
        std::string lowered;
        for (char c : data) {
            lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        // candump logs keep microseconds from the start time; the event log has nanoseconds
        // of simulation time.
        std::string expected =
            std::to_string((kDefaultStartTimeNs + frame.at("ns").get<std::int64_t>()) / 1000) +
            " " + frame.at("bus").get<std::string>() + " " +
            Hex(frame.at("id").get<std::uint32_t>()) + " " +
            (frame.at("extended").get<bool>() ? "1" : "0") + " " +
            std::to_string(frame.at("dlc").get<int>()) + " " + (lowered.empty() ? "-" : lowered);
        EXPECT_EQ(lines[i], expected) << "frame " << i;
    }
}

TEST_F(TraceReadback, TsharkDecodesThePcapAsTheEventLogHasIt) {
    if (Tshark().empty()) {
        GTEST_SKIP() << "tshark not found";
    }
    CommandResult read = RunCommand({Tshark(), "-r", Pcap().string(), "-T", "fields", "-E",
                                     "separator=/s", "-e", "frame.time_epoch", "-e", "can.id", "-e",
                                     "can.flags.xtd", "-e", "can.len", "-e", "data.data"});
    ASSERT_EQ(read.exitCode, 0) << read.out;
    std::vector<std::string> lines = Lines(read.out);
    ASSERT_EQ(lines.size(), frames_.size()) << read.out;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const nlohmann::json& frame = frames_[i];
        const std::int64_t ns = kDefaultStartTimeNs + frame.at("ns").get<std::int64_t>();
        char time[32];
        std::snprintf(time, sizeof time, "%lld.%09lld", static_cast<long long>(ns / 1000000000),
                      static_cast<long long>(ns % 1000000000));
        std::string data = frame.at("data");
        for (char& c : data) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string expected = std::string(time) + " " +
                               std::to_string(frame.at("id").get<std::uint32_t>()) + " " +
                               (frame.at("extended").get<bool>() ? "1" : "0") + " " +
                               std::to_string(frame.at("dlc").get<int>()) + " " + data;
        // tshark leaves an empty last field without a trailing separator.
        while (!lines[i].empty() && lines[i].back() == ' ') {
            lines[i].pop_back();
        }
        while (!expected.empty() && expected.back() == ' ') {
            expected.pop_back();
        }
        EXPECT_EQ(lines[i], expected) << "frame " << i;
    }
}

TEST_F(TraceReadback, TheTimelineIsWellFormedSvgWithALanePerNode) {
    if (Python().empty()) {
        GTEST_SKIP() << "python3 not found";
    }
    CommandResult parsed =
        RunCommand({Python(), KAVREL_TOOLS_TEST_SCRIPTS "/check_svg.py", Svg().string()});
    ASSERT_EQ(parsed.exitCode, 0) << "the SVG is not well-formed XML";
    EXPECT_EQ(Lines(parsed.out),
              (std::vector<std::string>{"{http://www.w3.org/2000/svg}svg",
                                        std::to_string(trace_fixture::FixtureRun().nodes.size())}));
}

}  // namespace
}  // namespace kavrel::output
