#include "live_binding.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "python_errors.h"
#include "session.h"
#include "sim/live/live_error.h"
#include "sim/live/live_run.h"

namespace kavrel::python {

namespace py = pybind11;

namespace {

// The bridges are opened at construction, so that a client can be pointed at the address
// before the run begins; the run itself happens once.
class LiveBinding {
  public:
    LiveBinding(py::object session, const std::optional<std::string>& listen,
                const std::vector<std::string>& socketcan)
        : sessionObject_(std::move(session)), session_(sessionObject_.cast<Session&>()) {
        if (session_.Closed() || session_.Finished()) {
            throw SimulationClosed("the simulation has been finished or closed");
        }
        live::LiveOptions options;
        std::string why;
        if (listen) {
            options.listen = live::ParseListenAddress(*listen, why);
            if (!options.listen) {
                throw std::invalid_argument("listen: " + why);
            }
        }
        for (const std::string& text : socketcan) {
            std::optional<live::SocketCanLink> link = live::ParseSocketCanLink(text, why);
            if (!link) {
                throw std::invalid_argument("socketcan: " + why);
            }
            options.socketcan.push_back(std::move(*link));
        }
        try {
            run_ = std::make_unique<live::LiveRun>(session_.Scenario(), options);
        } catch (const live::LiveError& e) {
            throw KavrelFailure(e.what());
        }
    }

    std::string Address() const { return run_->ServerAddress(); }

    void Run(std::int64_t untilNs) {
        if (ran_) {
            throw SimulationError("a live run runs once; open another with Simulation.live");
        }
        ran_ = true;
        session_.RunLive(*run_, untilNs);
    }

    py::dict Report() const {
        const live::LiveReport report = run_->Report();
        py::dict lateness;
        lateness["count"] = report.lateness.count;
        lateness["median_ns"] = report.lateness.medianNs;
        lateness["p99_ns"] = report.lateness.p99Ns;
        lateness["max_ns"] = report.lateness.maxNs;
        py::list notes;
        for (const live::LiveNote& note : report.notes) {
            notes.append(py::make_tuple(note.timeNs, note.text));
        }
        py::dict result;
        result["lateness"] = lateness;
        result["wall_seconds"] = report.wallSeconds;
        result["notes"] = notes;
        result["notes_left_out"] = report.notesLeftOut;
        result["bridges"] = report.bridges;
        return result;
    }

  private:
    py::object sessionObject_;  // keeps the session alive as long as the run
    Session& session_;
    std::unique_ptr<live::LiveRun> run_;
    bool ran_ = false;
};

}  // namespace

void RegisterLiveRun(py::module_& m) {
    py::class_<LiveBinding>(m, "LiveRun", "A live run of a session; see Simulation.live.")
        .def(py::init<py::object, const std::optional<std::string>&,
                      const std::vector<std::string>&>(),
             py::arg("session"), py::arg("listen"), py::arg("socketcan"))
        .def_property_readonly("address", &LiveBinding::Address)
        .def("run", &LiveBinding::Run, py::arg("until"))
        .def("report", &LiveBinding::Report);
}

}  // namespace kavrel::python
