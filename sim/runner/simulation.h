// One scenario run as a session that the caller steps: open builds the simulated network
// on a fresh simulation host, loads the module with the measurement driver (a copy beside
// the scenario's Kavrel.INI when it has one), creates the node layers, begins the
// measurement and schedules the scenario's steps; RunUntil advances simulated time as often
// as the caller likes; outside frames and script calls can be added between steps; Finish
// ends the measurement, unloads the module and reports what happened.
//
// The module keeps process-wide state, so one session at a time per process: opening a
// second one while the first is open throws SessionInUse. Everything but RequestStop runs
// on the caller's thread. The module is reached only through the host interfaces, its
// entry points and its function table.
//
// Extra script callbacks of the nodes that call back into the caller come in through
// SimulationOptions::callbackHooks: they are defined with the scenario's, before the
// module sees the nodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/core/can_frame.h"
#include "sim/output/trace_listener.h"
#include "sim/runner/run_report.h"
#include "sim/runner/script_callback_hooks.h"
#include "sim/runner/script_caller.h"
#include "sim/scenario/scenario.h"
#include "sim/simhost/can_controller.h"

namespace kavrel::runner {

struct SimulationOptions {
    std::filesystem::path modulePath;
    // Where the run is meant to end: the scale of the writers (RunInfo::plannedEndNs) and
    // of progress. Default: the scenario's end. RunUntil may go further.
    std::optional<std::int64_t> plannedEndNs;
    // Receives Begin, every event and Finish; not owned, must outlive the session. Null:
    // nothing is traced.
    output::TraceListener* trace = nullptr;
    // Called by RunUntil after every slice of simulated time (about 1 % of the planned
    // run, at least 1 ms). Unset: RunUntil runs in one go.
    std::function<void(std::int64_t nowNs, std::int64_t plannedEndNs)> progress;
    // Callbacks the caller adds to the nodes' scripts; not owned, must outlive the
    // session. Null: the scenario's only.
    ScriptCallbackHooks* callbackHooks = nullptr;
    // Refuse a network the module could not run (CheckBeforeRun, PreflightError, before
    // anything is built or written). Off only to watch the module's own answer to a
    // configuration it refuses.
    bool checkNetwork = true;
    // Called once while the session opens, after its parts exist and before the module is
    // loaded: callbacks that fire while the measurement begins may call the session's
    // script functions through it (the object is not constructed to the end yet).
    std::function<void(class Simulation&)> opening;
};

// Another session is open in this process.
class SessionInUse : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

class Simulation {
  public:
    using FrameListener = std::function<void(const output::FrameEvent&)>;
    using BeforeEventCallback = std::function<void(std::int64_t nextNs)>;
    // An error flag on a bus (frame) or a change of a member's controller (change): one
    // of the two is given.
    using ErrorListener = std::function<void(const output::ErrorFrameEvent* frame,
                                             const output::ControllerEvent* change)>;

    // Opens the session; the scenario must outlive it. The trace's Begin is called once
    // the module is loaded, so that a run that cannot start writes nothing. Throws
    // SessionInUse, PreflightError for a network the module could not run, InputError for
    // a scenario the host cannot simulate, ModuleError when
    // the module cannot be loaded, and what the trace's Begin throws.
    Simulation(const scenario::Scenario& scenario, SimulationOptions options);
    // Without Finish: ends the measurement and unloads the module, without calling the
    // trace's Finish.
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    const scenario::Scenario& Scenario() const { return scenario_; }
    std::int64_t PlannedEndNs() const { return plannedEndNs_; }
    // The simulation time: where the last RunUntil ended, or the time of the last event
    // run when it was stopped or aborted.
    std::int64_t Now() const;
    // Scenario node and bus indices by name (node names as the scenario writes them, with
    // "bus/node" for a node whose name is used on several buses).
    std::optional<int> FindNode(std::string_view name) const { return FindNode(scenario_, name); }
    std::optional<int> FindBus(std::string_view name) const { return FindBus(scenario_, name); }
    static std::optional<int> FindNode(const scenario::Scenario& scenario, std::string_view name);
    static std::optional<int> FindBus(const scenario::Scenario& scenario, std::string_view name);

    // The time of the next event due, or nullopt when none is pending (a live run waits
    // for the wall clock to reach it).
    std::optional<std::int64_t> NextEventNs() const;

    // Runs every event due up to and including untilNs, which must lie between Now() and
    // sim::kMaxEndNs; returns the number of events run. Returns early when a stop was
    // requested or the module aborted the measurement; after that it runs nothing. Not from within
    // a listener or a hook of this session (std::logic_error).
    std::uint64_t RunUntil(std::int64_t untilNs);

    // A frame from outside the simulation, queued on the bus (scenario bus index) at atNs
    // (>= Now()) as sent by origin (the scenario's injections unless given, or one of
    // AddOrigin): it is arbitrated, delivered and traced like the scenario's injected
    // frames, its FrameEvent::origin naming the sender. Throws std::invalid_argument for
    // an unknown bus or origin, a time before Now(), or a frame whose identifier or length
    // does not fit.
    void InjectFrame(int bus, std::int64_t atNs, const sim::CanFrame& frame,
                     int origin = output::kScenarioOrigin);
    // A new sender from outside (a live client, a CAN interface, the Python package), a
    // member of every bus that shares the outside frames' queue: its origin number for
    // InjectFrame, as the frame events give it back.
    int AddOrigin(const std::string& name);

    // Calls a script function of the module now, as the node's script (scenario node index)
    // and in its context, traced and echoed like the scenario's calls. A call the module
    // refuses comes back with ok false (and is one of the report's problems). Throws
    // std::invalid_argument for an unknown node.
    ScriptCallOutcome CallScript(int node, const scenario::ScriptCall& call);
    // Makes a request to the module's test-control service now, exactly as the scenario's
    // test_control entries are made (traced and echoed like them; request.at is not read).
    void TestControl(const scenario::TestControlRequest& request);
    // The node's NM state (1 to 5) by Nm_GetState, as the report reads it: not traced;
    // 0 when the module gives none. Throws std::invalid_argument for an unknown node.
    int ReadState(int node);
    // What the faults did to the node's controller so far, with its state and counters now
    // (error active, counters 0 and nothing counted on a bus without an error model).
    // Throws std::invalid_argument for an unknown node.
    NodeFaultCounts NodeController(int node) const;
    // The controller of an origin (AddOrigin) on the bus (scenario bus index): an outside
    // member's controller counts only its own transmissions. Throws std::invalid_argument
    // for an unknown origin or bus.
    const sim::CanController& OriginController(int origin, int bus) const;

    // listener sees every frame of every bus as the writers see it, after them. Returns a
    // handle for RemoveFrameListener.
    int AddFrameListener(FrameListener listener);
    void RemoveFrameListener(int handle);
    // listener sees the error flags and controller changes of the buses a fault of the
    // scenario names, after the writers; not to be removed from within its own call.
    int AddErrorListener(ErrorListener listener);
    void RemoveErrorListener(int handle);

    // hook is called before every event with the event's time (a live run waits for the
    // wall clock there); it may inject frames, call scripts or request a stop. Empty:
    // none, at no cost per event.
    void SetBeforeEvent(BeforeEventCallback hook);

    // Makes a running RunUntil return after the current event and every later one return
    // at once. Safe from another thread and from a signal handler (it only stores to
    // atomics); the session must stay open meanwhile.
    void RequestStop() noexcept;
    bool StopRequested() const { return stopRequested_.load(std::memory_order_relaxed); }
    // Makes the running RunUntil return after the current event, once: unlike a stop, the
    // next RunUntil runs as usual. For the listeners, hooks and callbacks of this session
    // (a caller waiting for a frame, a callback that failed); outside a run it does nothing.
    void RequestPause();
    // The measurement ended early: the module aborted it, or the run stalled (the
    // scheduler's limit of events at one instant was reached; time can no longer move).
    bool Aborted() const;

    // A problem the caller found in the run (frames a live bridge took but never sent): it
    // fails the run as the session's own do, and Finish lists it after them, in the report
    // and to the trace.
    void AddProblem(std::string problem);

    // Reads the final states, checks the expectations, ends the measurement, unloads the
    // module (and removes its staged copy) and finishes the trace. Once; the session is
    // closed afterwards even when the trace's Finish throws (the report is then lost).
    RunReport Finish();

  private:
    class Parts;
    class BeforeEventAdapter;

    Parts& Open() const;
    void CheckNotInRun(const char* what) const;

    const scenario::Scenario& scenario_;
    const std::int64_t plannedEndNs_;
    std::function<void(std::int64_t, std::int64_t)> progress_;
    std::unique_ptr<Parts> parts_;
    std::atomic<bool> stopRequested_{false};
    bool inRun_ = false;
    bool pauseRequested_ = false;
};

}  // namespace kavrel::runner
