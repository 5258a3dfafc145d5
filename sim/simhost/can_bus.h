// One CAN bus: a channel with the states idle, arbitrating and transmitting.
//
// Members (the nodes on the bus, by dense id) queue frames. When the bus is idle the frames
// queued so far, including all queued at that same instant, compete: the smallest
// arbitration key wins (lowest identifier; a standard frame before an extended one with
// the same base identifier; equal keys in queueing order, where real controllers would
// collide). The winner occupies the bus for its exact bit time at the bus's bit rate and
// is delivered when that time has passed: first to the frame listeners, then to every
// receiver, in the order the receivers were created, with direction 1 for the sender's
// own receivers and 0 for all others. A frame queued on a busy bus simply waits for the
// next arbitration. The model leaves out overload frames, remote frames and bit-level
// resynchronisation.
//
// Error confinement is off by default: the bus is ideal, every frame arrives and is
// acknowledged, and nothing of it costs time. EnableErrorModel gives every member a
// CanController (error counters and state, can_controller.h) and from then on:
//   - a fault source (SetFaultSource) may put an error on any frame as it starts; an
//     error-active detector's error flag destroys the frame: nobody receives it, the
//     sender gets no confirmation, the bus is busy for the bits sent up to the flag, the
//     flag (6 bits, 12 when another error-active station answers it), the error delimiter
//     (8) and the intermission (3), and the frame is queued again and arbitrates anew;
//     an error-passive receiver's flag is recessive, so it alone misses the frame;
//   - a frame that no other member acknowledges (members that take part as receivers: the
//     nodes, not the outside members; none bus-off) ends with an ACK error of its sender;
//   - the counters follow every frame, error or not; an error-passive sender waits 8 bit
//     times more after its own transmission before it starts another;
//   - a bus-off member's frames are dropped (those waiting and the one that took it there)
//     and refused until it recovers; it receives nothing. Recovery takes 128 sequences of
//     11 recessive bits on the bus (each frame's end is one, idle time one per 11 bits),
//     and starts at once, after a delay, or when asked (SetRecovery).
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tesk_can.h"
#include "sim/core/can_frame.h"
#include "sim/simhost/can_controller.h"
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

// An error that a fault source puts on a frame as it starts.
struct CanFrameError {
    CanErrorKind kind = CanErrorKind::Bit;
    // The member whose controller detects it first: the frame's sender (a transmitter
    // error) or one of its receivers (a receiver error).
    BusMemberId detector = 0;
    // Bits from the start of frame to the first bit of the error flag; 0 takes the
    // kind's usual place (ErrorFlagBit).
    std::uint32_t flagBit = 0;
};

// What a fault source does to a frame that starts.
struct CanFrameFaults {
    std::optional<CanFrameError> error;
    // Receivers that simply do not see the frame (no error, no effect on the others).
    std::vector<BusMemberId> missedBy;
};

class CanFaultSource {
  public:
    // Called once per frame that starts while the error model is on (retransmissions
    // included), with faults empty; fills in what happens to it.
    virtual void OnFrameStart(SimTime start, const CanFrame& frame, BusMemberId sender,
                              CanFrameFaults& faults) = 0;

  protected:
    ~CanFaultSource() = default;
};

// A frame broken by an error flag, for its transmitter at least: after an error-passive
// transmitter's ACK error the receivers took the frame (their frame event came first).
// Valid only during the listener call.
struct CanErrorFrameEvent {
    SimTime start;  // start of the broken frame
    SimTime flag;   // first bit of the error flag
    SimTime end;    // end of the intermission after the error delimiter
    std::string_view bus;
    CanFrame frame;
    BusMemberId sender;
    std::string_view senderName;
    CanErrorKind kind;
    BusMemberId detector;
    bool transmitterError;   // detected first by the sender
    std::uint32_t flagBits;  // 6, or 12 with an answering flag
};

// A member's controller changed its error state. Valid only during the listener call.
struct CanControllerEvent {
    SimTime time;
    std::string_view bus;
    BusMemberId member;
    std::string_view memberName;
    CanErrorState previous;
    CanErrorState state;
    std::uint32_t transmitErrors;
    std::uint32_t receiveErrors;
};

class CanErrorListener {
  public:
    virtual void OnErrorFrame(const CanErrorFrameEvent& event) = 0;
    virtual void OnControllerState(const CanControllerEvent& event) = 0;

  protected:
    ~CanErrorListener() = default;
};

// How a bus-off member comes back: its recovery sequence starts at once, a delay after it
// went bus-off, or only when RequestRecovery asks.
enum class CanRecovery : std::uint8_t { Automatic, AfterDelay, OnRequest };

// Where an error flag of kind starts in a frame with bits: a CRC error after the ACK
// delimiter, an ACK error after the ACK slot, a form error after the CRC delimiter, a
// bit or stuff error after the last bit of the CRC sequence.
std::uint32_t ErrorFlagBit(CanErrorKind kind, const CanFrameBits& bits);

// Counted only while the error model is on.
struct CanErrorStats {
    std::uint64_t errorFrames = 0;    // frames broken by an error flag
    std::uint64_t droppedBusOff = 0;  // frames of bus-off members, dropped or refused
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
    // maximum of frames waiting, or when the sender is bus-off.
    bool Queue(BusMemberId sender, const CanFrame& frame);
    // Frames of sender waiting for arbitration (the one on the wire not counted); for
    // kExternalSender those of every outside sender.
    std::size_t QueuedBy(BusMemberId sender) const;

    // sink (not owned) receives every frame that ends from now on until RemoveReceiver.
    // The handle is owned by the bus and valid until removal.
    TeskCanReceiver* AddReceiver(BusMemberId member, TeskOnCanMessage* sink);
    // False when the handle is not a receiver of this bus. Safe during delivery.
    bool RemoveReceiver(TeskCanReceiver* receiver);
    std::size_t ReceiverCount() const {
        return receivers_.size() - removedDuringDelivery_ + addedDuringDelivery_.size();
    }

    // listener (not owned) sees every frame that ends until it is removed.
    void AddListener(CanFrameListener* listener);
    bool RemoveListener(CanFrameListener* listener);

    bool RemoveErrorListener(CanErrorListener* listener);
    // Error confinement (see above). Enabling cannot be undone; a bus without it behaves
    // exactly as before.
    void EnableErrorModel();
    bool ErrorModelEnabled() const { return errorModel_; }
    // Zero while the error model is off.
    CanErrorStats ErrorStats() const { return errors_ ? errors_->stats : CanErrorStats{}; }
    // source (not owned, may be null) is asked about every frame that starts; enables the
    // error model.
    void SetFaultSource(CanFaultSource* source);
    // listener (not owned) sees every error frame and controller state change; adding one
    // does not enable the error model.
    void AddErrorListener(CanErrorListener* listener);
    // The member's controller; a default (error-active, counters 0) one while the error
    // model is off or for an unknown member.
    const CanController& Controller(BusMemberId member) const;
    // Whether the member's controller takes part as a receiver: acknowledges frames,
    // answers error flags and counts receive errors (default: nodes yes, outside members
    // no; an outside member's controller only counts its own transmissions).
    void SetAcknowledges(BusMemberId member, bool acknowledges);
    void SetRecovery(BusMemberId member, CanRecovery recovery, SimTime delay = SimTime::Zero());
    // Puts the member's controller into bus-off now (enables the error model).
    void ForceBusOff(BusMemberId member);
    // A disconnected member takes no part in traffic: it receives nothing, acknowledges
    // nothing, answers no error flag, and its frames wait in its queue until it is
    // connected again (enables the error model).
    void SetConnected(BusMemberId member, bool connected);
    bool Connected(BusMemberId member) const;
    // Starts the recovery sequence of a bus-off member (any recovery mode); false when it
    // is not bus-off or already recovering.
    bool RequestRecovery(BusMemberId member);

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
        TeskOnCanMessage* sink;  // never null: a removed receiver's is a stand-in
        BusMemberId member;
        TeskCanReceiver* handle;
    };
    // A member's side of the error model.
    struct MemberErrors {
        CanController controller;
        bool acknowledges = true;
        bool connected = true;
        CanRecovery recovery = CanRecovery::Automatic;
        SimTime recoveryDelay;
        bool recovering = false;
        bool recoveryStartPending = false;  // AfterDelay: waiting for recoveryStartAt
        SimTime recoveryStartAt;
        SimTime countFrom;               // recessive bits count from here
        std::uint32_t recoveryLeft = 0;  // sequences of 11 recessive bits still needed
        SimTime suspendUntil;            // error passive: no new transmission before
    };
    // The error of the frame on the wire, decided as it started.
    struct FlightError {
        bool active = false;       // the frame ends in an error frame
        bool passiveMiss = false;  // an error-passive receiver alone misses the frame
        // An error-passive transmitter's ACK error while receivers acknowledged: its flag
        // is recessive, so they take the frame at its end; it sends the frame again after
        // its error frame, which keeps the bus busy 6 bits longer.
        bool passiveAckError = false;
        CanFrameError error;
        std::uint32_t flagBits = 0;
        SimTime flagAt;
    };
    class RecoveryClock final : public EventHandler {
      public:
        explicit RecoveryClock(CanBus& bus) : bus_(bus) {}
        void OnEvent(SimTime now) override { bus_.OnRecoveryEvent(now); }

      private:
        CanBus& bus_;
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

    // The error model's paths (can_bus_errors.cpp); only taken while it is enabled.
    bool QueueRefusedByErrorModel(BusMemberId sender);
    void ArbitrateWithErrorModel(SimTime now);
    void FinishFrameWithErrorModel(SimTime now);
    void FinishErrorFrame(SimTime now);
    bool Participates(BusMemberId member) const;
    bool SomeoneAcknowledges(BusMemberId sender) const;
    bool OtherErrorActive(BusMemberId except, BusMemberId sender) const;
    bool Missed(BusMemberId member) const;
    SimTime Bits(std::uint32_t count) const;
    void Track(BusMemberId member, CanErrorState before, SimTime now);
    void EnterBusOff(BusMemberId member, SimTime now);
    void DropPendingOf(BusMemberId member);
    void StartRecovery(BusMemberId member, SimTime now);
    void CreditRecessiveRun(SimTime sof);
    void ScheduleRecoveryClock(SimTime now);
    void OnRecoveryEvent(SimTime now);
    MemberErrors* ErrorsOf(BusMemberId member) {
        return errors_ && member < errors_->members.size() ? &errors_->members[member] : nullptr;
    }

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

    // Walked in creation order. A receiver added during a delivery waits in
    // addedDuringDelivery_ until it ends, so that the array never moves under the loop.
    std::vector<Delivery> receivers_;
    std::vector<Delivery> addedDuringDelivery_;
    std::vector<std::unique_ptr<TeskCanReceiver>> receiverHandles_;
    std::vector<CanFrameListener*> listeners_;
    bool delivering_ = false;
    std::size_t removedDuringDelivery_ = 0;
    bool listenerRemovedDuringDelivery_ = false;
    bool errorModel_ = false;  // in what was padding: the ideal bus keeps its layout

    CanBusStats stats_;

    // Everything of the error model lives apart, allocated when it is enabled, so that an
    // ideal bus keeps its layout and its paths.
    struct ErrorModel {
        explicit ErrorModel(CanBus& bus) : recoveryClock(bus) {}
        std::vector<MemberErrors> members;  // by member id
        CanFaultSource* faultSource = nullptr;
        std::vector<CanErrorListener*> listeners;
        CanFrameFaults decided;             // the fault source's answer for the frame on the wire
        std::vector<CanErrorState> before;  // scratch: states before an error frame's counting
        FlightError flight;
        SimTime recessiveSince;  // start of the bus's current run of recessive bits
        RecoveryClock recoveryClock;
        std::optional<Scheduler::SourceId> recoverySource;
        CanErrorStats stats;
    };
    // Allocated by the first error listener or by enabling; the error model is on only
    // once errorModel_ is set.
    std::unique_ptr<ErrorModel> errors_;
    ErrorModel& ErrorModelStorage();
};

}  // namespace kavrel::sim
