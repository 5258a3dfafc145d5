// The traces of the first example read back by standard tools, where they are
// installed: the candump log by python-can and the pcap by tshark with its AUTOSAR NM
// dissector set to the example's NM identifiers (0x500 to 0x53F). Both must agree with
// the JSON-lines event log of the same run. The error frames and controller changes of
// the bus-off example, as tshark decodes them, must agree with it too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/command.h"

namespace kavrel::e2e {
namespace {

using namespace test_commands;

namespace fs = std::filesystem;

// Prints each frame of a candump log as python-can reads it; exit code 3 without it.
constexpr const char* kReadCandump = R"(
import sys
try:
    import can
except ImportError:
    sys.exit(3)
for m in can.CanutilsLogReader(sys.argv[1]):
    print(round(m.timestamp * 1e6), m.channel, format(m.arbitration_id, 'x'),
          int(m.is_extended_id), m.dlc, m.data.hex() or '-')
)";

// The example's NM range as the dissector wants it: identifier and mask.
constexpr const char* kNmCanId = "0x500";
constexpr const char* kNmCanIdMask = "0xFFFFFFC0";

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Hex(std::uint32_t value, const char* format = "%x") {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

class ExampleTraces : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::path(testing::TempDir()) /
                            ("kavrel_e2e_traces_" + std::to_string(::getpid())));
        fs::remove_all(*dir_);
        const CommandResult run =
            RunCommand({KAVREL_SIM_EXE, KAVREL_EXAMPLES_DIR "/01-startup-shutdown.yaml", "--out",
                        dir_->string(), "--quiet"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        frames_ = new std::vector<nlohmann::json>();
        std::ifstream json(*dir_ / "events.jsonl");
        for (std::string line; std::getline(json, line);) {
            nlohmann::json event = nlohmann::json::parse(line);
            if (event.at("type") == "frame") {
                frames_->push_back(std::move(event));
            }
        }
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
        delete frames_;
    }
    void SetUp() override { ASSERT_FALSE(frames_->empty()); }

    static std::vector<std::uint8_t> Data(const nlohmann::json& frame) {
        const std::string hex = frame.at("data");
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

    static fs::path* dir_;
    static std::vector<nlohmann::json>* frames_;
};

fs::path* ExampleTraces::dir_ = nullptr;
std::vector<nlohmann::json>* ExampleTraces::frames_ = nullptr;

TEST_F(ExampleTraces, PythonCanReadsTheCandumpLogAsTheEventLogHasIt) {
    const std::string python = KAVREL_TRACE_PYTHON;
    if (python.empty()) {
        GTEST_SKIP() << "python3 not found";
    }
    const CommandResult read =
        RunCommand({python, "-c", kReadCandump, (*dir_ / "candump.log").string()});
    if (read.exitCode == 3) {
        GTEST_SKIP() << "python-can is not installed for " << python;
    }
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const std::vector<std::string> lines = Lines(read.out);
    ASSERT_EQ(lines.size(), frames_->size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::json& f = (*frames_)[i];
        const std::string data = Lower(f.at("data"));
        // candump logs keep microseconds from the default start time, 2024-01-01T00:00:00Z;
        // the event log has nanoseconds of simulation time.
        const std::string expected =
            std::to_string(1704067200000000 + f.at("ns").get<std::int64_t>() / 1000) + " " +
            f.at("bus").get<std::string>() + " " + Hex(f.at("id")) + " " +
            (f.at("extended").get<bool>() ? "1" : "0") + " " +
            std::to_string(f.at("dlc").get<int>()) + " " + (data.empty() ? "-" : data);
        ASSERT_EQ(lines[i], expected) << "frame " << i;
    }
}

TEST_F(ExampleTraces, TsharkDecodesTheNmPdusOfThePcapAsTheEventLogHasThem) {
    const std::string tshark = KAVREL_TSHARK;
    if (tshark.empty()) {
        GTEST_SKIP() << "tshark not found";
    }
    const std::string pcap = (*dir_ / "trace.pcapng").string();
    const CommandResult all = RunCommand({tshark, "-r", pcap, "-T", "fields", "-e", "can.id"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    ASSERT_EQ(Lines(all.out).size(), frames_->size());

    // The example's layout: node identifier in byte 0, control bit vector in byte 1.
    const CommandResult nm = RunCommand({tshark,
                                         "-r",
                                         pcap,
                                         "-o",
                                         std::string("autosar-nm.can_id:") + kNmCanId,
                                         "-o",
                                         std::string("autosar-nm.can_id_mask:") + kNmCanIdMask,
                                         "-o",
                                         "autosar-nm.sni_position:Byte Position 0",
                                         "-o",
                                         "autosar-nm.cbv_position:Byte Position 1",
                                         "-Y",
                                         "autosar-nm",
                                         "-T",
                                         "fields",
                                         "-E",
                                         "separator=/s",
                                         "-e",
                                         "frame.time_epoch",
                                         "-e",
                                         "can.id",
                                         "-e",
                                         "autosar-nm.src",
                                         "-e",
                                         "autosar-nm.ctrl",
                                         "-e",
                                         "autosar-nm.user_data"});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::vector<std::string> expected;
    for (const nlohmann::json& f : *frames_) {
        if (!f.at("nm").get<bool>()) {
            continue;
        }
        const std::int64_t ns = f.at("ns");
        const std::vector<std::uint8_t> data = Data(f);
        ASSERT_EQ(data.size(), 8u);
        char time[32];
        // The capture counts from the default start time, 2024-01-01T00:00:00Z.
        std::snprintf(time, sizeof time, "%lld.%09lld",
                      static_cast<long long>(1704067200 + ns / 1000000000),
                      static_cast<long long>(ns % 1000000000));
        std::string userData;
        for (std::size_t i = 2; i < data.size(); ++i) {
            userData += Hex(data[i], "%02x");
        }
        expected.push_back(std::string(time) + " " + std::to_string(f.at("id").get<int>()) + " " +
                           std::to_string(data[0]) + " " + Hex(data[1], "0x%02x") + " " + userData);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Lines(nm.out), expected);
}

// The SocketCAN error frames of trace.pcapng as tshark decodes them: one per error frame
// of the event log (a bus error, its kind, on transmission or not) and one per controller
// change into bus-off and back (bus-off, restarted), at the same times.
TEST(FaultTraces, TsharkDecodesTheErrorFramesOfThePcapAsTheEventLogHasThem) {
    const std::string tshark = KAVREL_TSHARK;
    if (tshark.empty()) {
        GTEST_SKIP() << "tshark not found (scripts/install-deps.sh trace-tools installs it)";
    }
    const fs::path dir =
        fs::path(testing::TempDir()) / ("kavrel_e2e_fault_traces_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const CommandResult run =
        RunCommand({KAVREL_SIM_EXE, KAVREL_EXAMPLES_DIR "/08-bus-off-in-normal-operation.yaml",
                    "--out", dir.string(), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<std::string> expected;
    std::ifstream json(dir / "events.jsonl");
    for (std::string line; std::getline(json, line);) {
        const nlohmann::json event = nlohmann::json::parse(line);
        const std::string type = event.at("type");
        if (type != "errorFrame" && type != "controller") {
            continue;
        }
        const std::int64_t ns = event.at("ns");
        char time[32];
        std::snprintf(time, sizeof time, "%lld.%09lld",
                      static_cast<long long>(1704067200 + ns / 1000000000),
                      static_cast<long long>(ns % 1000000000));
        std::string fields = time;
        if (type == "errorFrame") {
            const std::string kind = event.at("kind");
            fields += std::string(" 1 ") + (kind == "bit" ? "1" : "0") + " " +
                      (kind == "stuff" ? "1" : "0") + " " + (kind == "form" ? "1" : "0") + " " +
                      (event.at("transmitterError").get<bool>() ? "1" : "0") + " 0 0";
        } else {
            // A controller change carries no protocol error: its four fields stay empty.
            fields += std::string(" 0     ") + (event.at("to") == "bus-off" ? "1" : "0") + " " +
                      (event.at("from") == "bus-off" ? "1" : "0");
        }
        expected.push_back(fields);
    }
    const CommandResult read = RunCommand({tshark,
                                           "-r",
                                           (dir / "trace.pcapng").string(),
                                           "-Y",
                                           "can.flags.err == 1",
                                           "-T",
                                           "fields",
                                           "-E",
                                           "separator=/s",
                                           "-e",
                                           "frame.time_epoch",
                                           "-e",
                                           "can.err.buserror",
                                           "-e",
                                           "can.err.prot.type.bit",
                                           "-e",
                                           "can.err.prot.type.stuff",
                                           "-e",
                                           "can.err.prot.type.form",
                                           "-e",
                                           "can.err.prot.type.tx",
                                           "-e",
                                           "can.err.busoff",
                                           "-e",
                                           "can.err.restarted"});
    fs::remove_all(dir);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // Four bit errors of DoorFL, then BodyCtrl's bus-off and its recovery.
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(Lines(read.out), expected);
}

}  // namespace
}  // namespace kavrel::e2e
