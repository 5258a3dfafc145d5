#include "sim/cli/trace_outputs.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "sim/output/candump_writer.h"
#include "sim/output/html_report_writer.h"
#include "sim/output/json_lines_writer.h"
#include "sim/output/message_window_writer.h"
#include "sim/output/pcap_writer.h"
#include "sim/output/pcapng_writer.h"
#include "sim/output/svg_timeline_writer.h"
#include "sim/runner/exit_cleanup.h"

#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace kavrel::cli {

namespace fs = std::filesystem;

const std::vector<OutputInfo>& AllOutputs() {
    static const std::vector<OutputInfo> outputs = {
        {OutputKind::Messages, "messages", "messages.txt", true},
        {OutputKind::Candump, "candump", "candump.log", true},
        {OutputKind::Pcap, "pcap", "trace.pcap", false},
        {OutputKind::Pcapng, "pcapng", "trace.pcapng", true},
        {OutputKind::Events, "jsonl", "events.jsonl", true},
        {OutputKind::Timeline, "timeline", "timeline.svg", true},
        {OutputKind::Report, "report", "report.html", true},
    };
    return outputs;
}

std::vector<OutputKind> AllOutputKinds() {
    std::vector<OutputKind> kinds;
    for (const OutputInfo& info : AllOutputs()) {
        kinds.push_back(info.kind);
    }
    return kinds;
}

std::vector<OutputKind> DefaultOutputKinds() {
    std::vector<OutputKind> kinds;
    for (const OutputInfo& info : AllOutputs()) {
        if (info.byDefault) {
            kinds.push_back(info.kind);
        }
    }
    return kinds;
}

std::optional<std::vector<OutputKind>> ParseOutputList(std::string_view list, std::string& error) {
    std::vector<bool> wanted(AllOutputs().size(), false);
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) {
            comma = list.size();
        }
        const std::string_view name = list.substr(start, comma - start);
        const auto& outputs = AllOutputs();
        const auto found = std::find_if(outputs.begin(), outputs.end(),
                                        [&](const OutputInfo& info) { return name == info.name; });
        if (found == outputs.end()) {
            error = (name.empty() ? std::string("empty output name")
                                  : "unknown output '" + std::string(name) + "'") +
                    " (expected a comma-separated list of";
            for (const OutputInfo& info : outputs) {
                error += std::string(" ") + info.name;
            }
            error += ")";
            return std::nullopt;
        }
        wanted[static_cast<std::size_t>(found - outputs.begin())] = true;
        start = comma + 1;
    }
    std::vector<OutputKind> kinds;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i]) {
            kinds.push_back(AllOutputs()[i].kind);
        }
    }
    return kinds;
}

namespace {

bool Chosen(const std::vector<OutputKind>& chosen, OutputKind kind) {
    return std::find(chosen.begin(), chosen.end(), kind) != chosen.end();
}

// The directories create_directories(dir) would make, deepest first.
std::vector<fs::path> MissingDirectories(const fs::path& dir) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path at = dir; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) {
            break;
        }
    }
    return missing;
}

constexpr std::string_view kStagingPrefix = ".kavrel-sim-partial-";

long long OwnProcessId() {
#ifdef _WIN32
    return static_cast<long long>(_getpid());
#else
    return static_cast<long long>(::getpid());
#endif
}

// A staging folder is named ".kavrel-sim-partial-<pid>-<random>" after the process that
// writes it. One whose process is gone (killed outright) is removed by the next run into
// the same folder, with a note; one whose process lives, or of another form, stays.
void RemoveAbandonedStaging(const fs::path& dir) {
#ifndef _WIN32
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, kStagingPrefix.size(), kStagingPrefix) != 0) {
            continue;
        }
        const std::string rest = name.substr(kStagingPrefix.size());
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || dash > 9 ||
            rest.find_first_not_of("0123456789") != dash) {
            continue;
        }
        const long long owner = std::stoll(rest.substr(0, dash));
        if (owner <= 0 || owner == OwnProcessId() || kill(static_cast<pid_t>(owner), 0) == 0 ||
            errno != ESRCH) {
            continue;
        }
        std::error_code removed;
        fs::remove_all(entry.path(), removed);
        if (!removed) {
            std::cerr << "kavrel-sim: note: removed " << entry.path().string()
                      << ", left by a run that ended without finishing (process " << owner << ")\n";
        }
    }
#else
    (void)dir;
#endif
}

fs::path MakeStagingDirectory(const fs::path& dir) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = dir / (std::string(kStagingPrefix) + std::to_string(OwnProcessId()) +
                                    "-" + std::to_string(random() % 1000000000));
        if (fs::create_directory(candidate, ec)) {
            return candidate;
        }
        if (ec) {
            throw std::runtime_error("cannot create a directory in the output directory " +
                                     dir.string() + ": " + ec.message());
        }
    }
    throw std::runtime_error("cannot create a directory in the output directory " + dir.string());
}

}  // namespace

TraceOutputs::TraceOutputs(fs::path dir, std::vector<OutputKind> chosen, std::int64_t startTimeNs)
    : dir_(std::move(dir)), chosen_(std::move(chosen)), startTimeNs_(startTimeNs) {}

TraceOutputs::~TraceOutputs() {
    if (!committed_) {
        Discard();
    }
}

fs::path TraceOutputs::Timeline() const {
    return Chosen(chosen_, OutputKind::Timeline) ? dir_ / "timeline.svg" : fs::path();
}

fs::path TraceOutputs::Report() const {
    return Chosen(chosen_, OutputKind::Report) ? dir_ / "report.html" : fs::path();
}

output::OutputStream TraceOutputs::Open(const std::string& name, bool binary) {
    // Names come from the scenario too (a bus's name in trace-BUS.pcap): a file of the
    // output directory itself, never a path elsewhere.
    const fs::path file(name);
    if (name.empty() || file.has_parent_path() || file.filename() != file || name == "." ||
        name == ".." || name.find_first_of("/\\") != std::string::npos) {
        throw std::runtime_error("output file name '" + name +
                                 "' is not a plain file name (a bus name holds a path?)");
    }
    files_.push_back(dir_ / name);
    registered_.push_back(runner::RegisterPath(staging_ / name, false));
    try {
        return output::OutputStream::OpenFile(staging_ / name, binary);
    } catch (const std::runtime_error& error) {
        // Named as the user will look for it, not by its place while staged.
        std::string text = error.what();
        const std::string staged = (staging_ / name).string();
        if (text.compare(0, staged.size(), staged) == 0) {
            text.replace(0, staged.size(), files_.back().string());
        }
        throw std::runtime_error(text);
    }
}

void TraceOutputs::Begin(const output::RunInfo& given) {
    if (chosen_.empty()) {
        return;
    }
    output::RunInfo run = given;
    run.startTimeNs = startTimeNs_;
    madeDirs_ = MissingDirectories(dir_);
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec || !fs::is_directory(dir_)) {
        throw std::runtime_error("cannot create the output directory " + dir_.string() +
                                 (ec ? ": " + ec.message() : ": a file of that name exists"));
    }
    for (const fs::path& made : madeDirs_) {
        registered_.push_back(runner::RegisterPath(made, true));
    }
    RemoveAbandonedStaging(dir_);
    staging_ = MakeStagingDirectory(dir_);
    registered_.push_back(runner::RegisterPath(staging_, true));
    using Kind = OutputKind;
    if (Chosen(chosen_, Kind::Messages)) {
        Add(std::make_unique<output::MessageWindowWriter>(Open("messages.txt", false)));
    }
    if (Chosen(chosen_, Kind::Candump)) {
        Add(std::make_unique<output::CandumpWriter>(Open("candump.log", false)));
    }
    if (Chosen(chosen_, Kind::Pcap)) {
        if (run.buses.size() == 1) {
            Add(std::make_unique<output::PcapWriter>(Open("trace.pcap", true)));
        } else {
            for (std::size_t b = 0; b < run.buses.size(); ++b) {
                Add(std::make_unique<output::PcapWriter>(
                    Open("trace-" + run.buses[b].name + ".pcap", true), static_cast<int>(b)));
            }
        }
    }
    if (Chosen(chosen_, Kind::Pcapng)) {
        Add(std::make_unique<output::PcapngWriter>(Open("trace.pcapng", true)));
    }
    if (Chosen(chosen_, Kind::Events)) {
        Add(std::make_unique<output::JsonLinesWriter>(Open("events.jsonl", false)));
    }
    if (Chosen(chosen_, Kind::Timeline)) {
        Add(std::make_unique<output::SvgTimelineWriter>(Open("timeline.svg", false)));
    }
    if (Chosen(chosen_, Kind::Report)) {
        Add(std::make_unique<output::HtmlReportWriter>(Open("report.html", false)));
    }
    TraceFanout::Begin(run);
}

void TraceOutputs::Commit() {
    // The writers own their files: closed before they are moved (Windows cannot move an
    // open file).
    Clear();
    committed_ = true;
    if (staging_.empty()) {
        return;
    }
    for (const fs::path& file : files_) {
        const fs::path staged = staging_ / file.filename();
        std::error_code ec;
        fs::rename(staged, file, ec);
        if (std::error_code ignored; ec && fs::exists(file, ignored)) {
            // Where a rename does not replace a file.
            fs::remove(file, ignored);
            ec.clear();
            fs::rename(staged, file, ec);
        }
        if (ec) {
            committed_ = false;
            throw std::runtime_error(file.string() +
                                     ": cannot move the output into place: " + ec.message());
        }
    }
    std::error_code ec;
    fs::remove(staging_, ec);
    Unregister();
}

void TraceOutputs::Unregister() {
    for (int handle : registered_) {
        runner::UnregisterPath(handle);
    }
    registered_.clear();
}

void TraceOutputs::Discard() {
    Clear();
    std::error_code ec;
    if (!staging_.empty()) {
        fs::remove_all(staging_, ec);
    }
    // Only directories that are still empty: something else may have been put there.
    for (const fs::path& dir : madeDirs_) {
        fs::remove(dir, ec);
    }
    Unregister();
}

}  // namespace kavrel::cli
