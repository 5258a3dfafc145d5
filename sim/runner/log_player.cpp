#include "sim/runner/log_player.h"

#include <algorithm>

#include "sim/core/input_error.h"
#include "sim/scenario/log_replay.h"

namespace kavrel::runner {

using sim::SimTime;

// The player's identity on one bus, and the count of its frames not yet carried there.
class LogPlayer::BusWatch final : public sim::CanFrameListener {
  public:
    BusWatch(LogPlayer& player, std::size_t bus, sim::CanBus& can, sim::BusMemberId member)
        : player_(player), bus_(bus), can_(can), member_(member) {
        can_.AddListener(this);
    }
    ~BusWatch() { can_.RemoveListener(this); }

    void Send(const sim::CanFrame& frame) {
        can_.Queue(member_, frame);
        ++waiting_;
    }
    bool Full() const { return waiting_ >= kMaxWaitingFrames; }
    std::size_t Waiting() const { return waiting_; }

    void OnFrame(const sim::CanFrameEvent& event) override {
        if (event.sender == member_ && waiting_ > 0) {
            --waiting_;
            player_.OneCarried(bus_);
        }
    }

  private:
    LogPlayer& player_;
    std::size_t bus_;
    sim::CanBus& can_;
    sim::BusMemberId member_;
    std::size_t waiting_ = 0;
};

LogPlayer::LogPlayer(sim::Scheduler& scheduler, const std::vector<sim::CanBus*>& buses,
                     std::vector<sim::BusMemberId> members, const scenario::LogReplay& replay,
                     std::vector<std::string>& problems)
    : scheduler_(scheduler),
      buses_(buses),
      members_(std::move(members)),
      replay_(replay),
      problems_(problems),
      source_(scheduler.AddSource(this)),
      watches_(buses.size()) {}

LogPlayer::~LogPlayer() {
    scheduler_.RemoveSource(source_);
}

void LogPlayer::Start() {
    try {
        reader_ = replay::OpenFrameLogFile(replay_.path);
    } catch (const InputError& error) {
        Stop(error.what());
        return;
    }
    for (int bus : replay_.interfaceBus) {
        const auto b = static_cast<std::size_t>(bus);
        if (bus >= 0 && b < buses_.size() && !watches_[b]) {
            watches_[b] = std::make_unique<BusWatch>(*this, b, *buses_[b], members_[b]);
        }
    }
    if (ReadNext()) {
        scheduler_.ScheduleAt(source_, SimTime::Ns(sendNs_));
    }
}

void LogPlayer::Stop(const std::string& why) {
    problems_.push_back("replay of " + replay_.path + " stopped: " + why);
    reader_.reset();
    nextBus_ = -1;
}

bool LogPlayer::ReadNext() {
    try {
        while (reader_->Next(next_)) {
            const int bus = scenario::ReplayBusOf(replay_, next_);
            if (bus < 0) {
                continue;
            }
            // In the order of the log: a record earlier than the one before it goes right
            // after that one.
            nextTimeNs_ = std::max(nextTimeNs_, scenario::ReplayTime(replay_, next_.timeNs));
            nextBus_ = bus;
            // A log times a frame where it ended, as the traces do: sent this much earlier,
            // it ends at its time again on a free bus.
            const std::int64_t duration = buses_[static_cast<std::size_t>(bus)]
                                              ->FrameDuration(sim::ComputeFrameBits(next_.can))
                                              .ToNs();
            sendNs_ = std::max<std::int64_t>(0, nextTimeNs_ - duration);
            return true;
        }
    } catch (const InputError& error) {
        Stop(std::string(error.what()) + " (the log changed since it was checked)");
        return false;
    }
    nextBus_ = -1;
    return false;
}

void LogPlayer::OnEvent(SimTime now) {
    if (nextBus_ < 0) {
        return;
    }
    const auto bus = static_cast<std::size_t>(nextBus_);
    if (watches_[bus]->Full()) {
        blocked_ = true;  // OneCarried schedules the frame again
        return;
    }
    watches_[bus]->Send(next_.can);
    ++sent_;
    if (ReadNext()) {
        scheduler_.ScheduleAt(source_, SimTime::Ns(std::max(sendNs_, now.ToNs())));
    }
}

std::uint64_t LogPlayer::CountNotCarried(std::int64_t endNs) {
    std::uint64_t count = 0;
    for (const std::unique_ptr<BusWatch>& watch : watches_) {
        count += watch ? watch->Waiting() : 0;
    }
    // The next record and those after it, as long as they were due by the end (times only
    // grow from one record to the next, as the player sends them).
    while (nextBus_ >= 0 && nextTimeNs_ <= endNs) {
        ++count;
        if (!ReadNext()) {
            break;
        }
    }
    nextBus_ = -1;
    return count;
}

void LogPlayer::OneCarried(std::size_t bus) {
    if (blocked_ && nextBus_ == static_cast<int>(bus)) {
        blocked_ = false;
        scheduler_.ScheduleAt(source_, scheduler_.Now());
    }
}

}  // namespace kavrel::runner
