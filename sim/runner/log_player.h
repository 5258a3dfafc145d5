// Plays one recorded log onto the simulated buses as frames from outside the simulation:
// it streams the log a second time (the reader checked it once) and keeps only the next
// record in memory. A log times each frame where it ended on the bus (so do kavrel-sim's
// traces and candump): a replayed frame is sent its own duration earlier, so that on a
// free bus it ends at its shifted time, and a log replays into the trace it came from.
//
// Like a replaying tool on a real bus, the player has a small transmit buffer per bus:
// when the bus cannot carry the log's traffic (a slower bit rate than it was recorded at),
// at most kMaxWaitingFrames of its frames wait, and the next one is sent as soon as one of
// them has been carried, late rather than piling up without bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/replay/frame_log_reader.h"
#include "sim/scenario/scenario.h"
#include "sim/simhost/can_bus.h"
#include "sim/simhost/scheduler.h"

namespace kavrel::runner {

class LogPlayer final : private sim::EventHandler {
  public:
    static constexpr std::size_t kMaxWaitingFrames = 16;

    // buses and the player's members on them (its identity as a sender) by scenario bus
    // index; all outlive the player. A problem that stops the replay (the log changed
    // since it was checked) is added to problems.
    LogPlayer(sim::Scheduler& scheduler, const std::vector<sim::CanBus*>& buses,
              std::vector<sim::BusMemberId> members, const scenario::LogReplay& replay,
              std::vector<std::string>& problems);
    ~LogPlayer();
    LogPlayer(const LogPlayer&) = delete;
    LogPlayer& operator=(const LogPlayer&) = delete;

    // Opens the log and schedules its first replayed frame.
    void Start();
    std::uint64_t FramesSent() const { return sent_; }
    // Frames of the log due to end by endNs that the bus has not carried: those waiting in
    // the player's buffer and those not sent yet (read from the rest of the log). Call once,
    // at the end of the run: it reads the log on.
    std::uint64_t CountNotCarried(std::int64_t endNs);
    const std::string& Path() const { return replay_.path; }

  private:
    class BusWatch;

    void OnEvent(sim::SimTime now) override;
    // Reads up to the next record that is replayed; false at the end (or on a problem).
    bool ReadNext();
    void Stop(const std::string& why);
    void OneCarried(std::size_t bus);

    sim::Scheduler& scheduler_;
    const std::vector<sim::CanBus*>& buses_;
    std::vector<sim::BusMemberId> members_;
    const scenario::LogReplay& replay_;
    std::vector<std::string>& problems_;
    sim::Scheduler::SourceId source_;
    std::unique_ptr<replay::FrameLogReader> reader_;
    std::vector<std::unique_ptr<BusWatch>> watches_;  // by scenario bus index, where used
    replay::LoggedFrame next_;
    int nextBus_ = -1;
    std::int64_t nextTimeNs_ = 0;  // where it is to end
    std::int64_t sendNs_ = 0;      // when it is sent
    bool blocked_ = false;         // the next frame waits for room on its bus
    std::uint64_t sent_ = 0;
};

}  // namespace kavrel::runner
