// One hour of simulated time through the scenario runner with the real module, timed on
// the wall clock: the six-node body bus of the examples (NM PDUs and the database's
// cyclic application messages) and a generated bus of 512 NM nodes that carries NM PDUs
// only, so that its time per reception is the NM handling's. Every node is kept awake for
// the whole hour (every node's interaction layer stays active), the busiest an NM network
// gets. The generated bus with application messages beside the NM PDUs, at the load the
// bus can carry, is kavrel_saturated_bench's. The 512 nodes run once with full NM traffic
// (every node sends every cycle, so each of the 2.9 million NM PDUs of the hour reaches
// 511 node layers) and once with bus load reduction, as a network of that size is run
// (two nodes send per cycle). Prints the wall time and the simulated-to-wall ratio per
// run; with --traces it also writes the five outputs of kavrel-sim into a temporary
// directory, as a command-line run does.
// --full-only runs only the generated bus with full NM traffic. The last column is the wall
// time per reception (a frame reaching one node layer).
//   kavrel_scenario_bench [--traces] [--nodes N] [--time 1h] [--full-only]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bench/generated_bus.h"
#include "sim/database/dbc_reader.h"
#include "sim/output/candump_writer.h"
#include "sim/output/json_lines_writer.h"
#include "sim/output/message_window_writer.h"
#include "sim/output/pcapng_writer.h"
#include "sim/output/svg_timeline_writer.h"
#include "sim/output/trace_fanout.h"
#include "sim/runner/scenario_runner.h"
#include "sim/scenario/scenario_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrel;
using bench::AwakeScenario;

struct Figures {
    double wallSeconds;
    double ratio;
    std::uint64_t frames;
    std::uint64_t events;
};

Figures RunOnce(const scenario::Scenario& s, bool traces) {
    runner::RunOptions options;
    options.modulePath = KAVREL_MODULE;
    output::TraceFanout fanout;
    const fs::path dir = fs::temp_directory_path() / "kavrel-scenario-bench";
    if (traces) {
        fs::create_directories(dir);
        using output::OutputStream;
        fanout.Add(std::make_unique<output::MessageWindowWriter>(
            OutputStream::OpenFile(dir / "messages.txt", false)));
        fanout.Add(std::make_unique<output::CandumpWriter>(
            OutputStream::OpenFile(dir / "candump.log", false)));
        fanout.Add(std::make_unique<output::PcapngWriter>(
            OutputStream::OpenFile(dir / "trace.pcapng", true)));
        fanout.Add(std::make_unique<output::JsonLinesWriter>(
            OutputStream::OpenFile(dir / "events.jsonl", false)));
        fanout.Add(std::make_unique<output::SvgTimelineWriter>(
            OutputStream::OpenFile(dir / "timeline.svg", false)));
        options.trace = &fanout;
    }
    const auto start = std::chrono::steady_clock::now();
    const runner::RunReport report = runner::RunScenario(s, options);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (traces) {
        fs::remove_all(dir);
    }
    if (!report.problems.empty() || report.aborted) {
        std::fprintf(stderr, "the run had problems: %s\n",
                     report.problems.empty() ? "aborted" : report.problems.front().c_str());
        std::exit(1);
    }
    std::uint64_t frames = 0;
    for (const runner::BusSummary& bus : report.buses) {
        frames += bus.frames;
    }
    return Figures{wall, static_cast<double>(report.endNs) / 1e9 / wall, frames, report.events};
}

// receivers: the node layers every frame reaches (the sender's own as its confirmation).
void Print(const char* name, const Figures& f, int receivers) {
    const double receptions = static_cast<double>(f.frames) * receivers;
    std::printf("%-52s %9.3f s %10.0fx %11llu %12llu %9.1f ns\n", name, f.wallSeconds, f.ratio,
                static_cast<unsigned long long>(f.frames),
                static_cast<unsigned long long>(f.events),
                receptions > 0 ? f.wallSeconds * 1e9 / receptions : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    bool traces = false;
    bool onlyGenerated = false;
    int nodes = 512;
    std::string end = "1h";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--traces") {
            traces = true;
        } else if (arg == "--nodes" && i + 1 < argc) {
            nodes = std::atoi(argv[++i]);
        } else if (arg == "--full-only") {
            onlyGenerated = true;
        } else if (arg == "--time" && i + 1 < argc) {
            end = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--traces] [--nodes N (1..512)] [--time 1h] [--full-only]\n",
                         argv[0]);
            return 2;
        }
    }
    if (nodes < 1 || nodes > 512) {
        std::fprintf(stderr, "--nodes takes 1 to 512\n");
        return 2;
    }

    std::string bodyNodes;
    for (const char* name : {"Gateway", "BodyCtrl", "DoorFL", "DoorFR", "SeatDriver", "Climate"}) {
        bodyNodes += "  " + std::string(name) + ": {il: {frames: database}}\n";
    }
    const scenario::Scenario body =
        scenario::ReadScenario(AwakeScenario("'" KAVREL_EXAMPLES_DIR "/body.dbc'", bodyNodes, end),
                               "body.yaml", scenario::FileDatabaseLoader());

    const std::string generatedNodes = bench::GeneratedNodes(nodes, false);
    const std::string dbc = bench::GeneratedDatabase(nodes);
    const scenario::DatabaseLoader loader = [&](const std::string& path) {
        return database::ReadDatabase(dbc, path);
    };
    const scenario::Scenario generated = scenario::ReadScenario(
        AwakeScenario("generated.dbc", generatedNodes, end), "generated.yaml", loader);
    const scenario::Scenario reduced = scenario::ReadScenario(
        AwakeScenario("generated.dbc", generatedNodes, end,
                      "ini: {FEATURES: {NM_BUS_LOAD_REDUCTION_ENABLED: 1}}\n"),
        "reduced.yaml", loader);

    std::printf("%s of simulated time per run, every node awake%s\n", end.c_str(),
                traces ? ", all five traces written" : ", no traces");
    std::printf("%-52s %11s %11s %11s %12s %12s\n", "network", "wall", "sim/wall", "frames",
                "events", "per recept.");
    if (!onlyGenerated) {
        Print("body bus of the examples, 6 nodes, with IL frames", RunOnce(body, traces), 6);
    }
    const std::string label = "generated bus, " + std::to_string(nodes) + " nodes";
    Print((label + ", full NM traffic").c_str(), RunOnce(generated, traces), nodes);
    if (!onlyGenerated) {
        Print((label + ", bus load reduction").c_str(), RunOnce(reduced, traces), nodes);
    }
    return 0;
}
