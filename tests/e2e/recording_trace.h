// A trace listener that keeps every event of a run, for tests of what a run observes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/output/trace_listener.h"

namespace kavrel::e2e {

struct RecordedFrame {
    std::int64_t timeNs;
    int bus;
    std::uint32_t id;
    bool extended;
    std::vector<std::uint8_t> data;
    int sender;
    bool nm;
};

struct RecordedCall {
    std::int64_t timeNs;
    int node;
    std::string name;                   // callback, script function or IL call
    std::vector<std::int64_t> numbers;  // numeric arguments in order
    std::vector<std::uint8_t> bytes;    // the byte-array argument, if any
    std::int64_t result = 0;            // script calls
};

struct RecordedState {
    std::int64_t timeNs;
    int node;
    int from;
    int to;
};

class RecordingTrace final : public output::TraceListener {
  public:
    void Begin(const output::RunInfo& run) override { this->run = run; }
    void OnFrame(const output::FrameEvent& f) override {
        frames.push_back(RecordedFrame{
            f.timeNs, f.bus, f.can.id, f.can.extended,
            std::vector<std::uint8_t>(f.can.data.begin(), f.can.data.begin() + f.can.dlc), f.sender,
            f.nmPdu});
    }
    void OnStateChange(std::int64_t t, int node, int from, int to) override {
        states.push_back(RecordedState{t, node, from, to});
    }
    void OnMessageLine(std::int64_t, int, std::string_view text, bool) override {
        lines.emplace_back(text);
    }
    void OnCallback(std::int64_t t, int node, std::string_view name,
                    std::span<const output::CallArg> args) override {
        callbacks.push_back(Call(t, node, name, args, 0));
    }
    void OnIlCall(std::int64_t t, int node, std::string_view what) override {
        ilCalls.push_back(Call(t, node, what, {}, 0));
    }
    void OnScriptCall(std::int64_t t, int node, std::string_view name,
                      std::span<const output::CallArg> args, std::int64_t result) override {
        scriptCalls.push_back(Call(t, node, name, args, result));
    }
    void Finish(std::int64_t endNs) override { finishedAt = endNs; }

    output::RunInfo run;
    std::vector<RecordedFrame> frames;
    std::vector<RecordedState> states;
    std::vector<std::string> lines;
    std::vector<RecordedCall> callbacks;
    std::vector<RecordedCall> ilCalls;
    std::vector<RecordedCall> scriptCalls;
    std::int64_t finishedAt = -1;

  private:
    static RecordedCall Call(std::int64_t t, int node, std::string_view name,
                             std::span<const output::CallArg> args, std::int64_t result) {
        RecordedCall call{t, node, std::string(name), {}, {}, result};
        for (const output::CallArg& arg : args) {
            if (arg.isBytes) {
                call.bytes.assign(arg.bytes.begin(), arg.bytes.end());
            } else {
                call.numbers.push_back(arg.number);
            }
        }
        return call;
    }
};

}  // namespace kavrel::e2e
