/*
 * Steps a simulation against the wall clock while bridges carry CAN frames in and out. Run's loop
 * pumps the bridges, maps the next event to a wall deadline with DueAt, waits on the bridges'
 * sockets and steps the simulation once that deadline has come. Through the interfaces handed over
 * by Attach and AttachControl, bridges can inject frames, change the speed, pause or end the run,
 * mostly by way of simulation_, which is null until Run is entered. simStart_ and wallStart_ tie
 * the two clocks together; a pause or a change of speed moves that anchor and leaves the loop
 * alone.
 */
#include "sim/live/live_run.h"

#include <algorithm>
#include <limits>
#include <sstream>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "sim/live/live_error.h"
#include "sim/live/socketcan_bridge.h"
#include "sim/live/socketcand_server.h"
#include "sim/output/socketcan_error_frame.h"
#include "sim/runner/simulation.h"

namespace kavrel::live {

namespace {

// The longest single wait, so that a stop requested from another thread (Ctrl-C on
// Windows) is noticed soon.
constexpr auto kLongestWait = std::chrono::milliseconds(100);

// Linux lets a timed wait end up to the thread's timer slack (50 us by default) late, to
// gather wakeups; a live run wants its deadline, so its thread asks for 1 us while it runs.
class PreciseWakeups {
  public:
    PreciseWakeups() {
#ifdef __linux__
        previous_ = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
#endif
    }
    ~PreciseWakeups() {
#ifdef __linux__
        // A failed read leaves -1 here, which as an unsigned long would ask for an enormous slack.
        if (previous_ > 0) {
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
        }
#endif
    }
    PreciseWakeups(const PreciseWakeups&) = delete;
    PreciseWakeups& operator=(const PreciseWakeups&) = delete;

  private:
    [[maybe_unused]] long previous_ = 0;
};

}  // namespace

// A link that throws leaves no bridge behind: bridges_ is already constructed, so unwinding
// destroys it together with the bridges opened before.
LiveRun::LiveRun(const scenario::Scenario& scenario, const LiveOptions& options) {
    std::vector<std::string> busNames;
    for (const scenario::Bus& bus : scenario.buses) {
        busNames.push_back(bus.name);
    }
    // The interfaces first: they are checked without taking anything.
    for (const SocketCanLink& link : options.socketcan) {
        const auto bus = std::find(busNames.begin(), busNames.end(), link.bus);
        if (bus == busNames.end()) {
            std::string known;
            for (const std::string& name : busNames) {
                known += (known.empty() ? "" : ", ") + name;
            }
            throw LiveError("--socketcan " + link.bus + "=" + link.interfaceName +
                            ": the scenario has no bus " + link.bus + " (buses: " + known + ")");
        }
        // The bus's position in the scenario becomes its number: with buses A, B and C, a link to
        // B gets 1.
        bridges_.push_back(std::make_unique<SocketCanBridge>(
            static_cast<int>(bus - busNames.begin()), link.bus, link.interfaceName));
    }
    if (options.listen) {
        auto server = std::make_unique<SocketcandServer>(options.listen->host, options.listen->port,
                                                         busNames);
        // Asked of the server, because a port of 0 in the options does not tell which one the
        // system chose, and asked before the move, which leaves server null.
        serverAddress_ = server->Address();
        bridges_.push_back(std::move(server));
    }
}

LiveRun::~LiveRun() = default;

std::string LiveRun::ServerAddress() const {
    return serverAddress_;
}

// Simulated time since the anchor, divided by the speed, is the wall time since the anchor. At
// speed 2 with simStart_ at 1 s, an event at 3 s is due 1 s after wallStart_. Real time has its
// own branch so that nanoseconds stay whole numbers and are not rounded through a double.
WallClock::time_point LiveRun::DueAt(std::int64_t simNs) const {
    if (speed_ == 0) {
        return WallClock::time_point{};  // due at once
    }
    if (speed_ == 1.0) {
        return wallStart_ + std::chrono::nanoseconds(simNs - simStart_);
    }
    return wallStart_ + std::chrono::nanoseconds(static_cast<std::int64_t>(
                            static_cast<double>(simNs - simStart_) / speed_));
}

// The inverse of DueAt: at speed 0.5, 4 s of wall time give simStart_ plus 2 s. The result can be
// ahead of the simulation's own clock, which moves only when it is run, so callers take the later
// of the two or catch up first.
std::int64_t LiveRun::SimNow() const {
    // While paused the clock of the simulation stands where the pause began.
    if (speed_ == 0) {
        return simulation_ == nullptr ? simStart_ : simulation_->Now();
    }
    const WallClock::time_point wall = paused_ ? pausedAt_ : WallClock::now();
    const std::int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall - wallStart_).count();
    return simStart_ + (speed_ == 1.0
                            ? elapsed
                            : static_cast<std::int64_t>(static_cast<double>(elapsed) * speed_));
}

// The new simStart_ has to be worked out first, since SimNow still needs the old anchor and speed.
// Going from 1 to 2 after 10 s anchors 10 s at the present, so an event at 14 s is due in 2 s
// instead of 4 s, and nothing before the change is rescaled.
void LiveRun::SetSpeed(double factor) {
    if (factor == speed_) {
        return;
    }
    // The mapping starts again where the simulation's time is now.
    simStart_ = std::max(simulation_->Now(), SimNow());
    // During a pause the anchor is the pause's start, because resuming adds all the time since
    // pausedAt_ to wallStart_. Anchoring at the present would count the part of the pause already
    // over twice.
    wallStart_ = paused_ ? pausedAt_ : WallClock::now();
    speed_ = factor;
    std::ostringstream text;
    if (factor == 0) {
        text << "speed: as fast as possible";
    } else {
        text << "speed: " << factor << " x real time";
    }
    Note(text.str());
}

// Never goes backwards and never passes the run's end: with the simulation at 5.0 s, the clock at
// 5.3 s and untilNs_ at 5.2 s, it runs to 5.2 s. At speed 0 SimNow is the simulation's own time,
// so nothing happens.
void LiveRun::CatchUp() {
    const std::int64_t at = std::min(SimNow(), untilNs_);
    if (at > simulation_->Now()) {
        simulation_->RunUntil(at);
    }
}

void LiveRun::TestControl(const scenario::TestControlRequest& request) {
    CatchUp();
    simulation_->TestControl(request);
}

std::int64_t LiveRun::TimeNow() const {
    return simulation_ == nullptr ? 0 : std::max(simulation_->Now(), SimNow());
}

runner::ScriptCallOutcome LiveRun::CallScript(int node, const scenario::ScriptCall& call) {
    // The events whose time has come run first, so that the call is made at the moment
    // it was asked for, as a scenario's call at that time would be.
    CatchUp();
    return simulation_->CallScript(node, call);
}

// Pausing twice must not move pausedAt_, or the first stretch of the pause would be lost from the
// mapping. Paused at wall second 10 and resumed at 13, wallStart_ moves on by 3 s, and an event
// that was 1 s away is 1 s away again.
void LiveRun::SetPaused(bool paused) {
    if (paused == paused_) {
        return;
    }
    const WallClock::time_point now = WallClock::now();
    if (paused) {
        pausedAt_ = now;
    } else {
        // The time paused is taken out of the mapping from simulation to wall time.
        wallStart_ += now - pausedAt_;
    }
    // Changed after the anchor and before the note, whose time comes from SimNow and depends on
    // both.
    paused_ = paused;
    Note(paused ? "paused" : "resumed");
}

Origin LiveRun::NewOrigin(const std::string& name) {
    return simulation_->AddOrigin(name);
}

void LiveRun::Send(int bus, Origin origin, const sim::CanFrame& frame) {
    InjectFrame(bus, origin, frame);
}

// Taking the later clock keeps the frame out of the simulation's past. The count raised here is
// lowered by the frame listener in Run. sentSinceWait_ makes the loop look up the next event
// again, because this frame may come before the one it was waiting for.
std::int64_t LiveRun::InjectFrame(int bus, int origin, const sim::CanFrame& frame) {
    const std::int64_t at = std::max(simulation_->Now(), SimNow());
    simulation_->InjectFrame(bus, at, frame, origin);
    waiting_[origin]++;
    sentSinceWait_ = true;
    return at;
}

std::int64_t LiveRun::SimulationTime() const {
    return simulation_->Now();
}

std::size_t LiveRun::Waiting(Origin origin) const {
    const auto it = waiting_.find(origin);
    return it == waiting_.end() ? 0 : it->second;
}

void LiveRun::Note(std::string text) {
    // While the simulation waits for the clock, its time is where the clock is.
    const std::int64_t now =
        simulation_ == nullptr ? 0 : std::max(simulation_->Now(), running_ ? SimNow() : 0);
    // The listener gets notes beyond the limit too: the 51st is passed on but only counted in
    // notesLeftOut_. The move into notes_ comes after the call, as it empties the text.
    LiveNote note{now, std::move(text)};
    if (onNote_) {
        onNote_(note);
    }
    if (notes_.size() < kKeptNotes) {
        notes_.push_back(std::move(note));
    } else {
        notesLeftOut_++;
    }
}

// Each bridge appends its poll entries to one shared list and gets its own slice back after the
// wait. Counts of 2, 0 and 3 give slices starting at 0, 2 and 2, so bridges_ must keep its order
// and size between the two loops. A bridge's NextWake can shorten the wait but not lengthen it.
void LiveRun::WaitAndServe(WallClock::time_point until) {
    entries_.clear();
    entryCounts_.clear();
    for (const std::unique_ptr<LiveBridge>& bridge : bridges_) {
        const std::size_t before = entries_.size();
        bridge->Collect(entries_);
        entryCounts_.push_back(entries_.size() - before);
        if (const std::optional<WallClock::time_point> wake = bridge->NextWake()) {
            until = std::min(until, *wake);
        }
    }
    // A deadline already past gives a timeout of zero, which still looks at the sockets; one 5 s
    // away is cut to 100 ms, and the caller has to come round again.
    const WallClock::time_point now = WallClock::now();
    const auto timeout = until > now ? std::min<WallClock::duration>(until - now, kLongestWait)
                                     : WallClock::duration{};
    net::Poll(entries_, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    const WallClock::time_point after = WallClock::now();
    std::size_t first = 0;
    for (std::size_t i = 0; i < bridges_.size(); ++i) {
        bridges_[i]->Serve(
            std::span<const net::PollEntry>(entries_).subspan(first, entryCounts_[i]), after);
        first += entryCounts_[i];
    }
}

void LiveRun::Run(runner::Simulation& simulation, std::int64_t untilNs) {
    simulation_ = &simulation;
    untilNs_ = untilNs;
    // simulation_ is set before this, so a bridge can already ask for an origin while it is being
    // attached.
    for (const std::unique_ptr<LiveBridge>& bridge : bridges_) {
        bridge->Attach(*this);
        bridge->AttachControl(*this);
    }
    const int listener = simulation.AddFrameListener([this](const output::FrameEvent& event) {
        std::optional<Origin> from;
        if (event.origin != output::kNoOrigin) {
            from = event.origin;
            // The check for more than zero keeps the unsigned count from wrapping on a frame that
            // InjectFrame did not count.
            if (const auto it = waiting_.find(event.origin);
                it != waiting_.end() && it->second > 0) {
                it->second--;
            }
        }
        for (const std::unique_ptr<LiveBridge>& bridge : bridges_) {
            bridge->OnFrame(event.bus, event.timeNs, event.can, from);
        }
    });
    const int errorListener = simulation.AddErrorListener(
        [this](const output::ErrorFrameEvent* frame, const output::ControllerEvent* change) {
            LiveErrorFrame error;
            output::SocketCanErrorFrame socketcan;
            if (frame != nullptr) {
                socketcan = output::ErrorFrameOf(*frame);
                error.bus = frame->bus;
                error.timeNs = frame->timeNs;
            } else if (change->origin != output::kNoOrigin) {
                socketcan = output::ErrorFrameOf(*change);
                error.bus = change->bus;
                error.timeNs = change->timeNs;
                error.changeOf = change->origin;
            } else {
                return;  // a node's controller: no outside interface reports it
            }
            error.classes = socketcan.id & ~output::kSocketCanErrorFlag;
            error.data = socketcan.data;
            for (const std::unique_ptr<LiveBridge>& bridge : bridges_) {
                bridge->OnErrorFrame(error);
            }
        });
    // Called from within the simulation's stepping, so events run early by CatchUp on behalf of a
    // bridge are measured as well.
    simulation.SetBeforeEvent([this](std::int64_t next) {
        if (speed_ == 0) {
            return;  // nothing is late when nothing waits for the clock
        }
        lateness_.Add(
            std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now() - DueAt(next))
                .count());
    });
    const PreciseWakeups precise;
    // The anchor is taken after the setup above, so that time spent attaching does not make the
    // first events late. Now() need not be 0, as the simulation may have run before.
    simStart_ = simulation.Now();
    wallStart_ = WallClock::now();
    running_ = true;

    while (!simulation.StopRequested() && !simulation.Aborted() && simulation.Now() < untilNs &&
           !endRequested_.load(std::memory_order_relaxed)) {
        // Cleared before Pump, so that a frame sent from there also turns the coming wait into a
        // mere look at the sockets.
        sentSinceWait_ = false;
        const WallClock::time_point now = WallClock::now();
        for (const std::unique_ptr<LiveBridge>& bridge : bridges_) {
            bridge->Pump(now);
        }
        if (paused_) {
            // Nothing runs; the bridges are served until the run is resumed or ended.
            WaitAndServe(now + kLongestWait);
            if (onWait_) {
                onWait_();
            }
            continue;
        }
        // With no event left, or the next one beyond the end, the target is untilNs, so the run
        // still lasts its full time on the clock.
        const std::int64_t next = std::min(
            simulation.NextEventNs().value_or(std::numeric_limits<std::int64_t>::max()), untilNs);
        const WallClock::time_point due = DueAt(next);
        // Always one wait, even when the event is due already, so that the sockets are
        // served while the simulation is behind.
        WaitAndServe(sentSinceWait_ ? WallClock::time_point{} : due);
        if (onWait_) {
            onWait_();
            // Looked at again here so that a request made in the listener takes effect before the
            // due event is run.
            if (endRequested_.load(std::memory_order_relaxed)) {
                break;
            }
        }
        // An event 250 ms away takes at least three turns of the loop, since one wait ends after
        // 100 ms or as soon as a socket is ready.
        if (sentSinceWait_ || WallClock::now() < due) {
            // A frame from outside came first, or the time has not come: look again.
            continue;
        }
        simulation.RunUntil(next);
    }

    // From here on notes carry the simulation's own time; the mapped clock would go on past the
    // end.
    running_ = false;
    wallSeconds_ = std::chrono::duration<double>(WallClock::now() - wallStart_).count();
    // These callbacks hold this run, and the simulation may run on without it, so they are taken
    // out before the bridges close.
    simulation.SetBeforeEvent({});
    simulation.RemoveFrameListener(listener);
    simulation.RemoveErrorListener(errorListener);
    for (const std::unique_ptr<LiveBridge>& bridge : bridges_) {
        bridge->Close();
    }
}

LiveReport LiveRun::Report() const {
    LiveReport report;
    report.lateness = lateness_.Figures();
    report.wallSeconds = wallSeconds_;
    report.notes = notes_;
    report.notesLeftOut = notesLeftOut_;
    for (const std::unique_ptr<LiveBridge>& bridge : bridges_) {
        report.bridges.push_back(bridge->SummaryLine());
    }
    // Sums over all origins what InjectFrame counted and the frame listener did not take off
    // again.
    for (const auto& [origin, waiting] : waiting_) {
        report.framesWaitingAtEnd += waiting;
    }
    return report;
}

}  // namespace kavrel::live
