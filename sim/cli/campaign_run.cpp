#include "sim/cli/campaign_run.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sim/cli/child_process.h"
#include "sim/cli/exit_codes.h"
#include "sim/cli/trace_outputs.h"

namespace kavrel::cli {

namespace fs = std::filesystem;

namespace {

std::atomic<int> gInterrupt{0};

extern "C" void OnCampaignSignal(int signal) {
    gInterrupt.store(signal);
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A shell word for the re-run line.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

void PrintOutcome(const campaign::RunOutcome& outcome, bool quiet) {
    int passed = 0;
    int failed = 0;
    for (const runner::ExpectationResult& check : outcome.checks) {
        passed += check.outcome == runner::Outcome::Passed ? 1 : 0;
        failed += check.outcome == runner::Outcome::Failed ? 1 : 0;
    }
    const char* status = !outcome.error.empty()             ? "ERROR"
                         : outcome.exitCode == kExitSuccess ? "PASS "
                         : outcome.exitCode == kExitFailed  ? "FAIL "
                                                            : "STOP ";
    if (quiet && outcome.exitCode == kExitSuccess) {
        return;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", outcome.seconds);
    std::string line = std::string(status) + " " + outcome.name;
    if (outcome.error.empty()) {
        line += "  " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
    }
    line += "  (" + std::string(seconds) + ")\n";
    for (const runner::ExpectationResult& check : outcome.checks) {
        if (check.outcome == runner::Outcome::Failed) {
            line += "      " + outcome.file + ":" + std::to_string(check.line) + ": " +
                    check.description + ": " + check.detail + "\n";
        }
    }
    for (const std::string& problem : outcome.problems) {
        line += "      problem: " + problem + "\n";
    }
    if (!outcome.error.empty()) {
        line += "      " + outcome.error + "\n";
    }
    if (outcome.exitCode != kExitSuccess) {
        line += "      re-run: kavrel-sim " + Quoted(outcome.file) + " --run " +
                Quoted(outcome.name) + "\n";
    }
    // One write per run, so that lines of runs never mix.
    std::cout << line << std::flush;
}

fs::path MakeScratchDirectory() {
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        fs::path dir =
            base / ("kavrel-campaign-" + std::to_string(stamp) + "-" + std::to_string(attempt));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) {
            return dir;
        }
    }
    throw std::runtime_error("cannot make a scratch directory in " + base.string());
}

}  // namespace

int WorseExitCode(int a, int b) {
    auto rank = [](int code) {
        return code == kExitSuccess ? 0 : code == kExitFailed ? 1 : code == kExitBadInput ? 2 : 3;
    };
    return rank(b) > rank(a) ? b : a;
}

int RunCampaign(const CliOptions& options, const std::vector<campaign::PlannedRun>& planned,
                std::vector<campaign::RunOutcome>& outcomes) {
    const std::string self = SelfExecutable();
    if (self.empty()) {
        throw std::runtime_error("cannot find this program's own file to start the runs");
    }
    unsigned jobs = options.jobs;
    if (jobs == 0) {
        jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    const fs::path scratch = MakeScratchDirectory();
    const auto start = std::chrono::steady_clock::now();
    auto previousInt = std::signal(SIGINT, OnCampaignSignal);
    auto previousTerm = std::signal(SIGTERM, OnCampaignSignal);

    const std::size_t first = outcomes.size();
    outcomes.resize(first + planned.size());
    std::vector<bool> started(planned.size(), false);
    ChildProcesses children;
    std::vector<std::size_t> runOfHandle;
    std::size_t next = 0;
    int worst = kExitSuccess;
    int passed = 0;
    int failed = 0;
    int errors = 0;
    bool stopping = false;
    while (true) {
        if (gInterrupt.load() != 0 && !stopping) {
            stopping = true;
            children.StopAll();
        }
        while (!stopping && next < planned.size() && children.Running() < jobs) {
            const campaign::PlannedRun& run = planned[next];
            std::vector<std::string> args = {self,
                                             run.file,
                                             "--run",
                                             run.name,
                                             "--out",
                                             (fs::path(options.outDir) / run.name).string(),
                                             "--quiet",
                                             "--result-file",
                                             (scratch / (std::to_string(next) + ".json")).string(),
                                             "--log-file",
                                             (scratch / (std::to_string(next) + ".log")).string()};
            if (options.nmInvariants) {
                args.push_back("--nm-invariants");
            }
            if (!options.modulePath.empty()) {
                args.insert(args.end(), {"--module", options.modulePath});
            }
            if (options.untilNs) {
                args.insert(args.end(), {"--until", std::to_string(*options.untilNs) + "ns"});
            }
            if (options.outputs.empty()) {
                args.push_back("--no-outputs");
            } else {
                std::string list;
                for (const OutputInfo& info : AllOutputs()) {
                    for (OutputKind kind : options.outputs) {
                        if (kind == info.kind) {
                            list += (list.empty() ? "" : ",") + std::string(info.name);
                        }
                    }
                }
                args.insert(args.end(), {"--outputs", list});
            }
            const int handle = children.Start(self, args);
            if (runOfHandle.size() <= static_cast<std::size_t>(handle)) {
                runOfHandle.resize(static_cast<std::size_t>(handle) + 1);
            }
            runOfHandle[static_cast<std::size_t>(handle)] = next;
            started[next] = true;
            ++next;
        }
        const std::optional<ChildProcesses::Ended> ended = children.WaitAny();
        if (!ended) {
            break;
        }
        const std::size_t index = runOfHandle[static_cast<std::size_t>(ended->handle)];
        const campaign::PlannedRun& run = planned[index];
        campaign::RunOutcome outcome;
        const fs::path resultPath = scratch / (std::to_string(index) + ".json");
        std::error_code ec;
        try {
            if (!fs::exists(resultPath, ec)) {
                throw std::runtime_error("the run ended without a result");
            }
            outcome = campaign::OutcomeFromJson(ReadWhole(resultPath));
        } catch (const std::exception& error) {
            outcome.name = run.name;
            outcome.file = run.file;
            outcome.exitCode = ended->exitCode == 0 ? kExitBadInput : ended->exitCode;
            std::string log = ReadWhole(scratch / (std::to_string(index) + ".log"));
            while (!log.empty() && log.back() == '\n') {
                log.pop_back();
            }
            outcome.error = std::string(error.what()) +
                            (ended->bySignal ? " (ended by signal " +
                                                   std::to_string(ended->exitCode - 128) + ")"
                                             : " (exit " + std::to_string(ended->exitCode) + ")") +
                            (log.empty() ? "" : ": " + log);
        }
        worst = WorseExitCode(worst, outcome.exitCode);
        (outcome.exitCode == kExitSuccess ? passed : outcome.error.empty() ? failed : errors)++;
        PrintOutcome(outcome, options.quiet);
        outcomes[first + index] = std::move(outcome);
    }
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    std::error_code ec;
    fs::remove_all(scratch, ec);

    // Runs never started (an interrupt) are left out of the report.
    std::vector<campaign::RunOutcome> kept(outcomes.begin(), outcomes.begin() + first);
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (started[i]) {
            kept.push_back(std::move(outcomes[first + i]));
        }
    }
    outcomes = std::move(kept);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char total[64];
    std::snprintf(total, sizeof total, "%.2f s", seconds);
    std::cout << "Total         " << (passed + failed + errors) << " runs: " << passed
              << " passed, " << failed << " failed, " << errors << " errors (" << total << ", "
              << jobs << (jobs == 1 ? " job" : " jobs") << ")";
    if (next < planned.size()) {
        std::cout << "; " << (planned.size() - next) << " not started";
    }
    std::cout << std::endl;
    if (const int signal = gInterrupt.load(); signal != 0) {
        worst = WorseExitCode(worst, ExitCodeOfSignal(signal));
    }
    return worst;
}

}  // namespace kavrel::cli
