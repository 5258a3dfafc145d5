// The outputs of a run in one directory, each of which can be chosen on the command line:
//   messages   messages.txt   the message window
//   candump    candump.log    every frame as a candump log
//   pcapng     trace.pcapng   every frame as a SocketCAN capture, one interface per bus
//   pcap       trace.pcap     the same in the older format (with several buses, one
//                             trace-BUS.pcap per bus, because the format has no bus field);
//                             only when asked for
//   jsonl      events.jsonl   the event log
//   timeline   timeline.svg   the NM states and NM PDUs of every node over time
//   report     report.html    the run to explore in a browser, self-contained
//
// A run's outputs appear all together or not at all. They are written into a fresh
// staging directory inside the output directory (under their own names, so that a name
// too long fails there), and Commit moves them to their places once the run has finished.
// Until then, and when the run fails, the output directory holds nothing new: destroying
// uncommitted outputs removes the staging directory and the output directories that were
// made for it. With no output chosen nothing is made at all. A staging directory left by
// a process that is gone (killed outright) is removed by the next run into the folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/output/output_stream.h"
#include "sim/output/trace_fanout.h"

namespace kavrel::cli {

enum class OutputKind { Messages, Candump, Pcap, Pcapng, Events, Timeline, Report };

struct OutputInfo {
    OutputKind kind;
    const char* name;  // as written on the command line
    const char* file;
    bool byDefault;  // written unless the command line says which
};

// Every output, in the order they are written and listed.
const std::vector<OutputInfo>& AllOutputs();
std::vector<OutputKind> AllOutputKinds();
// The outputs written when the command line chooses none.
std::vector<OutputKind> DefaultOutputKinds();
// "candump,jsonl" -> those outputs in their fixed order; empty with error set for an
// unknown or empty name.
std::optional<std::vector<OutputKind>> ParseOutputList(std::string_view list, std::string& error);

// The writers of the chosen outputs, fed as one fan-out.
class TraceOutputs final : public output::TraceFanout {
  public:
    // startTimeNs: the wall-clock time (ns since 1970, UTC) that simulation time 0 stands
    // for in the captures and the event log.
    TraceOutputs(std::filesystem::path dir, std::vector<OutputKind> chosen,
                 std::int64_t startTimeNs = output::kDefaultStartTimeNs);
    // Removes whatever Begin made unless Commit has been called.
    ~TraceOutputs() override;
    TraceOutputs(const TraceOutputs&) = delete;
    TraceOutputs& operator=(const TraceOutputs&) = delete;

    // The files of the run, under their final names (after Begin); the timeline's and the
    // report's, or empty when it is not chosen.
    const std::vector<std::filesystem::path>& Files() const { return files_; }
    std::filesystem::path Timeline() const;
    std::filesystem::path Report() const;

    // Creates the directories and opens every chosen output in the staging directory;
    // throws std::runtime_error naming the directory or file that cannot be written.
    void Begin(const output::RunInfo& run) override;
    // Every other event goes to the writers as TraceFanout forwards it; Finish finishes
    // every writer and throws what they throw.

    // After Finish: closes the files and moves them from the staging directory to their
    // names in the output directory (replacing older files of those names). Throws
    // std::runtime_error naming a file that cannot be moved.
    void Commit();

  private:
    output::OutputStream Open(const std::string& name, bool binary);
    void Discard();
    void Unregister();

    std::filesystem::path dir_;
    std::vector<OutputKind> chosen_;
    std::int64_t startTimeNs_;
    std::filesystem::path staging_;
    std::vector<std::filesystem::path> madeDirs_;  // deepest first
    std::vector<std::filesystem::path> files_;
    bool committed_ = false;
    std::vector<int> registered_;  // staging folder and files, for a second Ctrl-C
};

}  // namespace kavrel::cli
