/*
 * Runs one simulation on behalf of Python, from checking its options to giving back the process's
 * single slot. The constructor validates and connects the outputs and bridges, and the simulation
 * itself is built when a call first needs it. Calls that run it take the recursive lock, mark
 * themselves active and release the GIL. Python errors that arise meanwhile are kept in errors_
 * and raised once the GIL is held again. Finish, Close and the destructor share one teardown,
 * which can be repeated without effect.
 */
#include "session.h"

#include <array>
#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "script_call_args.h"
#include "sim/cli/trace_outputs.h"
#include "sim/core/input_error.h"
#include "sim/core/units.h"
#include "sim/live/live_run.h"
#include "sim/runner/preflight_check.h"
#include "sim/runner/staged_module.h"

namespace kavrel::python {

namespace {

// The process's one open session (the module's process-wide state allows one).
std::atomic<bool> slotTaken{false};
// Set by SetMainThread and compared in PrepareRun. Until then it is the default id, which equals
// no running thread, so signals are not looked at.
std::thread::id mainThread;

// Formats the magnitude and puts the sign in front. INT64_MIN has no positive counterpart in 64
// bits, so negating it would overflow; it is written as plain nanoseconds instead.
std::string TimeText(std::int64_t ns) {
    if (ns < 0 && ns > INT64_MIN) {
        return "-" + sim::FormatDuration(-ns);
    }
    return ns < 0 ? std::to_string(ns) + "ns" : sim::FormatDuration(ns);
}

std::vector<std::string> NodeNames(const scenario::Scenario& scenario) {
    std::vector<std::string> names;
    for (const scenario::NodeSetup& node : scenario.nodes) {
        names.push_back(node.name);
    }
    return names;
}

// Builds Python objects throughout, so the GIL must be held: Finish calls it after the block that
// releases the GIL has ended.
py::dict ReportToPython(const runner::RunReport& report) {
    py::dict dict;
    dict["title"] = report.title;
    dict["scenario_file"] = report.scenarioFile;
    dict["module_version"] = report.moduleVersion;
    dict["module_path"] = report.modulePath;
    dict["planned_end"] = report.plannedEndNs;
    dict["end"] = report.endNs;
    dict["wall_seconds"] = report.wallSeconds;
    dict["events"] = report.events;
    py::list buses;
    for (const runner::BusSummary& bus : report.buses) {
        py::dict b;
        b["name"] = bus.name;
        b["bitrate"] = bus.bitRate;
        b["frames"] = bus.frames;
        b["nm_frames"] = bus.nmFrames;
        b["load"] = bus.load;
        buses.append(b);
    }
    dict["buses"] = buses;
    py::list nodes;
    for (const runner::NodeSummary& node : report.nodes) {
        py::dict n;
        n["name"] = node.name;
        n["bus"] = node.bus;
        n["final_state"] = node.finalState;
        nodes.append(n);
    }
    dict["nodes"] = nodes;
    py::list expectations;
    for (const runner::ExpectationResult& e : report.expectations) {
        py::dict x;
        x["description"] = e.description;
        x["line"] = e.line;
        x["outcome"] = runner::OutcomeText(e.outcome);
        x["detail"] = e.detail;
        expectations.append(x);
    }
    dict["expectations"] = expectations;
    py::list problems;
    for (const std::string& problem : report.problems) {
        problems.append(problem);
    }
    dict["problems"] = problems;
    py::list warnings;
    for (const std::string& warning : report.warnings) {
        warnings.append(warning);
    }
    dict["warnings"] = warnings;
    py::dict nmSources;
    for (const runner::BusNmSources& bus : report.nmSources) {
        py::list items;
        for (const std::string& item : bus.items) {
            items.append(item);
        }
        // Keyed by bus name: a second entry with the same name would replace the first.
        nmSources[py::str(bus.bus)] = items;
    }
    dict["nm_sources"] = nmSources;
    dict["aborted"] = report.aborted;
    dict["stopped"] = report.stopped;
    dict["succeeded"] = report.Succeeded();
    return dict;
}

}  // namespace

void SetMainThread() {
    mainThread = std::this_thread::get_id();
}

// The session's lock, waited for without the GIL so that the thread holding the lock can
// take the GIL for Python callbacks meanwhile.
class Session::Guard {
  public:
    // Tries the lock first, so a nested call on the owning thread gets through at once without
    // giving up the GIL. Waiting with the GIL held could deadlock, since the owner may need the
    // GIL for a callback before it can unlock.
    explicit Guard(Session& session) : lock_(session.mutex_, std::defer_lock) {
        if (!lock_.try_lock()) {
            py::gil_scoped_release release;
            lock_.lock();
        }
    }

  private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// Marks a call that runs the simulation or the module.
class Session::Active {
  public:
    // A count and not a flag, because calls nest: a callback that calls a script function during a
    // run takes it from 1 to 2 and back to 1, and the run still counts as active. It is changed
    // under the session's lock, so construct it after the Guard.
    explicit Active(Session& session) : session_(session) { session_.active_++; }
    ~Active() { session_.active_--; }
    Active(const Active&) = delete;
    Active& operator=(const Active&) = delete;

  private:
    Session& session_;
};

Session::Session(scenario::Scenario scenario, SessionOptions options)
    : scenario_(std::move(scenario)),
      options_(std::move(options)),
      plannedEndNs_(options_.plannedEndNs.value_or(scenario_.end)),
      bridge_(errors_,
              [this] {
                  // The lambda must not run during construction: simulation_ and opening_ are
                  // declared after bridge_ and are not initialised yet. Later, Current() is null
                  // before the start and after the end, hence the test.
                  if (runner::Simulation* simulation = Current()) {
                      simulation->RequestPause();
                  }
              }),
      callbacks_(
          NodeNames(scenario_), errors_,
          [this] {
              if (runner::Simulation* simulation = Current()) {
                  simulation->RequestPause();
              }
          },
          [this] { return Current() != nullptr ? Current()->Now() : 0; }) {
    if (plannedEndNs_ <= 0 || plannedEndNs_ > sim::kMaxEndNs) {
        throw std::invalid_argument("the planned end " + TimeText(plannedEndNs_) +
                                    " is not above 0 and at most " + sim::kMaxEndText);
    }
    std::error_code ec;
    // With the error_code overload a path that cannot be examined does not throw here; it counts
    // as not found.
    if (!std::filesystem::is_regular_file(options_.modulePath, ec)) {
        throw runner::ModuleError("module library " + options_.modulePath.string() +
                                  " not found (build the kavrel target, or pass module=PATH)");
    }
    // Three cases: no directory or "-" gives no outputs, an empty list gives the default kinds,
    // and anything else must parse as a list of kinds.
    if (options_.outDir && options_.outputs != "-") {
        std::vector<cli::OutputKind> chosen = cli::DefaultOutputKinds();
        if (!options_.outputs.empty()) {
            std::string error;
            std::optional<std::vector<cli::OutputKind>> parsed =
                cli::ParseOutputList(options_.outputs, error);
            if (!parsed) {
                throw std::invalid_argument("outputs: " + error);
            }
            chosen = std::move(*parsed);
        }
        outputs_ = std::make_unique<cli::TraceOutputs>(*options_.outDir, std::move(chosen));
        // The fan-out does not own the outputs, so Teardown clears trace_ before it destroys them.
        trace_.AddBorrowed(*outputs_);
    }
    trace_.AddBorrowed(bridge_);
    // Refused as kavrel-sim refuses it, before anything runs; the session checks again
    // when it opens.
    runner::PreflightResult checked = runner::CheckBeforeRun(scenario_);
    if (!checked.problems.empty()) {
        throw runner::PreflightError(std::move(checked.problems));
    }
    bridge_.SetRecording(options_.recordEvents);
    for (std::size_t n = 0; n < scenario_.nodes.size(); ++n) {
        for (const auto& [callback, calls] : scenario_.nodes[n].callbacks) {
            callbacks_.MarkScenarioDefined(static_cast<int>(n), callback);
        }
    }
    // Last: a constructor that throws runs no destructor to give the slot back.
    if (slotTaken.exchange(true)) {
        throw runner::SessionInUse(
            "a simulation is already open in this process; finish or close it before opening "
            "another (the module keeps process-wide state)");
    }
    holdsSlot_ = true;
}

Session::~Session() {
    try {
        Teardown();
    } catch (...) {
        // Being destroyed: the module is unloaded whatever a listener did.
    }
}

// After Finish and then Close both flags are set, and the message is the one for closed.
void Session::CheckOpen() const {
    if (closed_) {
        throw SimulationClosed("the simulation has been closed");
    }
    if (finished_) {
        throw SimulationClosed("the simulation has been finished");
    }
}

void Session::CheckNotFromCallback(const char* what) const {
    // The caller must hold the session's lock. Another thread would still be waiting in its Guard
    // while a call is active, so a count above 0 seen here means that this same thread has come
    // back in through a callback.
    if (active_ > 0) {
        throw SimulationError(std::string(what) +
                              " cannot be called from a callback or listener of the simulation");
    }
}

// When this returns, Current() is not null: either the simulation is open or it is opening and
// this is one of its callbacks. Call, State and Inject rely on that.
void Session::EnsureStarted() {
    CheckOpen();
    // A callback of the measurement's start finds the session opening: it may use it.
    if (simulation_ == nullptr && opening_ == nullptr) {
        CheckNotFromCallback("start");
        Start();
    }
}

// EnsureStarted may come here with the lock already held, which the recursive mutex allows. Once
// started, a further call returns quietly even from a callback; a callback during the opening
// still finds simulation_ null and is refused below.
void Session::Start() {
    Guard guard(*this);
    CheckOpen();
    if (simulation_ != nullptr) {
        return;
    }
    CheckNotFromCallback("start");
    runner::SimulationOptions open;
    open.modulePath = options_.modulePath;
    open.plannedEndNs = plannedEndNs_;
    open.trace = &trace_;
    open.callbackHooks = &callbacks_;
    open.progress = [this](std::int64_t, std::int64_t) { CheckSignals(); };
    // Hands out the simulation before its constructor has returned, so that Current() works for
    // callbacks fired from inside it.
    open.opening = [this](runner::Simulation& simulation) { opening_ = &simulation; };
    {
        Active active(*this);
        struct Opened {
            runner::Simulation*& opening;
            // Clears the pointer on every way out. After a success simulation_ is already set by
            // then, so Current() has no gap; after an exception the pointer would refer to an
            // object that was never completed.
            ~Opened() { opening = nullptr; }
        } opened{opening_};
        // Declared last, so it is destroyed first: the GIL is held again before the opening
        // pointer is cleared and the active count drops.
        py::gil_scoped_release release;
        try {
            // The specific errors are rethrown as they are and must stay ahead of the
            // runtime_error handler, which would otherwise turn those derived from it into
            // KavrelFailure.
            simulation_ = std::make_unique<runner::Simulation>(scenario_, std::move(open));
        } catch (const runner::ModuleError&) {
            throw;
        } catch (const runner::SessionInUse&) {
            throw;
        } catch (const InputError&) {
            throw;
        } catch (const runner::PreflightError&) {
            throw;
        } catch (const std::runtime_error& e) {
            // The outputs cannot be written: the command line's message.
            throw KavrelFailure(e.what());
        }
    }
    // Not reached when opening throws. simulation_ is then still null, so a later call tries to
    // open it again.
    callbacks_.Seal();
    // An error raised by a callback during the start surfaces here with the simulation left open,
    // so the next call continues with it.
    errors_.RaiseIfPending();
}

void Session::CheckSignals() {
    // Only the main thread gets signals; elsewhere there is nothing to look at.
    if (!onMainThread_) {
        return;
    }
    // The simulation runs with the GIL released, so it has to be taken back before asking Python
    // about signals.
    py::gil_scoped_acquire gil;
    // Runs the pending Python signal handlers; a result other than 0 means that one raised, as
    // Ctrl-C does with KeyboardInterrupt. The exception is kept rather than thrown through the
    // running simulation, and RunUntil or RunLive raises it after the pause.
    if (PyErr_CheckSignals() != 0) {
        py::error_already_set error;
        errors_.Keep(error, "while the simulation ran, at " + TimeText(simulation_->Now()));
        simulation_->RequestPause();
        // A live run also has its own loop, which is told to end in addition to the simulation's
        // pause.
        if (live_ != nullptr) {
            live_->RequestEnd();
        }
    }
}

std::int64_t Session::Now() {
    Guard guard(*this);
    CheckOpen();
    return Current() != nullptr ? Current()->Now() : 0;
}

void Session::PrepareRun(std::int64_t untilNs) {
    CheckOpen();
    CheckNotFromCallback("running");
    EnsureStarted();
    const std::int64_t now = simulation_->Now();
    // A time equal to now is accepted, which RunUntilFrame needs when its deadline has already
    // passed.
    if (untilNs < now) {
        throw std::invalid_argument("the time " + TimeText(untilNs) + " is before now (" +
                                    TimeText(now) + ")");
    }
    if (untilNs > sim::kMaxEndNs) {
        throw std::invalid_argument("the time " + TimeText(untilNs) +
                                    " is after the latest time of a run (" + sim::kMaxEndText +
                                    ")");
    }
    // Set only after the start, so it is still false while the simulation opens. CheckSignals then
    // returns before it uses simulation_, which is null at that point.
    onMainThread_ = std::this_thread::get_id() == mainThread;
}

std::uint64_t Session::RunUntil(std::int64_t untilNs) {
    Guard guard(*this);
    PrepareRun(untilNs);
    std::uint64_t ran = 0;
    {
        Active active(*this);
        py::gil_scoped_release release;
        ran = simulation_->RunUntil(untilNs);
    }
    // The block above has ended, so the GIL is held again and the error can be raised. The events
    // run before the pause have taken effect, though their number is not returned then.
    errors_.RaiseIfPending();
    return ran;
}

void Session::RunLive(live::LiveRun& run, std::int64_t untilNs) {
    Guard guard(*this);
    PrepareRun(untilNs);
    {
        Active active(*this);
        live_ = &run;
        struct Leave {
            live::LiveRun*& live;
            // Clears live_ even when the run throws, because the LiveRun belongs to the caller and
            // CheckSignals must not reach it after this call.
            ~Leave() { live = nullptr; }
        } leave{live_};
        // Signals are looked at between waits too: a sleeping network has no events.
        run.SetWaitListener([this] { CheckSignals(); });
        py::gil_scoped_release release;
        run.Run(*simulation_, untilNs);
    }
    errors_.RaiseIfPending();
}

bool Session::RunUntilFrame(FrameQueue& queue, std::int64_t deadlineNs) {
    Guard guard(*this);
    if (queue.Closed()) {
        throw SimulationError("the frame queue has been closed");
    }
    // A frame already queued is enough: the simulation is neither started nor moved forward.
    if (!queue.Empty()) {
        return true;
    }
    // Keeps the flag up for just the run below and lowers it on an exception too.
    struct Waiting {
        FrameQueue& queue;
        explicit Waiting(FrameQueue& q) : queue(q) { queue.waiting = true; }
        ~Waiting() { queue.waiting = false; }
    } waiting(queue);
    // A deadline in the past is raised to now, which PrepareRun would otherwise refuse. With now
    // at 10 and a deadline of 5 this runs to 10, so events due at this very moment still happen.
    RunUntil(std::max(deadlineNs, Now()));
    return !queue.Empty();
}

bool Session::Halted() {
    Guard guard(*this);
    CheckOpen();
    // A simulation that has not been started is not halted, and asking does not start it.
    return simulation_ != nullptr && (simulation_->Aborted() || simulation_->StopRequested());
}

py::object Session::Call(int node, std::string_view function, const py::args& args) {
    Guard guard(*this);
    EnsureStarted();
    const scenario::ScriptFunctionInfo* info = scenario::FindScriptFunction(function);
    if (info == nullptr) {
        throw std::invalid_argument("no script function '" + std::string(function) + "'");
    }
    // The arguments are converted before the GIL is released, since this reads Python objects. A
    // refused argument therefore never reaches the module.
    const scenario::ScriptCall call = ScriptCallFrom(*info, args);
    runner::ScriptCallOutcome outcome;
    {
        Active active(*this);
        py::gil_scoped_release release;
        // Uses Current() and not simulation_, because a callback of the measurement's start may
        // call a script function while simulation_ is still null.
        outcome = Current()->CallScript(node, call);
    }
    // A kept Python error takes precedence over a failure of the script function itself, which is
    // looked at only afterwards.
    errors_.RaiseIfPending();
    if (!outcome.ok) {
        throw ScriptCallError(std::string(info->name) + " was not called: " + outcome.error);
    }
    return ResultOf(*info, outcome);
}

int Session::State(int node) {
    Guard guard(*this);
    EnsureStarted();
    int state = 0;
    {
        Active active(*this);
        py::gil_scoped_release release;
        state = Current()->ReadState(node);
    }
    errors_.RaiseIfPending();
    return state;
}

py::tuple Session::Controller(int node) {
    Guard guard(*this);
    EnsureStarted();
    const runner::NodeFaultCounts counts = Current()->NodeController(node);
    return py::make_tuple(counts.state, counts.tec, counts.rec, counts.errors,
                          counts.retransmissions, counts.busOffs, counts.recoveries);
}

py::tuple Session::BusState(int bus) {
    Guard guard(*this);
    EnsureStarted();
    // Checked ahead of the shortcut below, so a wrong bus number is refused even while Python has
    // no sender yet.
    if (bus < 0 || static_cast<std::size_t>(bus) >= scenario_.buses.size()) {
        throw std::invalid_argument("no bus " + std::to_string(bus));
    }
    if (pythonOrigin_ < 0) {
        return py::make_tuple(std::string(sim::CanErrorStateText(sim::CanErrorState::ErrorActive)),
                              0, 0);
    }
    const sim::CanController& controller = Current()->OriginController(pythonOrigin_, bus);
    return py::make_tuple(std::string(sim::CanErrorStateText(controller.State())),
                          controller.TransmitErrors(), controller.ReceiveErrors());
}

void Session::Inject(int bus, std::int64_t atNs, std::uint32_t id, bool extended, int dlc,
                     const std::string& data) {
    Guard guard(*this);
    EnsureStarted();
    const std::int64_t now = Current()->Now();
    // A frame may be queued for exactly now, but not for any earlier time.
    if (atNs < now || atNs > sim::kMaxEndNs) {
        throw std::invalid_argument("the time " + TimeText(atNs) + " is not between now (" +
                                    TimeText(now) + ") and " + sim::kMaxEndText);
    }
    if (dlc < 0 || dlc > 8) {
        throw std::invalid_argument("a frame has a length of 0 to 8, not " + std::to_string(dlc));
    }
    // Since dlc is at most 8, this check also keeps the copy below inside its 8-byte array. Less
    // data than the length is allowed and is filled up with zeros: 2 bytes with a dlc of 8 send
    // six zero bytes after them.
    if (data.size() > static_cast<std::size_t>(dlc)) {
        throw std::invalid_argument("the frame has " + std::to_string(data.size()) +
                                    " data bytes but a length of " + std::to_string(dlc));
    }
    std::array<std::uint8_t, 8> bytes{};
    std::copy(data.begin(), data.end(), bytes.begin());
    const std::optional<sim::CanFrame> frame =
        sim::CanFrame::FromParts(id, extended, static_cast<std::uint8_t>(dlc), bytes.data());
    if (!frame) {
        throw std::invalid_argument("the identifier 0x" + [id] {
            char text[16];
            std::snprintf(text, sizeof text, "%X", id);
            return std::string(text);
        }() + (extended ? " does not fit 29 bits" : " does not fit 11 bits (extended=False)"));
    }
    // Python's sender joins the buses with its first frame, which may come from a
    // callback of the measurement's start, while the simulation is still opening.
    if (pythonOrigin_ < 0) {
        pythonOrigin_ = Current()->AddOrigin("python");
        bridge_.SetPythonOrigin(pythonOrigin_);
    }
    Current()->InjectFrame(bus, atNs, *frame, pythonOrigin_);
}

void Session::AddCallback(int node, std::string_view callback, py::object function) {
    Guard guard(*this);
    CheckOpen();
    callbacks_.Add(node, callback, std::move(function));
}

bool Session::RemoveCallback(int node, std::string_view callback, const py::object& function) {
    Guard guard(*this);
    CheckOpen();
    return callbacks_.Remove(node, callback, function);
}

int Session::AddFrameListener(py::object listener, int bus) {
    Guard guard(*this);
    CheckOpen();
    return bridge_.AddFrameListener(std::move(listener), bus);
}

int Session::AddEventListener(py::object listener) {
    Guard guard(*this);
    CheckOpen();
    return bridge_.AddEventListener(std::move(listener));
}

// Has no CheckOpen, so a listener can still be removed after the simulation has been finished or
// closed.
void Session::RemoveListener(int handle) {
    Guard guard(*this);
    bridge_.RemoveListener(handle);
}

py::list Session::Events(std::size_t first) {
    Guard guard(*this);
    if (!bridge_.Recording()) {
        throw SimulationError(
            "events are not recorded: open the simulation with record_events=True");
    }
    return bridge_.Events(first);
}

std::shared_ptr<FrameQueue> Session::OpenFrameQueue(int bus, bool errorFrames) {
    Guard guard(*this);
    CheckOpen();
    return bridge_.OpenFrameQueue(bus, errorFrames);
}

void Session::CloseFrameQueue(FrameQueue& queue) {
    Guard guard(*this);
    queue.Close();
    bridge_.ForgetFrameQueue(&queue);
}

py::object Session::PopFrame(FrameQueue& queue) {
    Guard guard(*this);
    // Works without CheckOpen as well: an empty queue gives None and not an error, whatever the
    // state of the session.
    if (queue.Empty()) {
        return py::none();
    }
    const QueuedFrame frame = queue.Pop();
    return py::make_tuple(frame.ns, frame.bus, frame.can.id, frame.can.extended, frame.can.dlc,
                          py::bytes(reinterpret_cast<const char*>(frame.can.data.data()),
                                    std::min<std::size_t>(frame.can.dlc, 8)),
                          frame.external, frame.error);
}

std::size_t Session::QueuedFrames(FrameQueue& queue) {
    Guard guard(*this);
    return queue.Size();
}

py::dict Session::Finish() {
    Guard guard(*this);
    CheckOpen();
    CheckNotFromCallback("finish");
    // A simulation that has never run is started here, so Finish yields a report for it too.
    EnsureStarted();
    runner::RunReport report;
    {
        Active active(*this);
        py::gil_scoped_release release;
        // The runner's session is closed afterwards even when the outputs fail.
        struct Finished {
            Session& session;
            ~Finished() {
                session.finished_ = true;
                session.simulation_.reset();
            }
        } finished{*this};
        try {
            report = simulation_->Finish();
            // The outputs appear together, once the run has finished.
            if (outputs_ != nullptr) {
                // Reached only when the simulation's Finish has returned; if it throws, nothing is
                // committed.
                outputs_->Commit();
            }
        } catch (const std::runtime_error& e) {
            throw KavrelFailure(e.what());
        }
    }
    py::dict result = ReportToPython(report);
    // Comes before the pending error is raised, so the slot is free again even when a callback's
    // error replaces the report.
    Teardown();
    errors_.RaiseIfPending();
    return result;
}

void Session::Close() {
    Guard guard(*this);
    // Tests closed_ alone, because closing after Finish is allowed: Teardown then finds little
    // left to do.
    if (closed_) {
        return;
    }
    CheckNotFromCallback("close");
    Teardown();
    closed_ = true;
}

// The order matters. The bridges are detached before the simulation goes, so that events of its
// ending run no Python code. The simulation goes before trace_ is cleared, because Start gave it
// the addresses of trace_ and callbacks_. The Python objects are dropped last, with the GIL held.
void Session::Teardown() {
    // No Python code runs from here on, and nothing Python is kept.
    bridge_.Detach();
    callbacks_.Detach();
    if (simulation_ != nullptr) {
        py::gil_scoped_release release;
        simulation_.reset();
    }
    // Outputs not committed (a run not finished) are removed: all or nothing.
    trace_.Clear();
    outputs_.reset();
    bridge_.ClearListeners();
    callbacks_.Clear();
    // Without this test a repeated teardown could free a slot that belongs to someone else:
    // session A finishes, session B opens, and then A's destructor comes through here.
    if (holdsSlot_) {
        holdsSlot_ = false;
        slotTaken.store(false);
    }
}

}  // namespace kavrel::python
