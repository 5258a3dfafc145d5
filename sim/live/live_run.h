// A run paced to the wall clock, with the bridges that let real CAN tools join it.
//
// Opening a LiveRun opens its bridges (the socketcand server, the SocketCAN interfaces),
// before the simulation is opened, so that a port or interface that cannot be had stops the
// run before anything is loaded or written. Run then steps the simulation on the caller's
// thread: the time of each event is mapped to the wall clock (the run's start is
// simulation time Now()), and until that wall time has come the thread waits on the
// bridges' sockets and serves them. A frame from outside enters its bus at the simulation
// time of the moment it was read, so frames of clients and of the simulated nodes meet in
// one deterministic event order. Nothing is ever waited for but the clock: every socket is
// non-blocking and every buffer bounded (see the bridges).
//
// Lateness (the wall time an event begins minus the wall time it was due) is measured for
// every event. The run ends at untilNs, when the simulation's stop is requested (Ctrl-C,
// SIGTERM) or when the module aborts; a stop is noticed within the current wait, which
// never lasts more than 100 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/live/lateness_meter.h"
#include "sim/live/live_bridge.h"
#include "sim/live/live_options.h"
#include "sim/scenario/scenario.h"

namespace kavrel::runner {
class Simulation;
}

namespace kavrel::live {

struct LiveNote {
    std::int64_t timeNs = 0;  // simulation time
    std::string text;
};

struct LiveReport {
    LatenessFigures lateness;
    double wallSeconds = 0;
    // The first kKeptNotes notes, and how many more there were.
    std::vector<LiveNote> notes;
    std::uint64_t notesLeftOut = 0;
    std::vector<std::string> bridges;  // one summary line per bridge
    // Frames taken from clients and interfaces that still waited for their bus when the
    // run ended: they were never sent.
    std::uint64_t framesWaitingAtEnd = 0;
};

class LiveRun final : private BusAccess, private RunControl {
  public:
    static constexpr std::size_t kKeptNotes = 50;

    // Opens the bridges the options ask for. Throws LiveError (a bus the scenario does not
    // have, a port or interface that cannot be had).
    LiveRun(const scenario::Scenario& scenario, const LiveOptions& options);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    // A bridge besides those of the options (the panel); before Run.
    void AddBridge(std::unique_ptr<LiveBridge> bridge) { bridges_.push_back(std::move(bridge)); }

    // Where the socketcand server listens ("127.0.0.1:29536"); empty without one.
    std::string ServerAddress() const;

    // onNote (may be empty) sees each note as it is made.
    void SetNoteListener(std::function<void(const LiveNote&)> onNote) {
        onNote_ = std::move(onNote);
    }

    // onWait (may be empty) is called on the running thread after every wait for the clock
    // or the sockets, at least every 100 ms: where an embedding program looks at its own
    // signals (the Python package does) and may call RequestEnd.
    void SetWaitListener(std::function<void()> onWait) { onWait_ = std::move(onWait); }
    // Makes Run return at its next look at the clock, leaving the simulation as it is (it
    // may run on, paced again by another LiveRun or not at all). Safe from any thread.
    void RequestEnd() noexcept { endRequested_.store(true, std::memory_order_relaxed); }

    // Runs the simulation paced to the wall clock up to untilNs (>= Now()) or until it is
    // stopped or aborted; then closes the bridges. Once.
    void Run(runner::Simulation& simulation, std::int64_t untilNs);

    LiveReport Report() const;

  private:
    Origin NewOrigin(const std::string& name) override;
    void Send(int bus, Origin origin, const sim::CanFrame& frame) override;
    std::size_t Waiting(Origin origin) const override;
    void Note(std::string text) override;

    runner::ScriptCallOutcome CallScript(int node, const scenario::ScriptCall& call) override;
    std::int64_t InjectFrame(int bus, int origin, const sim::CanFrame& frame) override;
    void TestControl(const scenario::TestControlRequest& request) override;
    void SetSpeed(double factor) override;
    double Speed() const override { return speed_; }
    // Runs the events whose time has come (never past the run's end).
    void CatchUp();
    std::int64_t SimulationTime() const override;
    void SetPaused(bool paused) override;
    bool Paused() const override { return paused_; }
    void EndRun() override { RequestEnd(); }
    std::int64_t TimeNow() const override;

    WallClock::time_point DueAt(std::int64_t simNs) const;
    std::int64_t SimNow() const;
    void WaitAndServe(WallClock::time_point until);

    runner::Simulation* simulation_ = nullptr;
    std::vector<std::unique_ptr<LiveBridge>> bridges_;
    std::string serverAddress_;
    // By origin: the frames sent and not yet ended on their bus.
    std::unordered_map<Origin, std::size_t> waiting_;
    LatenessMeter lateness_;
    WallClock::time_point wallStart_{};
    std::int64_t simStart_ = 0;
    double wallSeconds_ = 0;
    bool sentSinceWait_ = false;
    bool running_ = false;
    std::int64_t untilNs_ = 0;
    bool paused_ = false;
    double speed_ = 1.0;  // simulated time per wall time; 0: as fast as possible
    WallClock::time_point pausedAt_{};
    std::vector<net::PollEntry> entries_;
    std::vector<std::size_t> entryCounts_;
    std::vector<LiveNote> notes_;
    std::uint64_t notesLeftOut_ = 0;
    std::function<void(const LiveNote&)> onNote_;
    std::function<void()> onWait_;
    std::atomic<bool> endRequested_{false};
};

}  // namespace kavrel::live
