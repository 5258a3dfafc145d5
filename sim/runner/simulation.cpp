/*
 * Runs one scenario against the loaded module as a session that is opened, stepped and finished.
 * An open session's state sits in one Parts object: the constructor builds it, defines the
 * scripts, loads the module, begins the trace and the measurement and schedules the timeline.
 * RunUntil then drives the scheduler up to a given time, and Finish moves the Parts out, after
 * which Open throws. Events sent to the session's fan-out reach the caller's trace first and the
 * FrameListeners second. A stop stays in stopRequested_ for good, while a pause ends one RunUntil;
 * both interrupt the run through the scheduler's stop.
 */
#include "sim/runner/simulation.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/units.h"
#include "sim/output/trace_fanout.h"
#include "sim/runner/expectation_tracker.h"
#include "sim/runner/node_scripts.h"
#include "sim/runner/pdu_layout.h"
#include "sim/runner/run_network.h"
#include "sim/runner/run_taps.h"
#include "sim/runner/scenario_timeline.h"
#include "sim/runner/staged_module.h"
#include "sim/simhost/measurement_driver.h"

namespace kavrel::runner {

namespace {

using sim::SimTime;
using Clock = std::chrono::steady_clock;

// With a progress callback, RunUntil advances in slices of a hundredth of the planned run, but
// never less than 1 ms: a planned end of 10 s gives slices of 100 ms, and one of 50 ms would give
// 0.5 ms and is raised to 1 ms.
constexpr std::int64_t kMinSliceNs = 1'000'000;
constexpr std::int64_t kSlices = 100;

// Taken by the open session; the module's process-wide state allows one.
std::atomic<bool> sessionOpen{false};

// Holds the process's only session for as long as it lives, so that the slot is given back on
// every way out, including an opening that throws.
class SessionSlot {
  public:
    // exchange tests and sets in one step, so of two threads opening at once only one sees false.
    // When this throws, the destructor does not run, and the flag stays set for the session that
    // really holds it.
    SessionSlot() {
        if (sessionOpen.exchange(true)) {
            throw SessionInUse(
                "a simulation is already open in this process; finish it before opening another "
                "(the module keeps process-wide state)");
        }
    }
    ~SessionSlot() { sessionOpen.store(false); }
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;
};

// Collects what the trace's Begin needs. library is the path of the file that is loaded, which may
// be the staged copy, and the PDU layout is looked up from that path.
output::RunInfo RunInfoOf(const scenario::Scenario& scenario, const RunNetwork& network,
                          const std::filesystem::path& library, std::int64_t endNs) {
    output::RunInfo info;
    info.title = scenario.name;
    for (std::size_t b = 0; b < scenario.buses.size(); ++b) {
        output::BusInfo bus{scenario.buses[b].name, scenario.buses[b].bitRate};
        // NM ranges are half open: first 0x400 and end 0x440 give a count of 64. A bus without a
        // range, or with an empty one, keeps the defaults of BusInfo.
        if (b < network.nmRanges.size() && network.nmRanges[b].end > network.nmRanges[b].first) {
            bus.nmBase = network.nmRanges[b].first;
            bus.nmCount = network.nmRanges[b].end - network.nmRanges[b].first;
            bus.nmExtended = network.nmRanges[b].extended;
        }
        info.buses.push_back(std::move(bus));
    }
    info.pduLayout = PduLayoutBeside(library);
    for (const scenario::NodeSetup& node : scenario.nodes) {
        info.nodes.push_back(output::NodeInfo{node.name, node.bus});
    }
    info.plannedEndNs = endNs;
    info.faults = !scenario.faults.Empty();
    return info;
}

// Turns each nonzero result into a line such as "Door: StartMeasurement returned 2". The session
// goes on; the failure only shows among the problems.
void NoteFailures(const char* step, const std::vector<sim::NodeResult>& results,
                  std::vector<std::string>& problems) {
    for (const sim::NodeResult& r : results) {
        if (r.result != 0) {
            problems.push_back(r.node + ": " + step + " returned " + std::to_string(r.result));
        }
    }
}

// The host's own interaction layers run from the start of the measurement, as a host's
// do; NM stops them before bus sleep and starts them again in network mode. (The
// module's first network request at measurement start leaves the IL alone for that
// reason.) These starts are the host's, not the module's, so they are not traced.
void StartInteractionLayers(const RunNetwork& network, RunTaps& taps) {
    taps.ListenToIlCalls(false);
    for (sim::SimNode* node : network.nodes) {
        if (sim::IlService* il = node->Il()) {
            il->IlStart();
        }
    }
    taps.ListenToIlCalls(true);
}

// The session's frame listeners, which see every frame after the caller's trace (both in
// the session's fan-out).
class FrameListeners final : public output::TraceListener {
  public:
    // The handle is the index in listeners_. Slots are emptied but never erased, so a handle stays
    // valid for its listener and is not given out again.
    int Add(Simulation::FrameListener listener) {
        listeners_.push_back(std::make_unique<Simulation::FrameListener>(std::move(listener)));
        return static_cast<int>(listeners_.size() - 1);
    }
    // During a delivery the listener is only marked: it may be the one running.
    void Remove(int handle) {
        if (handle < 0 || static_cast<std::size_t>(handle) >= listeners_.size()) {
            return;
        }
        auto& slot = listeners_[static_cast<std::size_t>(handle)];
        // A listener that removes itself is still executing, so its function object moves to
        // removed_ and lives until the delivery ends. The slot is then already null and the reset
        // below changes nothing; outside a delivery that reset destroys the listener at once.
        if (delivering_) {
            removed_.push_back(std::move(slot));
        }
        slot.reset();
    }

    void OnFrame(const output::FrameEvent& frame) override {
        if (listeners_.empty()) {
            return;
        }
        // By index and through stable pointers: a listener may add or remove listeners.
        delivering_ = true;
        // A destructor does this so that the mark is also taken back when a listener throws;
        // otherwise later removals would only pile up in removed_.
        struct Done {
            FrameListeners& listeners;
            ~Done() {
                listeners.delivering_ = false;
                listeners.removed_.clear();
            }
        } done{*this};
        // The size is read again on each pass: a listener added during the delivery still gets
        // this frame, and one removed before its turn is skipped because its slot is null.
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (Simulation::FrameListener* listener = listeners_[i].get()) {
                (*listener)(frame);
            }
        }
    }

    // Error listeners are few (a live run's) and never removed while one is called.
    int AddErrors(Simulation::ErrorListener listener) {
        // These handles count separately from those of Add, so a frame listener and an error
        // listener can both have handle 0.
        errorListeners_.push_back(std::move(listener));
        return static_cast<int>(errorListeners_.size() - 1);
    }
    void RemoveErrors(int handle) {
        if (handle >= 0 && static_cast<std::size_t>(handle) < errorListeners_.size()) {
            // Emptying the function instead of erasing it keeps the other handles in place; the
            // delivery loops skip empty ones.
            errorListeners_[static_cast<std::size_t>(handle)] = nullptr;
        }
    }
    void OnErrorFrame(const output::ErrorFrameEvent& frame) override {
        for (const Simulation::ErrorListener& listener : errorListeners_) {
            if (listener) {
                listener(&frame, nullptr);
            }
        }
    }
    void OnControllerState(const output::ControllerEvent& change) override {
        for (const Simulation::ErrorListener& listener : errorListeners_) {
            if (listener) {
                listener(nullptr, &change);
            }
        }
    }

  private:
    std::vector<std::unique_ptr<Simulation::FrameListener>> listeners_;
    std::vector<std::unique_ptr<Simulation::FrameListener>> removed_;
    bool delivering_ = false;
    std::vector<Simulation::ErrorListener> errorListeners_;
};

// The caller's trace (none: nothing is written), then the frame listeners.
void AddSessionListeners(output::TraceFanout& trace, output::TraceListener* callerTrace,
                         FrameListeners& frameListeners) {
    if (callerTrace != nullptr) {
        trace.AddBorrowed(*callerTrace);
    }
    trace.AddBorrowed(frameListeners);
}

}  // namespace

// Fits the caller's callback to the scheduler's hook interface and passes the event's time on in
// nanoseconds.
class Simulation::BeforeEventAdapter final : public sim::BeforeEventHook {
  public:
    explicit BeforeEventAdapter(BeforeEventCallback hook) : hook_(std::move(hook)) {}
    void BeforeEvent(SimTime next) override { hook_(next.ToNs()); }

  private:
    BeforeEventCallback hook_;
};

// Everything an open session holds, in the order it is built (and the reverse order it
// is taken down).
class Simulation::Parts {
  public:
    // The members are built in the order of their declarations below, not of this list. The slot
    // therefore comes first: a second session is refused before a network is built or a module
    // staged.
    Parts(const scenario::Scenario& scenario, const SimulationOptions& options)
        : network(BuildNetwork(host, scenario, options.checkNetwork)),
          expectations(scenario),
          staged(options.modulePath, scenario.ini),
          driver(host),
          caller(host, driver, trace, report.problems),
          causes(host, network),
          scripts(host, caller, trace, causes, options.callbackHooks) {
        AddSessionListeners(trace, options.trace, frameListeners);
    }
    // Ends the measurement while the scripts and taps that the module may still call
    // exist: a session dropped without Finish, or one whose opening failed half-way.
    ~Parts() {
        // An exception leaving a destructor would end the process, so it is swallowed here. After
        // a Finish both calls are made a second time when the Parts go, so they have to bear being
        // repeated.
        try {
            driver.EndMeasurement();
            driver.Unload();
        } catch (...) {
            // A listener failed while the session was being abandoned anyway.
        }
    }
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    Clock::time_point wallStart = Clock::now();
    // Ahead of the parts that touch the module, so that it is released after them: another session
    // can open only once this one's driver and staged copy are gone.
    SessionSlot slot;
    // The caller keeps a reference to the problems in here, so the report must be declared before
    // it and outlive it.
    RunReport report;
    std::vector<std::string> callerProblems;  // AddProblem's, until Finish
    FrameListeners frameListeners;
    output::TraceFanout trace;
    sim::SimHost host;
    RunNetwork network;
    ExpectationTracker expectations;
    // Before the driver, so that the driver is destroyed first and the staged module outlives it.
    StagedModule staged;
    sim::MeasurementDriver driver;
    ScriptCaller caller;
    StateCauses causes;
    NodeScripts scripts;
    // Empty until the constructor fills them: the taps once the trace has begun, the timeline once
    // the measurement has. Nothing that goes through them, such as InjectFrame, AddOrigin or
    // TestControl, may be called from the opening callback.
    std::optional<RunTaps> taps;
    std::optional<ScenarioTimeline> timeline;
    // The scheduler holds only a plain pointer to this, so SetBeforeEvent must unhook it before
    // replacing it.
    std::unique_ptr<BeforeEventAdapter> beforeEvent;
};

// The order of the steps below matters, as each relies on the earlier ones. If one of them throws
// after parts_ is set, the Parts destructor ends the measurement and unloads the module.
Simulation::Simulation(const scenario::Scenario& scenario, SimulationOptions options)
    : scenario_(scenario), plannedEndNs_(options.plannedEndNs.value_or(scenario.end)) {
    // Taken before the Parts are built, so that the reported wall time includes building the
    // network and staging the module.
    const Clock::time_point wallStart = Clock::now();
    parts_ = std::make_unique<Parts>(scenario, options);
    Parts& p = *parts_;
    p.wallStart = wallStart;
    p.report.title = scenario.name;
    p.report.scenarioFile = scenario.source;
    p.report.modulePath = options.modulePath.string();
    p.report.plannedEndNs = plannedEndNs_;
    p.report.warnings = p.network.warnings;
    p.report.nmSources = p.network.nmSources;
    progress_ = std::move(options.progress);
    // Comes after parts_ is set, because the callback reaches the session through Open, which
    // throws while there are no parts.
    if (options.opening) {
        options.opening(*this);
    }

    // The nodes' scripts are defined before the module sees the nodes: it looks their
    // callbacks up when it creates the node layers.
    for (std::size_t n = 0; n < p.network.nodes.size(); ++n) {
        // The network's nodes stand in the scenario's order, so one index serves both lists, here
        // and in the rest of the session.
        p.scripts.Define(static_cast<int>(n), *p.network.nodes[n], scenario.nodes[n]);
    }

    std::string error;
    if (!p.driver.Load(p.staged.Path().string(), &error)) {
        // The reason names the file loaded; a staged copy is named as the user gave it.
        const std::string loaded = p.staged.Path().string();
        for (std::size_t at = error.find(loaded);
             !p.staged.Directory().empty() && at != std::string::npos;
             at = error.find(loaded, at + 1)) {
            error.replace(at, loaded.size(), options.modulePath.string());
        }
        throw ModuleError(error);
    }
    p.report.moduleVersion = p.driver.VersionText();
    // The trace begins once the module is there, so that a run that cannot start writes
    // nothing; lines the module wrote while loading are kept by the host and replayed.
    const output::RunInfo runInfo = RunInfoOf(scenario, p.network, p.staged.Path(), plannedEndNs_);
    p.report.pduLayout = PduPositions{runInfo.pduLayout.length, runInfo.pduLayout.nidPosition,
                                      runInfo.pduLayout.cbvPosition};
    // Begin has to come before the taps and the node layers, which can already send events to the
    // trace.
    p.trace.Begin(runInfo);
    p.taps.emplace(p.host, p.network, p.trace, p.expectations);
    // The causes were built with the Parts, before there were taps, and get them only now. The
    // pointer stays good because the Parts live on the heap and the taps are not replaced.
    p.causes.SetTaps(&*p.taps, runInfo.pduLayout);
    p.driver.CreateNodeLayers();
    // A node without a layer does not end the run; it becomes a problem, and the other nodes carry
    // on.
    for (const sim::NodeLayerRecord& record : p.driver.NodeLayers()) {
        if (record.layer == nullptr) {
            p.report.problems.push_back(record.node->Name() +
                                        ": the module created no node layer (" +
                                        std::to_string(record.createResult) + ")");
        }
    }

    // The lambda limits the host action to BeginMeasurement itself, so that the interaction layer
    // starts and the scheduling below do not count as part of the measurement start.
    const sim::MeasurementResult begun = [&p] {
        const sim::ScopedHostAction starting(
            p.host.Context(), sim::HostAction::Kind::MeasurementStart, "start", nullptr);
        return p.driver.BeginMeasurement();
    }();
    if (begun.moduleInit != 0) {
        p.report.problems.push_back("the module's InitMeasurement returned " +
                                    std::to_string(begun.moduleInit));
    }
    NoteFailures("InitMeasurement", begun.init, p.report.problems);
    NoteFailures("StartMeasurement", begun.start, p.report.problems);
    StartInteractionLayers(p.network, *p.taps);
    // Built last, since it needs the taps and a measurement that has begun; the scenario's steps
    // are then waiting before the first RunUntil.
    p.timeline.emplace(p.host, scenario, p.network, p.caller, p.expectations, p.report.problems,
                       p.trace, *p.taps);
    p.timeline->Schedule();
}

// Defined here because destroying the unique_ptr needs the complete Parts, which the header only
// declares.
Simulation::~Simulation() = default;

// Gives access that can change the parts even from const methods, since the constness of a
// unique_ptr does not extend to what it points to. parts_ is null once Finish has begun.
Simulation::Parts& Simulation::Open() const {
    if (parts_ == nullptr) {
        throw std::logic_error("the simulation has been finished");
    }
    return *parts_;
}

// Keeps listeners, hooks and callbacks from calling back into what would re-enter the scheduler or
// take the session away under the running RunUntil.
void Simulation::CheckNotInRun(const char* what) const {
    if (inRun_) {
        throw std::logic_error(std::string(what) + " cannot be called while the simulation runs");
    }
}

std::int64_t Simulation::Now() const {
    return Open().host.Now().ToNs();
}

std::optional<int> Simulation::FindNode(const scenario::Scenario& scenario, std::string_view name) {
    for (std::size_t n = 0; n < scenario.nodes.size(); ++n) {
        const scenario::NodeSetup& node = scenario.nodes[n];
        const std::string& bus = scenario.buses[static_cast<std::size_t>(node.bus)].name;
        // Accepts "Door" or "CAN1/Door". For the second form the length must be 4 + 1 + 4 = 9,
        // which keeps bus and node from overlapping and makes the access to the slash valid. The
        // first match wins, so a bare name used on several buses gives the lowest index.
        if (node.name == name ||
            (name.size() == bus.size() + 1 + node.name.size() && name.starts_with(bus) &&
             name[bus.size()] == '/' && name.ends_with(node.name))) {
            return static_cast<int>(n);
        }
    }
    return std::nullopt;
}

std::optional<int> Simulation::FindBus(const scenario::Scenario& scenario, std::string_view name) {
    for (std::size_t b = 0; b < scenario.buses.size(); ++b) {
        if (scenario.buses[b].name == name) {
            return static_cast<int>(b);
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> Simulation::NextEventNs() const {
    const SimTime next = Open().host.Events().NextEventTime();
    // The scheduler reports an empty queue as the largest time, which must not reach a caller as a
    // real one.
    if (next == SimTime::Max()) {
        return std::nullopt;
    }
    return next.ToNs();
}

// True as well when the scripts report a nesting problem, besides an abort by the module and a
// stall; RunUntil ends its loop on any of the three.
bool Simulation::Aborted() const {
    const Parts& p = Open();
    return p.host.AbortCount() > 0 || p.host.Events().Stalled() ||
           p.scripts.NestingProblem().has_value();
}

void Simulation::RequestStop() noexcept {
    // The flag is set before the scheduler is told: should the scheduler's stop be cleared in
    // between, the flag is still there for RunUntil to raise it again.
    stopRequested_.store(true, std::memory_order_relaxed);
    if (parts_ != nullptr) {
        parts_->host.Events().RequestStop();
    }
}

std::uint64_t Simulation::RunUntil(std::int64_t untilNs) {
    Parts& p = Open();
    CheckNotInRun("RunUntil");
    // The current time itself is allowed and still makes one pass, which runs what is due at this
    // instant.
    if (untilNs < p.host.Now().ToNs() || untilNs > sim::kMaxEndNs) {
        throw std::invalid_argument(
            "RunUntil: " + std::to_string(untilNs) + " ns is not between now (" +
            std::to_string(p.host.Now().ToNs()) + " ns) and " + sim::kMaxEndText);
    }
    if (StopRequested() || p.scripts.NestingProblem()) {
        return 0;
    }
    // A stop requested before the measurement began was cleared with the scheduler.
    inRun_ = true;
    // Runs on every way out, also when a listener or the progress callback throws, so that the
    // session does not stay marked as running.
    struct Leave {
        Simulation& session;
        sim::Scheduler& events;
        ~Leave() {
            session.inRun_ = false;
            if (session.pauseRequested_) {
                session.pauseRequested_ = false;
                // The scheduler has one stop for both requests, so clearing it for the pause would
                // also lose a real stop. One that arrives after the check below reaches the
                // scheduler after this clearing and holds.
                events.ClearStop();
                // A stop requested meanwhile stays.
                if (session.StopRequested()) {
                    events.RequestStop();
                }
            }
        }
    } leave{*this, p.host.Events()};
    // Without a progress callback the slice is as long as the longest run allowed, so one pass
    // covers the whole way.
    const std::int64_t slice =
        progress_ ? std::max(kMinSliceNs, plannedEndNs_ / kSlices) : sim::kMaxEndNs;
    std::uint64_t ran = 0;
    do {
        const std::int64_t now = p.host.Now().ToNs();
        // From 0 to 250 ms in slices of 100 ms the targets are 100, 200 and 250 ms. Comparing the
        // distance left, rather than now + slice, avoids adding the very large slice used when
        // there is no progress callback.
        const std::int64_t to = untilNs - now > slice ? now + slice : untilNs;
        if (StopRequested()) {
            p.host.Events().RequestStop();
        }
        ran += p.driver.Run(SimTime::Ns(to));
        if (progress_) {
            // Reports the time actually reached, which can lie before the slice's target after a
            // stop, a pause or an abort.
            progress_(p.host.Now().ToNs(), plannedEndNs_);
        }
    } while (!StopRequested() && !pauseRequested_ && !Aborted() && p.host.Now().ToNs() < untilNs);
    p.report.events += ran;
    return ran;
}

// Everything is checked before the event is posted, so a refused frame leaves nothing behind in
// the scheduler.
void Simulation::InjectFrame(int bus, std::int64_t atNs, const sim::CanFrame& frame, int origin) {
    Parts& p = Open();
    if (bus < 0 || static_cast<std::size_t>(bus) >= p.network.buses.size()) {
        throw std::invalid_argument("InjectFrame: no bus " + std::to_string(bus));
    }
    if (atNs < p.host.Now().ToNs() || atNs > sim::kMaxEndNs) {
        throw std::invalid_argument(
            "InjectFrame: the time " + std::to_string(atNs) + " ns is not between now (" +
            std::to_string(p.host.Now().ToNs()) + " ns) and " + sim::kMaxEndText);
    }
    // Make serves only as the check of the identifier and length; the frame that is queued is the
    // caller's own.
    if (!sim::CanFrame::Make(frame.HostId(), frame.dlc, frame.data.data())) {
        throw std::invalid_argument("InjectFrame: the identifier or the length does not fit");
    }
    if (!p.taps->IsOutsideOrigin(origin)) {
        throw std::invalid_argument("InjectFrame: no outside origin " + std::to_string(origin));
    }
    sim::CanBus* target = p.network.buses[static_cast<std::size_t>(bus)];
    const sim::BusMemberId member = p.taps->OriginMember(origin, bus);
    // The frame is captured by value because the event runs in a later step, when the caller's
    // frame may be gone. At atNs it only joins the bus's queue and still has to win arbitration.
    p.host.Events().Post(SimTime::Ns(atNs),
                         [target, member, frame] { target->Queue(member, frame); });
}

int Simulation::AddOrigin(const std::string& name) {
    return Open().taps->AddOrigin(name, true);
}

// Not barred during a run, so hooks and callbacks may call scripts while RunUntil is active.
ScriptCallOutcome Simulation::CallScript(int node, const scenario::ScriptCall& call) {
    Parts& p = Open();
    if (node < 0 || static_cast<std::size_t>(node) >= p.network.nodes.size()) {
        throw std::invalid_argument("CallScript: no node " + std::to_string(node));
    }
    return p.caller.Call(node, *p.network.nodes[static_cast<std::size_t>(node)], call);
}

void Simulation::TestControl(const scenario::TestControlRequest& request) {
    Open().timeline->TestControlNow(request);
}

int Simulation::ReadState(int node) {
    Parts& p = Open();
    if (node < 0 || static_cast<std::size_t>(node) >= p.network.nodes.size()) {
        throw std::invalid_argument("ReadState: no node " + std::to_string(node));
    }
    return p.caller.ReadState(*p.network.nodes[static_cast<std::size_t>(node)]);
}

NodeFaultCounts Simulation::NodeController(int node) const {
    const Parts& p = Open();
    if (node < 0 || static_cast<std::size_t>(node) >= p.network.nodes.size()) {
        throw std::invalid_argument("NodeController: no node " + std::to_string(node));
    }
    return p.taps->FaultCounts(node);
}

// The reference leads into the session's bus and must not be kept beyond Finish.
const sim::CanController& Simulation::OriginController(int origin, int bus) const {
    const Parts& p = Open();
    if (origin < 0 || origin >= p.taps->OriginCount()) {
        throw std::invalid_argument("OriginController: no origin " + std::to_string(origin));
    }
    if (bus < 0 || static_cast<std::size_t>(bus) >= p.network.buses.size()) {
        throw std::invalid_argument("OriginController: no bus " + std::to_string(bus));
    }
    const sim::CanBus& canBus = *p.network.buses[static_cast<std::size_t>(bus)];
    return canBus.Controller(p.taps->OriginMember(origin, bus));
}

void Simulation::RequestPause() {
    // Outside a run the request is dropped, as it would otherwise cut the next RunUntil short. The
    // flags are plain bools, so unlike RequestStop this belongs on the session's own thread.
    if (inRun_ && parts_ != nullptr) {
        pauseRequested_ = true;
        parts_->host.Events().RequestStop();
    }
}

int Simulation::AddFrameListener(FrameListener listener) {
    return Open().frameListeners.Add(std::move(listener));
}

void Simulation::RemoveFrameListener(int handle) {
    Open().frameListeners.Remove(handle);
}

int Simulation::AddErrorListener(ErrorListener listener) {
    return Open().frameListeners.AddErrors(std::move(listener));
}

void Simulation::RemoveErrorListener(int handle) {
    Open().frameListeners.RemoveErrors(handle);
}

void Simulation::SetBeforeEvent(BeforeEventCallback hook) {
    Parts& p = Open();
    CheckNotInRun("SetBeforeEvent");
    // The scheduler lets go of the old adapter before it is destroyed, so that it never holds a
    // dangling pointer. The check above also keeps a hook from replacing itself while it runs.
    p.host.Events().SetBeforeEventHook(nullptr);
    p.beforeEvent.reset();
    if (hook) {
        p.beforeEvent = std::make_unique<BeforeEventAdapter>(std::move(hook));
        p.host.Events().SetBeforeEventHook(p.beforeEvent.get());
    }
}

void Simulation::AddProblem(std::string problem) {
    // Kept apart from the report's problems until Finish, so that those the module raises while
    // the measurement ends are still listed before them.
    Open().callerProblems.push_back(std::move(problem));
}

RunReport Simulation::Finish() {
    Parts& p = Open();
    CheckNotInRun("Finish");
    // Whatever happens below, the session is closed afterwards.
    std::unique_ptr<Parts> closing = std::move(parts_);
    // Filled in place: the module may still report problems while the measurement ends.
    RunReport& report = p.report;
    // Stall, abort and end time are taken before the measurement ends, so that they describe the
    // run and not its teardown.
    const bool stalled = p.host.Events().Stalled();
    report.aborted = p.host.AbortCount() > 0 || stalled || p.scripts.NestingProblem();
    report.stopped = StopRequested();
    report.endNs = p.host.Now().ToNs();
    if (p.host.AbortCount() > 0) {
        report.problems.push_back("the module aborted the measurement at " +
                                  sim::FormatDuration(report.endNs));
    }
    if (p.scripts.NestingProblem()) {
        report.problems.push_back(*p.scripts.NestingProblem());
    }
    if (stalled) {
        report.problems.push_back("no progress in simulated time: " +
                                  std::to_string(p.host.Events().InstantEventLimit()) +
                                  " events ran at " + sim::FormatDuration(report.endNs) +
                                  " without time moving on; the run was " + "stopped there");
    }

    // The states come from calls into the module, so they must be read before EndMeasurement and
    // Unload below.
    std::vector<int> finalStates;
    for (std::size_t n = 0; n < p.network.nodes.size(); ++n) {
        finalStates.push_back(p.caller.ReadState(*p.network.nodes[n]));
        report.nodes.push_back(
            NodeSummary{scenario_.nodes[n].name,
                        scenario_.buses[static_cast<std::size_t>(scenario_.nodes[n].bus)].name,
                        finalStates.back(), std::nullopt});
        // Without faults in the scenario the field stays nullopt, which differs from counts that
        // are all zero.
        if (!scenario_.faults.Empty()) {
            report.nodes.back().faults = p.taps->FaultCounts(static_cast<int>(n));
        }
    }
    // Has to come before Results below, which would otherwise judge without the final states.
    p.expectations.RecordFinalStates(finalStates);
    if (p.timeline) {
        p.timeline->ReportReplaysNotCarried(report.endNs);
    }
    for (std::size_t b = 0; b < p.network.buses.size(); ++b) {
        const sim::CanBus& bus = *p.network.buses[b];
        // Refused frames never got onto the bus, so the run is marked with a problem instead of
        // losing them silently.
        if (bus.Stats().refused > 0) {
            report.problems.push_back("bus " + bus.Name() + ": " +
                                      std::to_string(bus.Stats().refused) +
                                      " frames refused because their sender already had " +
                                      std::to_string(sim::kMaxQueuedPerMember) +
                                      " frames waiting (frames from outside the nodes: " +
                                      std::to_string(sim::kMaxQueuedExternal) + ")");
        }
        BusSummary summary{bus.Name(), bus.BitRate(), p.taps->Frames(static_cast<int>(b)),
                           p.taps->NmFrames(static_cast<int>(b)), bus.Load(p.host.Now())};
        const NmRange& nm = p.network.nmRanges[b];
        if (nm.end > nm.first) {
            summary.nmBase = nm.first;
            summary.nmCount = nm.end - nm.first;
            summary.nmExtended = nm.extended;
        }
        report.buses.push_back(std::move(summary));
    }
    // The second argument says whether the scenario was run to its own end, whatever end was
    // planned: a 10 s scenario that was planned for and reached only 5 s gives false, as does an
    // aborted run.
    report.expectations = p.expectations.Results(
        report.endNs, !report.aborted && report.endNs >= scenario_.end, report.aborted);

    // The module can still add problems during these two calls, which is why the problems go to
    // the trace only after them.
    p.driver.EndMeasurement();
    p.driver.Unload();
    for (std::string& problem : p.callerProblems) {
        report.problems.push_back(std::move(problem));
    }
    for (const std::string& problem : report.problems) {
        p.trace.OnProblem(problem);
    }
    for (const ExpectationResult& result : report.expectations) {
        output::ExpectationEvent event;
        event.description = result.description;
        event.line = result.line;
        event.outcome = OutcomeText(result.outcome);
        event.detail = result.detail;
        event.atNs = result.atNs;
        event.toNs = result.toNs;
        p.trace.OnExpectation(event);
    }
    // Must be the last call to the trace, after the problems and the expectations.
    p.trace.Finish(report.endNs);
    report.wallSeconds = std::chrono::duration<double>(Clock::now() - p.wallStart).count();
    // report refers into the Parts, which are destroyed when closing goes out of scope. The move
    // takes its contents out before that; returning the plain reference would copy the whole
    // report.
    return std::move(report);
}

}  // namespace kavrel::runner
