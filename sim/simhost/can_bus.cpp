/*
 * Drives a bus as a state machine on one scheduler source. Queue puts a frame on a heap and, if
 * the bus is idle, schedules an arbitration; Arbitrate takes the winner and schedules its end;
 * FinishFrame counts it, delivers it and starts the next arbitration if frames wait. Listeners and
 * receivers may call back into the bus while a frame is delivered, so changes to their lists are
 * marked or set aside until CompactAfterDelivery. Once the error model is on, OnEvent takes
 * separate paths through the same states.
 */
#include "sim/simhost/can_bus.h"

#include <algorithm>
#include <utility>

#include "sim/simhost/idle_can_sink.h"

// The host's receiver handle: only its address matters to the module.
struct TeskCanReceiver {
    kavrel::sim::CanBus* bus;
};

namespace kavrel::sim {

// bitRate_ stays above 0, here and in SetBitRate, because FrameDuration divides by it; a rate of 0
// becomes kDefaultBitRate.
CanBus::CanBus(Scheduler& scheduler, std::string name, std::uint32_t bitRate)
    : scheduler_(scheduler),
      source_(scheduler.AddSource(this)),
      name_(std::move(name)),
      bitRate_(bitRate > 0 ? bitRate : kDefaultBitRate) {
    pending_.reserve(64);
}

CanBus::~CanBus() {
    scheduler_.RemoveSource(source_);
    // errors_ can exist without a recovery source, since adding an error listener allocates it
    // without enabling the model.
    if (errors_ && errors_->recoverySource) {
        scheduler_.RemoveSource(*errors_->recoverySource);
    }
}

void CanBus::SetBitRate(std::uint32_t bitRate) {
    if (bitRate > 0) {
        bitRate_ = bitRate;
    }
}

// The per-member arrays grow together, so that the returned id indexes each of them.
BusMemberId CanBus::AddMember(std::string name) {
    members_.push_back(std::move(name));
    queuedByMember_.push_back(0);
    outsideMember_.push_back(false);
    if (errorModel_) {
        errors_->members.emplace_back();
    }
    return static_cast<BusMemberId>(members_.size() - 1);
}

BusMemberId CanBus::AddOutsideMember(std::string name) {
    const BusMemberId member = AddMember(std::move(name));
    outsideMember_[member] = true;
    if (errorModel_) {
        errors_->members[member].acknowledges = false;
    }
    return member;
}

std::string_view CanBus::MemberName(BusMemberId member) const {
    return member < members_.size() ? std::string_view(members_[member]) : std::string_view();
}

bool CanBus::Queue(BusMemberId sender, const CanFrame& frame) {
    if (errorModel_ && QueueRefusedByErrorModel(sender)) [[unlikely]] {
        return false;
    }
    // An id that is not a member counts as outside, which also keeps it from indexing
    // queuedByMember_ in the limit check. An outside member is counted in both its own and the
    // shared total, but only the shared one limits it. A node with 64 frames waiting has its 65th
    // refused.
    const bool member = sender < queuedByMember_.size();
    const bool outside = !member || outsideMember_[sender];
    if (outside ? queuedExternal_ >= kMaxQueuedExternal
                : queuedByMember_[sender] >= kMaxQueuedPerMember) {
        stats_.refused++;
        return false;
    }
    if (member) {
        queuedByMember_[sender]++;
    }
    if (outside) {
        queuedExternal_++;
    }
    // The sequence number settles equal keys in queueing order: keys 5, 3, 3 queued as 0, 1, 2
    // leave the heap as 1, 2, 0.
    pending_.push_back(Pending{ArbitrationKey(frame), nextSequence_++, sender, frame});
    std::push_heap(pending_.begin(), pending_.end(), LowerPriority{});
    // In the other states an event is already scheduled, and the frame simply waits in pending_
    // for an arbitration.
    if (state_ == State::Idle) {
        StartArbitration();
    }
    return true;
}

std::size_t CanBus::QueuedBy(BusMemberId sender) const {
    return sender < queuedByMember_.size() ? queuedByMember_[sender] : queuedExternal_;
}

void CanBus::StartArbitration() {
    // Arbitration runs as an event of its own at the current time, so that every frame
    // queued at this instant by events already due takes part.
    state_ = State::Arbitrating;
    scheduler_.ScheduleAt(source_, scheduler_.Now());
}

// A null sink is replaced by the idle one, so that the delivery loop can call every sink without a
// check.
TeskCanReceiver* CanBus::AddReceiver(BusMemberId member, TeskOnCanMessage* sink) {
    receiverHandles_.push_back(std::make_unique<TeskCanReceiver>(TeskCanReceiver{this}));
    TeskCanReceiver* handle = receiverHandles_.back().get();
    (delivering_ ? addedDuringDelivery_ : receivers_)
        .push_back(Delivery{sink != nullptr ? sink : IdleCanSink(), member, handle});
    return handle;
}

bool CanBus::RemoveReceiver(TeskCanReceiver* receiver) {
    auto owned = std::find_if(receiverHandles_.begin(), receiverHandles_.end(),
                              [receiver](const auto& h) { return h.get() == receiver; });
    // The handle is only compared by address until it is found among this bus's own, so a foreign
    // one is rejected without being read.
    if (receiver == nullptr || owned == receiverHandles_.end()) {
        return false;
    }
    auto isReceiver = [receiver](const Delivery& d) { return d.handle == receiver; };
    auto entry = std::find_if(receivers_.begin(), receivers_.end(), isReceiver);
    if (entry == receivers_.end()) {
        // Added during the running delivery: not part of its loop.
        std::erase_if(addedDuringDelivery_, isReceiver);
    } else if (delivering_) {
        // Keep the indices of the running delivery loop valid; compact afterwards.
        entry->sink = IdleCanSink();
        // The null handle marks the entry for CompactAfterDelivery; until then the idle sink takes
        // any call the loop still makes.
        entry->handle = nullptr;
        removedDuringDelivery_++;
    } else {
        receivers_.erase(entry);
    }
    receiverHandles_.erase(owned);
    return true;
}

void CanBus::AddListener(CanFrameListener* listener) {
    if (listener != nullptr) {
        listeners_.push_back(listener);
    }
}

bool CanBus::RemoveListener(CanFrameListener* listener) {
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    // Null has to be refused explicitly: during a delivery the search could match a slot that an
    // earlier removal has cleared.
    if (listener == nullptr || it == listeners_.end()) {
        return false;
    }
    if (delivering_) {
        *it = nullptr;
        listenerRemovedDuringDelivery_ = true;
    } else {
        listeners_.erase(it);
    }
    return true;
}

// busy grows only when a frame ends, so a frame still on the wire is not included. With 250 us
// busy in 1 ms the load is 0.25.
double CanBus::Load(SimTime now) const {
    const std::int64_t elapsed = (now - stats_.since).ToNs();
    if (elapsed <= 0) {
        return 0.0;
    }
    return static_cast<double>(stats_.busy.ToNs()) / static_cast<double>(elapsed);
}

void CanBus::ResetStats(SimTime now) {
    stats_ = CanBusStats{};
    stats_.since = now;
}

SimTime CanBus::FrameDuration(const CanFrameBits& bits) const {
    // Adding half the divisor rounds to the nearest nanosecond: 200 bits at 300'000 bit/s give
    // 666'667 ns, not 666'666. The product needs 64 bits, as 5 bits already exceed the 32-bit
    // range.
    const std::uint64_t ns =
        (static_cast<std::uint64_t>(bits.total) * 1'000'000'000u + bitRate_ / 2) / bitRate_;
    return SimTime::Ns(static_cast<std::int64_t>(ns));
}

void CanBus::OnEvent(SimTime now) {
    // The error model has paths of its own, so that the ideal bus's stay as they were.
    if (errorModel_) [[unlikely]] {
        if (state_ == State::Transmitting) {
            FinishFrameWithErrorModel(now);
        } else {
            ArbitrateWithErrorModel(now);
        }
        return;
    }
    if (state_ == State::Transmitting) {
        FinishFrame(now);
    } else {
        Arbitrate(now);
    }
}

void CanBus::Arbitrate(SimTime now) {
    if (pending_.empty()) {
        state_ = State::Idle;
        return;
    }
    std::pop_heap(pending_.begin(), pending_.end(), LowerPriority{});
    inFlight_ = pending_.back();
    pending_.pop_back();
    const BusMemberId sender = inFlight_.sender;
    // Mirrors the counting in Queue. The place is freed as the frame leaves the queue, so a sender
    // can have its maximum waiting and one more on the wire.
    if (sender < queuedByMember_.size()) {
        queuedByMember_[sender]--;
        if (outsideMember_[sender]) {
            queuedExternal_--;
        }
    } else {
        queuedExternal_--;
    }
    inFlightBits_ = bitsCache_.Get(inFlight_.frame);
    inFlightStart_ = now;
    state_ = State::Transmitting;
    // The end is fixed here, so a later SetBitRate does not change the frame in flight.
    scheduler_.ScheduleAt(source_, now + FrameDuration(inFlightBits_));
}

void CanBus::FinishFrame(SimTime now) {
    const CanFrame& frame = inFlight_.frame;
    stats_.frames++;
    (frame.extended ? stats_.extendedFrames : stats_.standardFrames)++;
    stats_.bits += inFlightBits_.total;
    stats_.stuffBits += inFlightBits_.stuffBits;
    stats_.busy += now - inFlightStart_;

    // Idle while delivering: frames that receivers queue now start a new arbitration.
    state_ = State::Idle;
    delivering_ = true;

    if (!listeners_.empty()) {
        const CanFrameEvent event{inFlightStart_,
                                  now,
                                  name_,
                                  frame,
                                  inFlightBits_,
                                  inFlight_.sender,
                                  MemberName(inFlight_.sender)};
        // The count is taken beforehand and the list is walked by index, because a listener may
        // add another: that can move the array, and the new listener does not get this frame.
        const std::size_t listenerCount = listeners_.size();
        for (std::size_t i = 0; i < listenerCount; ++i) {
            if (listeners_[i] != nullptr) {
                listeners_[i]->OnFrame(event);
            }
        }
    }

    // The frame on the wire stays as it is until the next arbitration, so its fields are
    // read once. Receivers added during this loop get the next frame, not this one, and
    // wait apart: the array does not move while it is walked.
    const std::int64_t timeNs = now.ToNs();
    const std::uint32_t hostId = frame.HostId();
    const BusMemberId sender = inFlight_.sender;
    const std::uint8_t dlc = frame.dlc;
    const std::uint8_t* const data = frame.data.data();
    const Delivery* const end = receivers_.data() + receivers_.size();
    for (const Delivery* d = receivers_.data(); d != end; ++d) {
        const std::uint8_t direction = d->member == sender ? 1 : 0;
        d->sink->OnCanMessage(timeNs, 0, direction, hostId, 0, dlc, data);
    }

    delivering_ = false;
    CompactAfterDelivery();
    // Picks up frames queued during the transmission, which started nothing. If a receiver queued
    // one during delivery, the state is already Arbitrating and a second start is not needed.
    if (state_ == State::Idle && !pending_.empty()) {
        StartArbitration();
    }
}

// Removed entries go first and added ones are appended, which keeps the receivers in order of
// creation.
void CanBus::CompactAfterDelivery() {
    if (removedDuringDelivery_ > 0) {
        std::erase_if(receivers_, [](const Delivery& d) { return d.handle == nullptr; });
        removedDuringDelivery_ = 0;
    }
    if (!addedDuringDelivery_.empty()) {
        receivers_.insert(receivers_.end(), addedDuringDelivery_.begin(),
                          addedDuringDelivery_.end());
        addedDuringDelivery_.clear();
    }
    if (listenerRemovedDuringDelivery_) {
        std::erase(listeners_, nullptr);
        listenerRemovedDuringDelivery_ = false;
    }
}

void CanBus::Reset() {
    // Cancels the coming arbitration or end of frame, so a frame on the wire is never delivered.
    scheduler_.Cancel(source_);
    pending_.clear();
    std::fill(queuedByMember_.begin(), queuedByMember_.end(), 0);
    queuedExternal_ = 0;
    state_ = State::Idle;
    stats_ = CanBusStats{};
    if (errorModel_) {
        for (MemberErrors& m : errors_->members) {
            // Only the three settings copied below survive; the rest of the entry, controller
            // included, returns to its defaults. The fault source and the error listeners stay.
            MemberErrors fresh;
            fresh.acknowledges = m.acknowledges;
            fresh.recovery = m.recovery;
            fresh.recoveryDelay = m.recoveryDelay;
            m = fresh;
        }
        errors_->flight = FlightError{};
        errors_->recessiveSince = SimTime::Zero();
        errors_->stats = CanErrorStats{};
        scheduler_.Cancel(*errors_->recoverySource);
    }
}

}  // namespace kavrel::sim
