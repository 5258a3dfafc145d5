// A saturated bus through the scenario runner with the real module: the generated bus of
// 64 and of 512 NM nodes at 500 kbit/s, every node awake with full NM traffic and sending
// its cyclic application messages (frames: database, GenMsgCycleTime) beside its NM PDUs,
// about 4,500 frames per second and 90 % of the bus's bit time in all. Every frame reaches
// every node layer, so this is what a busy network costs per simulated second, where
// kavrel_scenario_bench measures the NM handling alone.
// The two sizes run alternately for --rounds rounds (the machine is shared and noisy);
// each prints the median simulated seconds per wall second with the range of the rounds.
//   kavrel_saturated_bench [--time 1min] [--rounds 5] [--nodes 64|512]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/generated_bus.h"
#include "sim/database/dbc_reader.h"
#include "sim/runner/scenario_runner.h"
#include "sim/scenario/scenario_reader.h"

namespace {

using namespace kavrel;

// What each node sends beside its NM PDU (8 bytes every 640 ms). Chosen per size so that
// the bus carries about 4,500 frames per second at about 90 % load: with 512 nodes the NM
// PDUs alone are 800 frames per second, so each node has fewer messages of its own.
struct Plan {
    int nodes;
    std::vector<bench::AppMessage> perNode;
};

const std::vector<Plan>& Plans() {
    static const std::vector<Plan> plans = {
        {64, {{8, 100}, {8, 100}, {8, 100}, {4, 100}, {4, 100}, {4, 100}, {2, 100}}},
        {512, {{6, 200}, {2, 500}}},
    };
    return plans;
}

double OfferedFramesPerSecond(const Plan& plan) {
    double perNode = 1000.0 / 640;  // the NM PDU
    for (const bench::AppMessage& m : plan.perNode) {
        perNode += 1000.0 / m.cycleMs;
    }
    return perNode * plan.nodes;
}

struct Prepared {
    const Plan* plan;
    std::string dbc;
    scenario::Scenario scenario;
};

struct Round {
    double simPerWall;
    double framesPerSecond;
    double load;
};

Round RunOnce(const Prepared& p) {
    runner::RunOptions options;
    options.modulePath = KAVREL_MODULE;
    const auto start = std::chrono::steady_clock::now();
    const runner::RunReport report = runner::RunScenario(p.scenario, options);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report.problems.empty() || report.aborted || report.buses.size() != 1) {
        std::fprintf(stderr, "the run had problems: %s\n",
                     report.problems.empty() ? "aborted" : report.problems.front().c_str());
        std::exit(1);
    }
    const double simSeconds = static_cast<double>(report.endNs) / 1e9;
    return Round{simSeconds / wall, static_cast<double>(report.buses[0].frames) / simSeconds,
                 report.buses[0].load};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string end = "1min";
    int rounds = 5;
    int onlyNodes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--time" && i + 1 < argc) {
            end = argv[++i];
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--nodes" && i + 1 < argc) {
            onlyNodes = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--time 1min] [--rounds 5] [--nodes 64|512]\n",
                         argv[0]);
            return 2;
        }
    }
    if (rounds < 1) {
        std::fprintf(stderr, "--rounds takes 1 or more\n");
        return 2;
    }

    std::vector<Prepared> cases;
    cases.reserve(Plans().size());
    for (const Plan& plan : Plans()) {
        if (onlyNodes != 0 && plan.nodes != onlyNodes) {
            continue;
        }
        Prepared& p = cases.emplace_back();
        p.plan = &plan;
        p.dbc = bench::GeneratedDatabase(plan.nodes, plan.perNode);
        const std::string& dbc = p.dbc;
        const scenario::DatabaseLoader loader = [&dbc](const std::string& path) {
            return database::ReadDatabase(dbc, path);
        };
        p.scenario = scenario::ReadScenario(
            bench::AwakeScenario("generated.dbc", bench::GeneratedNodes(plan.nodes, true), end),
            "saturated.yaml", loader);
    }
    if (cases.empty()) {
        std::fprintf(stderr, "--nodes takes 64 or 512\n");
        return 2;
    }

    std::vector<std::vector<Round>> results(cases.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            results[c].push_back(RunOnce(cases[c]));
        }
    }

    std::printf(
        "%s of simulated time per run, %d alternated rounds, 500 kbit/s, every node "
        "awake, full NM traffic and cyclic application messages\n",
        end.c_str(), rounds);
    std::printf("%-6s %8s %10s %10s %6s %10s %20s\n", "nodes", "app/node", "offered/s", "frames/s",
                "load", "sim/wall", "range");
    for (std::size_t c = 0; c < cases.size(); ++c) {
        std::vector<double> ratios;
        for (const Round& round : results[c]) {
            ratios.push_back(round.simPerWall);
        }
        const Round& first = results[c].front();
        std::printf("%-6d %8zu %10.0f %10.0f %5.1f%% %9.2fx %9.2f to %7.2f\n", cases[c].plan->nodes,
                    cases[c].plan->perNode.size(), OfferedFramesPerSecond(*cases[c].plan),
                    first.framesPerSecond, first.load * 100, Median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
    }
    return 0;
}
