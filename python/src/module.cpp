// kavrel._kavrel: the binding of the scenario reader, the runner's session and the
// simulation host for the kavrel package. Low-level by design: nodes and buses are
// indices, times integer nanoseconds; the package's Python layer turns them into the
// public API.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <string>

#include "kavrel_version.h"
#include "live_binding.h"
#include "python_errors.h"
#include "session.h"
#include "sim/core/input_error.h"
#include "sim/core/units.h"
#include "sim/scenario/scenario_reader.h"

namespace py = pybind11;
using kavrel::python::FrameQueue;
using kavrel::python::Session;
using kavrel::python::SessionOptions;

namespace {

SessionOptions OptionsOf(const std::filesystem::path& module,
                         const std::optional<std::filesystem::path>& out,
                         const std::string& outputs, std::optional<std::int64_t> plannedEnd,
                         bool recordEvents) {
    SessionOptions options;
    options.modulePath = module;
    options.outDir = out;
    options.outputs = outputs;
    options.plannedEndNs = plannedEnd;
    options.recordEvents = recordEvents;
    return options;
}

std::int64_t ParseTime(const std::string& text) {
    std::string error;
    const std::optional<std::int64_t> ns = kavrel::sim::ParseDuration(text, error);
    if (!ns) {
        throw std::invalid_argument(error);
    }
    return *ns;
}

}  // namespace

PYBIND11_MODULE(_kavrel, m) {
    m.doc() = "The native part of the kavrel package (use the kavrel package instead).";
    kavrel::python::RegisterErrors(m);
    kavrel::python::SetMainThread();
    m.attr("MAX_TIME_NS") = kavrel::sim::kMaxEndNs;
    m.attr("MAX_TIME_TEXT") = kavrel::sim::kMaxEndText;
    m.attr("VERSION") = KAVREL_VERSION;

    m.def("parse_time", &ParseTime, py::arg("text"),
          "Nanoseconds of a time as scenarios write it ('640ms', '2.5s', '0'); ValueError "
          "with the reason otherwise.");
    m.def("format_time", &kavrel::sim::FormatDuration, py::arg("ns"),
          "The shortest exact text of a time in nanoseconds (2500000000 gives '2.5s').");

    m.def(
        "set_types",
        [](py::dict types) {
            kavrel::python::PythonTypes& t = kavrel::python::Types();
            t.frameEvent = types["frame"];
            t.stateEvent = types["state"];
            t.messageEvent = types["message"];
            t.callbackEvent = types["callback"];
            t.ilEvent = types["il"];
            t.scriptEvent = types["script"];
            t.runEvent = types["run"];
            t.nmPdu = types["nm_pdu"];
            t.endEvent = types["end"];
            t.errorFrameEvent = types["errorFrame"];
            t.controllerEvent = types["controller"];
            t.faultEvent = types["fault"];
            t.message = types["can_message"];
            t.nmState = types["nm_state"];
        },
        "Called once by the package: the Python types that records become.");

    py::class_<FrameQueue, std::shared_ptr<FrameQueue>>(
        m, "FrameQueue", "Frames of one bus (or all) in arrival order.")
        .def_property_readonly("bus", &FrameQueue::Bus)
        .def_property_readonly("closed", &FrameQueue::Closed);

    py::class_<Session>(m, "Session", "One simulation; see kavrel.Simulation.")
        .def_static(
            "from_file",
            [](const std::filesystem::path& path, const std::filesystem::path& module,
               const std::optional<std::filesystem::path>& out, const std::string& outputs,
               std::optional<std::int64_t> plannedEnd, bool recordEvents) {
                kavrel::scenario::Scenario scenario = kavrel::scenario::ReadScenarioFile(path);
                return std::make_unique<Session>(
                    std::move(scenario), OptionsOf(module, out, outputs, plannedEnd, recordEvents));
            },
            py::arg("path"), py::arg("module"), py::arg("out"), py::arg("outputs"),
            py::arg("planned_end"), py::arg("record_events"))
        .def_static(
            "from_text",
            [](const std::string& text, const std::string& displayName,
               const std::filesystem::path& module, const std::optional<std::filesystem::path>& out,
               const std::string& outputs, std::optional<std::int64_t> plannedEnd,
               bool recordEvents) {
                kavrel::scenario::Scenario scenario = kavrel::scenario::ReadScenario(
                    text, displayName, kavrel::scenario::FileDatabaseLoader());
                return std::make_unique<Session>(
                    std::move(scenario), OptionsOf(module, out, outputs, plannedEnd, recordEvents));
            },
            py::arg("text"), py::arg("display_name"), py::arg("module"), py::arg("out"),
            py::arg("outputs"), py::arg("planned_end"), py::arg("record_events"))
        .def_property_readonly("name", [](const Session& s) { return s.Scenario().name; })
        .def_property_readonly("source", [](const Session& s) { return s.Scenario().source; })
        .def_property_readonly("scenario_end", [](const Session& s) { return s.Scenario().end; })
        .def_property_readonly("planned_end", &Session::PlannedEnd)
        .def_property_readonly("started", &Session::Started)
        .def_property_readonly("finished", &Session::Finished)
        .def_property_readonly("closed", &Session::Closed)
        .def_property_readonly("recording", &Session::Recording)
        .def_property_readonly("buses",
                               [](const Session& s) {
                                   py::list buses;
                                   for (const auto& bus : s.Scenario().buses) {
                                       buses.append(py::make_tuple(bus.name, bus.bitRate));
                                   }
                                   return buses;
                               })
        .def_property_readonly("nodes",
                               [](const Session& s) {
                                   py::list nodes;
                                   for (const auto& node : s.Scenario().nodes) {
                                       nodes.append(py::make_tuple(node.name, node.bus));
                                   }
                                   return nodes;
                               })
        .def("find_node",
             [](const Session& s, const std::string& name) {
                 return kavrel::runner::Simulation::FindNode(s.Scenario(), name);
             })
        .def("find_bus",
             [](const Session& s, const std::string& name) {
                 return kavrel::runner::Simulation::FindBus(s.Scenario(), name);
             })
        .def("start", &Session::Start)
        .def_property_readonly("now", &Session::Now)
        .def("run_until", &Session::RunUntil, py::arg("until"))
        .def("run_until_frame", &Session::RunUntilFrame, py::arg("queue"), py::arg("deadline"))
        .def_property_readonly("halted", &Session::Halted)
        .def("call", &Session::Call, py::arg("node"), py::arg("function"))
        .def("state", &Session::State, py::arg("node"))
        .def("controller", &Session::Controller, py::arg("node"))
        .def("bus_state", &Session::BusState, py::arg("bus"))
        .def("inject", &Session::Inject, py::arg("bus"), py::arg("at"), py::arg("id"),
             py::arg("extended"), py::arg("dlc"), py::arg("data"))
        .def("add_callback", &Session::AddCallback)
        .def("remove_callback", &Session::RemoveCallback)
        .def("add_frame_listener", &Session::AddFrameListener)
        .def("add_event_listener", &Session::AddEventListener)
        .def("remove_listener", &Session::RemoveListener)
        .def("events", &Session::Events, py::arg("first") = 0)
        .def("open_frame_queue", &Session::OpenFrameQueue, py::arg("bus"),
             py::arg("error_frames") = false)
        .def("close_frame_queue", &Session::CloseFrameQueue)
        .def("pop_frame", &Session::PopFrame)
        .def("queued_frames", &Session::QueuedFrames)
        .def("finish", &Session::Finish)
        .def("close", &Session::Close);

    kavrel::python::RegisterLiveRun(m);
}
