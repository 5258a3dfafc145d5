// The inject entry that replays a recorded log: what the reader takes from the log before
// the run, the warnings about records it leaves out, and every error, the log's own
// naming the log's file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "sim/core/input_error.h"
#include "sim/database/dbc_reader.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::scenario {
namespace {

namespace fs = std::filesystem;

class ReplayEntry : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / "kavrel_replay_entry";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "rec.log") << "(10.000000) body 501#0100\n"
                                           "(10.000500) body 123#R\n"
                                           "(10.001000) chassis 18DAF110#11223344\n"
                                           "(10.000800) body 502#0200\n"
                                           "(10.002000) body 20000004#0000000000000000\n"
                                           "(10.003000) body 503#0300 R\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // buses: body alone, or body and chassis; the entry's keys after "- ".
    Scenario Read(const std::string& entry, bool twoBuses = false) const {
        std::string text = "end: 20s\nbuses:\n  - {name: body, database: a.dbc}\n";
        text += twoBuses ? "  - {name: chassis, database: a.dbc}\n" : "";
        text += "inject:\n  - " + entry + "\n";
        return ReadScenario(text, (dir_ / "s.yaml").generic_string(), [](const std::string& p) {
            return database::ReadDatabase("BU_: A\n", p);
        });
    }
    std::string ErrorOf(const std::string& entry, bool twoBuses = false) const {
        try {
            Read(entry, twoBuses);
        } catch (const InputError& error) {
            std::string text = error.what();
            const std::string dir = dir_.generic_string() + "/";
            for (std::size_t at = text.find(dir); at != std::string::npos; at = text.find(dir)) {
                text.erase(at, dir.size());
            }
            return text;
        }
        return "no error";
    }
    fs::path dir_;
};

TEST_F(ReplayEntry, ReadsTheLogOnceAndSaysWhatItLeavesOut) {
    const Scenario s = Read("{replay: rec.log, at: 2s}");
    ASSERT_EQ(s.replays.size(), 1u);
    const LogReplay& r = s.replays[0];
    EXPECT_EQ(r.path, (dir_ / "rec.log").generic_string());
    EXPECT_EQ(r.at, 2'000'000'000);
    EXPECT_EQ(r.firstTimeNs, 10'000'000'000);
    EXPECT_EQ(r.interfaces, (std::vector<std::string>{"body", "chassis"}));
    // One bus: every interface goes to it.
    EXPECT_EQ(r.interfaceBus, (std::vector<int>{0, 0}));
    EXPECT_EQ(r.frames, 4u);
    const std::string log = (dir_ / "rec.log").generic_string();
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{
                  log + ":2: 1 remote frames not replayed (the simulated bus carries data frames "
                        "only)",
                  log + ":5: 1 error frames not replayed (the simulated bus carries data frames "
                        "only)",
                  log + ":4: 1 records earlier than the record before them; each is sent right "
                        "after that one"}));
}

TEST_F(ReplayEntry, MapsInterfacesByNameOrAsToldAndFiltersIdentifiers) {
    const Scenario byName = Read("{replay: rec.log, at: 0}", true);
    EXPECT_EQ(byName.replays[0].interfaceBus, (std::vector<int>{0, 1}));

    const Scenario told = Read(
        "{replay: rec.log, at: recorded, interfaces: {chassis: body}, ids: [0x18DAF110]}", true);
    const LogReplay& r = told.replays[0];
    EXPECT_FALSE(r.at.has_value());
    EXPECT_EQ(r.interfaceBus, (std::vector<int>{-1, 0}));
    EXPECT_EQ(r.frames, 1u);

    const Scenario ranges = Read("{replay: rec.log, at: 0, ids: [0x500-0x502, 291]}");
    EXPECT_EQ(ranges.replays[0].frames, 2u);  // 0x501 and 0x502; 0x123 (291) is remote
}

TEST_F(ReplayEntry, EveryProblemIsAnErrorBeforeTheRun) {
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir_ / "fifo.log").string().c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf("{replay: fifo.log, at: 0}"),
              "s.yaml:5: inject[0].replay: log 'fifo.log': is a FIFO, not a regular file");
#endif
    std::ofstream(dir_ / "bad.log") << "(1.0) can0 100#00\n(1.1) can0 100##0011\n";
    std::ofstream(dir_ / "late.log") << "(1436509052.249713) can0 044#2A366C2BBA\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{replay: bad.log, at: 0}",
         "bad.log:2: CAN FD frame '100##0011': the simulated bus carries classical CAN frames "
         "only"},
        {"{replay: none.log, at: 0}",
         "s.yaml:5: inject[0].replay: log 'none.log': cannot open file: No such file or "
         "directory"},
        {"{replay: rec.log}", "s.yaml:5: inject[0]: missing key 'at'"},
        {"{replay: rec.log, at: 0, speed: 2}",
         "s.yaml:5: inject[0]: unknown key 'speed' (expected replay, at, ids, interfaces)"},
        {"{replay: rec.log, at: 0, interfaces: {can0: body}}",
         "s.yaml:5: inject[0].interfaces.can0: the log has no interface 'can0' (it has: body, "
         "chassis)"},
        {"{replay: rec.log, at: 0, interfaces: {body: nowhere}}",
         "s.yaml:5: inject[0].interfaces.body: unknown bus 'nowhere' (buses: body)"},
        {"{replay: rec.log, at: 0, ids: [0x7FF]}",
         "s.yaml:5: inject[0]: log 'rec.log' replays nothing: none of its 6 records is a data "
         "frame of a replayed interface with an identifier that ids takes"},
        {"{replay: rec.log, at: 0, ids: [0x600-0x500]}",
         "s.yaml:5: inject[0].ids[0]: range '0x600-0x500' ends before it begins"},
        {"{replay: rec.log, at: 0, ids: [door]}",
         "s.yaml:5: inject[0].ids[0]: expected an identifier (0x123) or a range (0x100-0x1FF) "
         "of at most 29 bits, found 'door'"},
        {"{replay: late.log, at: recorded}",
         "s.yaml:5: inject[0]: the first frame of log 'late.log' plays at 1436509052.249713s, "
         "after the end 20s (give at: TIME to play the log from then)"},
    };
    for (const auto& [entry, message] : cases) {
        EXPECT_EQ(ErrorOf(entry), message) << entry;
    }
    EXPECT_EQ(ErrorOf("{replay: rec.log, at: 0, interfaces: {body: body}}", true), "no error");
    std::ofstream(dir_ / "two.log") << "(1.0) can0 100#00\n(1.0) can1 100#00\n";
    EXPECT_EQ(ErrorOf("{replay: two.log, at: 0}", true),
              "s.yaml:6: inject[0]: interface 'can0' of the log names no bus; map it with "
              "interfaces: {can0: BUS}");
}

}  // namespace
}  // namespace kavrel::scenario
