// A scenario that reads is run: any bytes the scenario reader accepts are simulated with
// the module for a short while, every writer writing to memory, and finished. Nothing may
// crash, hang or trip a sanitizer; a scenario the host cannot build fails with InputError,
// a network the module could not run with PreflightError.
// Databases come from memory: body.dbc is the examples' body bus, cabin.dbc a small one,
// every other name is a missing file. A run ends after 5 s of simulated time or 20000
// events, whichever comes first, so that each input stays cheap.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "sim/core/input_error.h"
#include "sim/database/dbc_reader.h"
#include "sim/output/candump_writer.h"
#include "sim/output/json_lines_writer.h"
#include "sim/output/message_window_writer.h"
#include "sim/output/pcap_writer.h"
#include "sim/output/svg_timeline_writer.h"
#include "sim/output/trace_fanout.h"
#include "sim/runner/preflight_check.h"
#include "sim/runner/simulation.h"
#include "sim/scenario/scenario_reader.h"

namespace {

constexpr std::int64_t kRunNs = 5'000'000'000;
constexpr std::uint64_t kMaxEvents = 20000;

std::string bodyDbc;

const char* kCabinDbc =
    "BU_: Gateway Door\n"
    "BO_ 1537 NM_Gateway: 8 Gateway\nBO_ 1538 NM_Door: 8 Door\n"
    "BO_ 256 DoorStatus: 2 Door\n"
    "BA_DEF_ \"NmAsrBaseAddress\" HEX 0 2047;\nBA_DEF_ \"NmAsrMessageCount\" INT 1 512;\n"
    "BA_DEF_ BU_ \"NmAsrNodeIdentifier\" HEX 0 255;\n"
    "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\n"
    "BA_ \"NmAsrBaseAddress\" 1536;\nBA_ \"NmAsrMessageCount\" 16;\n"
    "BA_ \"NmAsrNodeIdentifier\" BU_ Gateway 1;\nBA_ \"NmAsrNodeIdentifier\" BU_ Door 2;\n"
    "BA_ \"GenMsgCycleTime\" BO_ 256 50;\n";

kavrel::database::NetworkDatabase LoadDatabase(const std::string& path) {
    if (path == "fuzz/body.dbc") {
        return kavrel::database::ReadDatabase(bodyDbc, path);
    }
    if (path == "fuzz/cabin.dbc") {
        return kavrel::database::ReadDatabase(kCabinDbc, path);
    }
    throw kavrel::InputError(path, 0, "cannot open file: No such file or directory");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::ifstream in(KAVREL_EXAMPLES_DIR "/body.dbc", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    bodyDbc = text.str();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavrel;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    scenario::Scenario scenario;
    try {
        scenario = scenario::ReadScenario(text, "fuzz/scenario.yaml", LoadDatabase);
    } catch (const InputError&) {
        return 0;
    }
    const std::int64_t endNs = scenario.end < kRunNs ? scenario.end : kRunNs;

    std::ostringstream messages, candump, pcap, events, timeline;
    output::TraceFanout writers;
    writers.Add(std::make_unique<output::MessageWindowWriter>(
        output::OutputStream::Borrow(messages, "messages.txt")));
    writers.Add(std::make_unique<output::CandumpWriter>(
        output::OutputStream::Borrow(candump, "candump.log")));
    writers.Add(
        std::make_unique<output::PcapWriter>(output::OutputStream::Borrow(pcap, "trace.pcap")));
    writers.Add(std::make_unique<output::JsonLinesWriter>(
        output::OutputStream::Borrow(events, "events.jsonl")));
    writers.Add(std::make_unique<output::SvgTimelineWriter>(
        output::OutputStream::Borrow(timeline, "timeline.svg")));

    runner::SimulationOptions options;
    options.modulePath = KAVREL_MODULE;
    options.plannedEndNs = endNs;
    options.trace = &writers;
    try {
        runner::Simulation simulation(scenario, std::move(options));
        std::uint64_t events = 0;
        simulation.SetBeforeEvent([&](std::int64_t) {
            if (++events == kMaxEvents) {
                simulation.RequestStop();
            }
        });
        simulation.RunUntil(endNs);
        simulation.Finish();
    } catch (const InputError&) {
        // A node name on two buses: the host finds nodes by name.
    } catch (const runner::PreflightError&) {
        // A network the module could not run, refused before it is built.
    }
    return 0;
}
