// The five outputs of a run in one directory:
//   messages.txt   the message window
//   candump.log    every frame as a candump log
//   trace.pcap     every frame as a SocketCAN capture (with several buses, one
//                  trace-BUS.pcap per bus, because the capture format has no bus field)
//   events.jsonl   the event log
//   timeline.svg   the NM states and NM PDUs of every node over time
// The directory and the files are made when the run begins, so that a run that cannot
// start (bad input, no module) leaves nothing behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/output/output_stream.h"
#include "sim/output/trace_fanout.h"

namespace kavrel::cli {

class TraceOutputs final : public output::TraceListener {
  public:
    explicit TraceOutputs(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // The files written (after Begin) and the timeline among them.
    const std::vector<std::filesystem::path>& Files() const { return files_; }
    std::filesystem::path Timeline() const { return dir_ / "timeline.svg"; }

    // Creates the directory if needed and opens every output; throws std::runtime_error
    // naming the directory or file that cannot be written.
    void Begin(const output::RunInfo& run) override;
    void OnFrame(const output::FrameEvent& frame) override { fanout_.OnFrame(frame); }
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override {
        fanout_.OnStateChange(timeNs, node, from, to);
    }
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text,
                       bool isError) override {
        fanout_.OnMessageLine(timeNs, node, text, isError);
    }
    void OnCallback(std::int64_t timeNs, int node, std::string_view name,
                    std::span<const output::CallArg> args) override {
        fanout_.OnCallback(timeNs, node, name, args);
    }
    void OnIlCall(std::int64_t timeNs, int node, std::string_view what) override {
        fanout_.OnIlCall(timeNs, node, what);
    }
    void OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                      std::span<const output::CallArg> args, std::int64_t result) override {
        fanout_.OnScriptCall(timeNs, node, name, args, result);
    }
    void Finish(std::int64_t endTimeNs) override { fanout_.Finish(endTimeNs); }

  private:
    output::OutputStream Open(const std::string& name, bool binary);

    std::filesystem::path dir_;
    output::TraceFanout fanout_;
    std::vector<std::filesystem::path> files_;
};

}  // namespace kavrel::cli
