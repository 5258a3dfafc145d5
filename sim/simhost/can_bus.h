// One CAN bus: a channel with the states idle, arbitrating and transmitting.
//
// Members (the nodes on the bus, by dense id) queue frames. When the bus is idle the frames
// queued so far, including all queued at that same instant, compete: the smallest
// arbitration key wins (lowest identifier; a standard frame before an extended one with
// the same base identifier; equal keys in queueing order, where real controllers would
// collide). The winner occupies the bus for its exact bit time at the bus's bit rate and
// is delivered when that time has passed: first to the frame listeners, then to every
// receiver, in the order the receivers were created, with direction 1 for the sender's
// own receivers and 0 for all others. The model leaves out error frames, overload frames,
// remote frames, retransmission after lost acknowledgement and bit-level
// resynchronisation; a frame queued on a busy bus simply waits for the next arbitration.
//
// The queue is bounded per sender, as a controller's transmit buffers are: a member may
// have kMaxQueuedPerMember frames waiting, and the frames from outside the nodes (the
// outside members: the scenario's injections, live clients, CAN interfaces; and
// kExternalSender) share kMaxQueuedExternal. A frame beyond that is
// refused (the node's OutputMessage fails) and counted, so that a sender faster than the
// bus cannot exhaust memory.
//
// Delivery costs one virtual call per receiver: no allocation, no lookup by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/tesk_can.h"
#include "sim/core/can_frame.h"
#include "sim/simhost/scheduler.h"
#include "sim/simhost/sim_time.h"

namespace kavrel::sim {

using BusMemberId = std::uint32_t;
// An anonymous sender from outside (SimHost::InjectFrame): every receiver sees direction 0.
constexpr BusMemberId kExternalSender = 0xFFFFFFFFu;

constexpr std::uint32_t kDefaultBitRate = 500'000;
constexpr std::size_t kMaxQueuedPerMember = 64;
constexpr std::size_t kMaxQueuedExternal = 1024;

// One frame that has ended on a bus. Valid only during the listener call.
struct CanFrameEvent {
    SimTime start;  // start of frame
    SimTime end;    // end of the interframe space: the delivery time
    std::string_view bus;
    CanFrame frame;
    CanFrameBits bits;
    BusMemberId sender;
    std::string_view senderName;  // empty for an injected frame
};

class CanFrameListener {
  public:
    virtual void OnFrame(const CanFrameEvent& event) = 0;

  protected:
    ~CanFrameListener() = default;
};

struct CanBusStats {
    std::uint64_t frames = 0;
    std::uint64_t standardFrames = 0;
    std::uint64_t extendedFrames = 0;
    std::uint64_t bits = 0;       // all bits on the wire, stuff bits and tail included
    std::uint64_t stuffBits = 0;  // of which inserted by stuffing
    std::uint64_t refused = 0;    // frames not queued: their sender's queue was full
    SimTime busy;                 // sum of the frame durations
    SimTime since;                // time at which counting began
};

class CanBus final : private EventHandler {
  public:
    // scheduler must outlive the bus. bitRate in bit/s, greater than 0.
    CanBus(Scheduler& scheduler, std::string name, std::uint32_t bitRate = kDefaultBitRate);
    ~CanBus();
    CanBus(const CanBus&) = delete;
    CanBus& operator=(const CanBus&) = delete;

    const std::string& Name() const { return name_; }
    std::uint32_t BitRate() const { return bitRate_; }
    // Applies to frames that start after the call; 0 is ignored.
    void SetBitRate(std::uint32_t bitRate);

    // A sender/receiver identity on this bus; name is what listeners see.
    BusMemberId AddMember(std::string name);
    // A sender from outside the nodes: its frames count against the queue that every
    // outside sender shares (kMaxQueuedExternal) instead of a member's own.
    BusMemberId AddOutsideMember(std::string name);
    std::string_view MemberName(BusMemberId member) const;

    // Queues a frame from sender (a member id or kExternalSender); false, with nothing
    // queued, when the sender (for an outside sender: all of them) already has its
    // maximum of frames waiting.
    bool Queue(BusMemberId sender, const CanFrame& frame);
    // Frames of sender waiting for arbitration (the one on the wire not counted); for
    // kExternalSender those of every outside sender.
    std::size_t QueuedBy(BusMemberId sender) const;

    // sink (not owned) receives every frame that ends from now on until RemoveReceiver.
    // The handle is owned by the bus and valid until removal.
    TeskCanReceiver* AddReceiver(BusMemberId member, TeskOnCanMessage* sink);
    // False when the handle is not a receiver of this bus. Safe during delivery.
    bool RemoveReceiver(TeskCanReceiver* receiver);
    std::size_t ReceiverCount() const { return receivers_.size() - removedDuringDelivery_; }

    // listener (not owned) sees every frame that ends until it is removed.
    void AddListener(CanFrameListener* listener);
    bool RemoveListener(CanFrameListener* listener);

    const CanBusStats& Stats() const { return stats_; }
    // Busy time divided by the time since counting began, 0 before any time has passed.
    double Load(SimTime now) const;
    void ResetStats(SimTime now);

    std::size_t PendingFrames() const { return pending_.size(); }
    bool Transmitting() const { return state_ == State::Transmitting; }

    // Time a frame occupies this bus, from its bits and the bit rate (rounded to the ns).
    SimTime FrameDuration(const CanFrameBits& bits) const;

    // Drops queued and in-flight frames and restarts the statistics at time 0. Receivers,
    // listeners and members stay.
    void Reset();

  private:
    enum class State { Idle, Arbitrating, Transmitting };
    struct Pending {
        std::uint32_t key;
        std::uint64_t sequence;
        BusMemberId sender;
        CanFrame frame;
    };
    struct Delivery {
        TeskOnCanMessage* sink;
        BusMemberId member;
        TeskCanReceiver* handle;
    };
    struct LowerPriority {
        bool operator()(const Pending& a, const Pending& b) const {
            return a.key != b.key ? a.key > b.key : a.sequence > b.sequence;
        }
    };

    void OnEvent(SimTime now) override;
    void StartArbitration();
    void Arbitrate(SimTime now);
    void FinishFrame(SimTime now);
    void CompactAfterDelivery();

    Scheduler& scheduler_;
    Scheduler::SourceId source_;
    std::string name_;
    std::uint32_t bitRate_;
    State state_ = State::Idle;

    std::vector<std::string> members_;
    std::vector<Pending> pending_;
    std::vector<std::size_t> queuedByMember_;  // by member id
    std::vector<bool> outsideMember_;          // by member id
    std::size_t queuedExternal_ = 0;           // of the outside members and kExternalSender
    std::uint64_t nextSequence_ = 0;

    Pending inFlight_{};
    CanFrameBits inFlightBits_{};
    FrameBitsCache bitsCache_;
    SimTime inFlightStart_;

    std::vector<Delivery> receivers_;
    std::vector<std::unique_ptr<TeskCanReceiver>> receiverHandles_;
    std::vector<CanFrameListener*> listeners_;
    bool delivering_ = false;
    std::size_t removedDuringDelivery_ = 0;
    bool listenerRemovedDuringDelivery_ = false;

    CanBusStats stats_;
};

}  // namespace kavrel::sim
