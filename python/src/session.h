// One simulation as the Python package drives it: the scenario, the run's outputs, the
// Python callbacks, listeners and frame queues, and the runner's session (Simulation),
// which opens on first use (Start, or the first run, call, state or inject), so that
// Python callbacks can be added to the nodes' scripts before the module looks them up.
//
// One session per process, as the module's process-wide state allows: the constructor
// takes the process's one slot (SessionInUse while another holds it), Finish and Close
// give it back.
//
// Every method is called with the GIL. Calls that run the simulation or the module
// release it meanwhile, so other Python threads go on, and take the session's lock, so
// that a second thread waits for the first (a python-can Notifier's thread receiving
// while the main thread calls a script function). Python code that the simulation calls
// (callbacks, listeners) runs on the thread that runs the simulation; it may call the
// nodes' script functions, inject frames and read the state, but not run, finish or
// close the simulation (SimulationError). Its errors are raised from the call that ran
// it, with where and when they happened as a note; the run pauses after that event.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "callback_bridge.h"
#include "python_errors.h"
#include "sim/cli/trace_outputs.h"
#include "sim/runner/simulation.h"
#include "sim/scenario/scenario.h"
#include "trace_bridge.h"

namespace kavrel::live {
class LiveRun;
}

namespace kavrel::python {

namespace py = pybind11;

struct SessionOptions {
    std::filesystem::path modulePath;
    // Write the command line's outputs into this directory; none when empty.
    std::optional<std::filesystem::path> outDir;
    // Which of them, as kavrel-sim's --outputs names them ("candump,jsonl"); all when
    // empty, none when "-" (--no-outputs).
    std::string outputs;
    // Where the run is meant to end (the writers' scale, Run without a time); default: the
    // scenario's end.
    std::optional<std::int64_t> plannedEndNs;
    bool recordEvents = false;
};

class Session {
  public:
    // Throws SessionInUse, ModuleError when the module library is not a file, and
    // PreflightError for a network the module could not run.
    Session(scenario::Scenario scenario, SessionOptions options);
    // Without Finish: ends the measurement and unloads the module.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const scenario::Scenario& Scenario() const { return scenario_; }
    std::int64_t PlannedEnd() const { return plannedEndNs_; }
    bool Started() const { return simulation_ != nullptr || finished_; }
    bool Finished() const { return finished_; }
    bool Closed() const { return closed_; }
    bool Recording() const { return bridge_.Recording(); }

    // Opens the runner's session: loads the module, begins the measurement. Idempotent.
    void Start();
    std::int64_t Now();
    // Runs every event up to and including untilNs; the number of events run.
    std::uint64_t RunUntil(std::int64_t untilNs);
    // Runs every event up to untilNs paced to the wall clock through run, whose bridges
    // let CAN tools join; returns early on Ctrl-C (raised as KeyboardInterrupt afterwards)
    // or when the module aborts.
    void RunLive(live::LiveRun& run, std::int64_t untilNs);
    // Runs until queue holds a frame or deadlineNs has been reached; whether it holds one.
    bool RunUntilFrame(FrameQueue& queue, std::int64_t deadlineNs);
    // The module aborted the measurement, or the run was stopped: time goes no further.
    bool Halted();

    // Calls the node's script function; the result as Python value (see the package).
    py::object Call(int node, std::string_view function, const py::args& args);
    // The node's NM state code (1 to 5), 0 when the module reports none.
    int State(int node);
    // The node's controller: (state, tec, rec, errors, retransmissions, bus-offs,
    // recoveries), the state as the event log writes it ("error-active", ...).
    py::tuple Controller(int node);
    // The controller of Python's sender on the bus: (state, tec, rec); error active with
    // counters 0 until Python has sent a frame (it joins the buses then).
    py::tuple BusState(int bus);
    // A frame from outside the simulation, queued on the bus at atNs.
    void Inject(int bus, std::int64_t atNs, std::uint32_t id, bool extended, int dlc,
                const std::string& data);

    void AddCallback(int node, std::string_view callback, py::object function);
    bool RemoveCallback(int node, std::string_view callback, const py::object& function);
    int AddFrameListener(py::object listener, int bus);
    int AddEventListener(py::object listener);
    void RemoveListener(int handle);
    py::list Events(std::size_t first);

    // errorFrames: the queue also takes the bus's error frames.
    std::shared_ptr<FrameQueue> OpenFrameQueue(int bus, bool errorFrames);
    void CloseFrameQueue(FrameQueue& queue);
    // The oldest frame of the queue as (ns, bus, id, extended, dlc, data, external,
    // error), or None; an error frame's id holds its SocketCAN error classes.
    py::object PopFrame(FrameQueue& queue);
    std::size_t QueuedFrames(FrameQueue& queue);

    // Finishes the run (final states, expectations, the outputs' ends) and gives the
    // process's slot back; the report as a dict. Once.
    py::dict Finish();
    // Ends what is open without Finish and gives the slot back. Idempotent.
    void Close();

  private:
    class Guard;
    class Active;

    void CheckOpen() const;
    // What every run checks and sets up first: open, not from a callback, started, untilNs
    // between now and the latest time of a run; notes whether signals can be seen.
    void PrepareRun(std::int64_t untilNs);
    void CheckNotFromCallback(const char* what) const;
    void EnsureStarted();
    void Teardown();
    void CheckSignals();

    scenario::Scenario scenario_;
    SessionOptions options_;
    std::int64_t plannedEndNs_;
    std::recursive_mutex mutex_;
    int active_ = 0;  // calls running the simulation or the module, on the lock's thread
    bool finished_ = false;
    bool closed_ = false;
    bool holdsSlot_ = false;
    bool onMainThread_ = false;
    live::LiveRun* live_ = nullptr;  // the live run in progress
    PendingError errors_;
    TraceBridge bridge_;
    CallbackBridge callbacks_;
    std::unique_ptr<cli::TraceOutputs> outputs_;  // none without an output directory
    // What the run reports goes to the output files first, then to Python.
    output::TraceFanout trace_;
    std::unique_ptr<runner::Simulation> simulation_;
    // The simulation while its constructor runs (Start): set for the callbacks that the
    // measurement's start fires, which may call script functions.
    runner::Simulation* opening_ = nullptr;
    runner::Simulation* Current() const { return simulation_ ? simulation_.get() : opening_; }
    // The sender of the frames Python injects (an origin of the simulation); -1 until the
    // first frame.
    int pythonOrigin_ = -1;
};

// The thread that imported the package: the one that gets signals.
void SetMainThread();

}  // namespace kavrel::python
