// The readers on large inputs: a scenario with one YAML map of many keys (the duplicate-key
// check and the key lookups of every map) and a database with many messages, each with a
// cycle-time value (the message lookup of every BA_ BO_ value and of the duplicate check).
// Both must grow linearly or as n log n; the reported complexity says which.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/database/dbc_reader.h"
#include "sim/scenario/scenario_reader.h"

namespace {

using namespace kavrel;

// An INI section of n keys: the one map of the scenario with that many entries.
std::string ScenarioWithKeys(int keys) {
    std::string text = "end: 1s\nbuses: [{name: bus, database: db.dbc}]\nini:\n  TIMER:\n";
    for (int i = 0; i < keys; ++i) {
        text += "    KEY_" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    }
    return text;
}

// n messages of one node with a GenMsgCycleTime each, extended and standard alike.
std::string DatabaseWithMessages(int messages) {
    std::string text =
        "VERSION \"\"\nBU_: A\nBA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\n"
        "BA_DEF_DEF_ \"GenMsgCycleTime\" 0;\n";
    for (int i = 0; i < messages; ++i) {
        const std::uint32_t id = 0x80000000u | static_cast<std::uint32_t>(i);
        text += "BO_ " + std::to_string(id) + " M" + std::to_string(i) + ": 8 A\n";
        text += " SG_ S : 0|8@1+ (1,0) [0|255] \"\" A\n";
    }
    for (int i = 0; i < messages; ++i) {
        const std::uint32_t id = 0x80000000u | static_cast<std::uint32_t>(i);
        text += "BA_ \"GenMsgCycleTime\" BO_ " + std::to_string(id) + " 100;\n";
    }
    return text;
}

void BM_ScenarioMapWithManyKeys(benchmark::State& state) {
    const std::string text = ScenarioWithKeys(static_cast<int>(state.range(0)));
    const scenario::DatabaseLoader loader = [](const std::string& path) {
        return database::ReadDatabase("BU_: A\n", path);
    };
    for (auto _ : state) {
        scenario::Scenario s = scenario::ReadScenario(text, "keys.yaml", loader);
        benchmark::DoNotOptimize(s.ini);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScenarioMapWithManyKeys)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_DatabaseWithManyMessages(benchmark::State& state) {
    const std::string text = DatabaseWithMessages(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        database::NetworkDatabase db = database::ReadDatabase(text, "many.dbc");
        benchmark::DoNotOptimize(db.messages.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DatabaseWithManyMessages)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
