// A small run reported to a listener: two buses, three nodes, NM PDUs, an application
// frame with an extended identifier, an empty frame from outside, state changes, a
// message line, a callback, an IL call and a script call. Writers' tests and the
// read-back tests replay it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/output/trace_listener.h"

namespace kavrel::output::trace_fixture {

struct FixtureFrame {
    std::int64_t timeNs;
    int bus;
    std::uint32_t id;
    bool extended;
    std::vector<std::uint8_t> data;
    int sender;
    bool nm;
};

inline RunInfo FixtureRun() {
    RunInfo run;
    run.title = "Fixture <run> & co";
    run.buses = {{"body", 500000}, {"chassis", 250000}};
    run.nodes = {{"Gateway", 0}, {"Door", 0}, {"Brake", 1}};
    run.plannedEndNs = 5000000000;
    return run;
}

inline std::vector<FixtureFrame> FixtureFrames() {
    return {
        {100000000, 0, 0x400, false, {0x00, 0x10, 0, 0, 0, 0, 0, 0}, 0, true},
        {100250000, 0, 0x405, false, {0x05, 0x00, 0, 0, 0, 0, 0, 0}, 1, true},
        {740000123, 0, 0x400, false, {0x00, 0x00, 0, 0, 0, 0, 0, 0}, 0, true},
        {1000000000, 1, 0x18DAF110, true, {0xDE, 0xAD, 0xBE, 0xEF}, 2, false},
        {2500000000, 1, 0x7FF, false, {}, kNoNode, false},
    };
}

inline void ReplayFixture(TraceListener& listener) {
    listener.Begin(FixtureRun());
    listener.OnStateChange(0, 0, 1, 5);
    for (const FixtureFrame& f : FixtureFrames()) {
        FrameEvent event;
        event.timeNs = f.timeNs;
        event.bus = f.bus;
        event.can = *sim::CanFrame::Make(f.extended ? f.id | sim::kCanExtendedFlag : f.id,
                                         static_cast<std::uint8_t>(f.data.size()), f.data.data());
        event.sender = f.sender;
        event.nmPdu = f.nm;
        listener.OnFrame(event);
        if (f.timeNs == 100250000) {
            listener.OnStateChange(f.timeNs, 1, 1, 5);
            listener.OnMessageLine(f.timeNs, 1, "Start from ext. Wakeup. Wakeup-ID=400", false);
            const std::array<std::uint8_t, 2> rx = {0x00, 0x10};
            const std::array<CallArg, 4> args = {CallArg::Number(0x400), CallArg::Number(0),
                                                 CallArg::Number(1), CallArg::Bytes(rx)};
            listener.OnCallback(f.timeNs, 1, "Nm_PduRxInd", args);
            listener.OnIlCall(f.timeNs, 1, "IlStart");
        }
    }
    listener.OnStateChange(3200000000, 0, 5, 4);
    const std::array<CallArg, 1> selector = {CallArg::Number(0)};
    listener.OnScriptCall(3500000000, 0, "Nm_GetDLLInfo", selector, 131330);
    listener.OnMessageLine(4000000000, kNoNode, "Kavrel: NM message settings\nbad", true);
    listener.Finish(5000000000);
}

}  // namespace kavrel::output::trace_fixture
