// Replay of a recorded log of many frames through the scenario runner with the real
// module: the log is generated in a temporary directory (a candump log, or a pcap), read
// once by the scenario reader (the check before the run) and played onto a bus with two
// NM nodes. Each size runs in a child process of its own, so that its peak memory (the
// child's maximum resident set) is its own; the figures show whether memory grows with
// the log's length. Prints wall times of the check and the run, frames per second and
// peak memory.
//   kavrel_replay_bench                      the series, each size in a child process
//   kavrel_replay_bench --frames N [--format candump|pcap]   one run in this process
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/database/dbc_reader.h"
#include "sim/runner/scenario_runner.h"
#include "sim/scenario/scenario_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrel;

constexpr std::int64_t kSpacingUs = 1000;  // one frame per millisecond

// Standard and extended identifiers outside the NM range, every length from 0 to 8.
void WriteCandump(const fs::path& path, std::uint64_t frames) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    char line[96];
    for (std::uint64_t i = 0; i < frames; ++i) {
        const std::uint64_t us = 1000 + i * kSpacingUs;
        const unsigned dlc = static_cast<unsigned>(i % 9);
        int n = std::snprintf(line, sizeof line, "(%llu.%06llu) can0 ",
                              static_cast<unsigned long long>(us / 1000000),
                              static_cast<unsigned long long>(us % 1000000));
        n += i % 4 == 0 ? std::snprintf(line + n, sizeof line - n, "%08X#",
                                        static_cast<unsigned>(0x18DA0000u + i % 0xFFFF))
                        : std::snprintf(line + n, sizeof line - n, "%03X#",
                                        static_cast<unsigned>(0x100 + i % 0x300));
        for (unsigned b = 0; b < dlc; ++b) {
            n += std::snprintf(line + n, sizeof line - n, "%02X",
                               static_cast<unsigned>((i + b) & 0xFF));
        }
        line[n++] = '\n';
        out.write(line, n);
    }
}

void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(v >> (8 * i)));
    }
}

void WritePcap(const fs::path& path, std::uint64_t frames) {
    std::ofstream out(path, std::ios::binary);
    std::string header;
    Put32(header, 0xA1B23C4D);  // nanosecond times
    header += std::string("\x02\x00\x04\x00", 4);
    Put32(header, 0);
    Put32(header, 0);
    Put32(header, 16);
    Put32(header, 227);
    out << header;
    std::string record;
    for (std::uint64_t i = 0; i < frames; ++i) {
        record.clear();
        const std::uint64_t ns = (1000 + i * kSpacingUs) * 1000;
        Put32(record, static_cast<std::uint32_t>(ns / 1000000000));
        Put32(record, static_cast<std::uint32_t>(ns % 1000000000));
        Put32(record, 16);
        Put32(record, 16);
        const std::uint32_t id =
            i % 4 == 0 ? 0x80000000u | (0x18DA0000u + static_cast<std::uint32_t>(i % 0xFFFF))
                       : 0x100u + static_cast<std::uint32_t>(i % 0x300);
        for (int shift = 24; shift >= 0; shift -= 8) {
            record.push_back(static_cast<char>(id >> shift));
        }
        const auto dlc = static_cast<char>(i % 9);
        record.push_back(dlc);
        record.append(3, '\0');
        for (int b = 0; b < 8; ++b) {
            record.push_back(
                static_cast<char>(b < dlc ? (i + static_cast<unsigned>(b)) & 0xFF : 0));
        }
        out << record;
    }
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One replay; prints one line of figures (without the peak memory, which the parent
// measures). Returns the process exit code.
int RunOnce(std::uint64_t frames, const std::string& format) {
    const fs::path dir =
        fs::temp_directory_path() / ("kavrel-replay-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path log = dir / (format == "pcap" ? "traffic.pcap" : "traffic.log");
    auto start = std::chrono::steady_clock::now();
    if (format == "pcap") {
        WritePcap(log, frames);
    } else {
        WriteCandump(log, frames);
    }
    const double written = Since(start);
    const std::uintmax_t bytes = fs::file_size(log);

    const std::int64_t endMs = static_cast<std::int64_t>(frames) + 1000;
    const std::string text = "end: " + std::to_string(endMs) +
                             "ms\n"
                             "buses:\n  - name: can0\n    database: bench.dbc\n"
                             "    nm: {base_address: 0x500, message_count: 2, node_ids: auto}\n"
                             "inject:\n  - {replay: '" +
                             log.generic_string() + "', at: recorded}\n";
    const scenario::DatabaseLoader loader = [](const std::string& path) {
        return database::ReadDatabase("VERSION \"\"\nBU_: Sleeper Watcher\n", path);
    };
    start = std::chrono::steady_clock::now();
    const scenario::Scenario s =
        scenario::ReadScenario(text, (dir / "bench.yaml").string(), loader);
    const double checked = Since(start);

    runner::RunOptions options;
    options.modulePath = KAVREL_MODULE;
    start = std::chrono::steady_clock::now();
    const runner::RunReport report = runner::RunScenario(s, options);
    const double ran = Since(start);
    fs::remove_all(dir);

    const std::uint64_t carried = report.buses.empty() ? 0 : report.buses[0].frames;
    if (carried != frames || !report.problems.empty()) {
        std::fprintf(stderr, "replayed %llu of %llu frames%s%s\n",
                     static_cast<unsigned long long>(carried),
                     static_cast<unsigned long long>(frames), report.problems.empty() ? "" : ": ",
                     report.problems.empty() ? "" : report.problems.front().c_str());
        return 1;
    }
    std::printf("%-8s %11llu %9.0f MB %8.2f s %8.2f s %8.2f s %12.0f", format.c_str(),
                static_cast<unsigned long long>(frames), static_cast<double>(bytes) / 1e6, written,
                checked, ran, static_cast<double>(frames) / (checked + ran));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t frames = 0;
    std::string format = "candump";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            frames = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--format" && i + 1 < argc) {
            format = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--frames N] [--format candump|pcap]\n", argv[0]);
            return 2;
        }
    }
    std::printf("%-8s %11s %12s %10s %10s %10s %12s %10s\n", "format", "frames", "log", "write",
                "check", "run", "frames/s", "peak RSS");
    std::vector<std::pair<std::uint64_t, std::string>> plan = {{100'000, "candump"},
                                                               {1'000'000, "candump"},
                                                               {10'000'000, "candump"},
                                                               {1'000'000, "pcap"},
                                                               {10'000'000, "pcap"}};
    if (frames > 0) {
        // One run in this process: its peak memory is this process's.
        const int result = RunOnce(frames, format);
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf(" %7ld MB\n", usage.ru_maxrss / 1024);
        return result;
    }
    for (const auto& [count, kind] : plan) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            std::_Exit(RunOnce(count, kind));
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("\nthe run of %llu frames failed\n",
                        static_cast<unsigned long long>(count));
            return 1;
        }
        std::printf(" %7ld MB\n", usage.ru_maxrss / 1024);
    }
    return 0;
}
