// CanBus with its error model on: error frames, retransmission, ACK errors, the members'
// error counters and states, bus-off and its recovery. None of this runs on a bus whose
// error model is off, so an ideal bus pays one untaken branch per frame for it.
#include <algorithm>

#include "sim/simhost/can_bus.h"

namespace kavrel::sim {

namespace {
constexpr std::uint32_t kErrorFlagBits = 6;
constexpr std::uint32_t kErrorDelimiterBits = 8;
constexpr std::uint32_t kIntermissionBits = 3;
constexpr std::uint32_t kSuspendTransmissionBits = 8;
// CRC delimiter, ACK slot, ACK delimiter: the bits between the CRC sequence and EOF.
constexpr std::uint32_t kCrcDelimiterBits = 1;
constexpr std::uint32_t kAckSlotBits = 1;
constexpr std::uint32_t kAckDelimiterBits = 1;
}  // namespace

// Gives the default offset, in bits from the start of frame, at which the error flag begins. Bit
// and stuff errors fall back to the end of the CRC sequence. With 98 stuffed bits and 4 stuff bits
// crcEnd is 102: a form error flags at 103, an ACK error at 104, which is the ACK delimiter, and a
// CRC error at 105, the first EOF bit.
std::uint32_t ErrorFlagBit(CanErrorKind kind, const CanFrameBits& bits) {
    const std::uint32_t crcEnd = bits.stuffed + bits.stuffBits;
    switch (kind) {
        case CanErrorKind::Crc:
            return crcEnd + kCrcDelimiterBits + kAckSlotBits + kAckDelimiterBits;
        case CanErrorKind::Ack:
            return crcEnd + kCrcDelimiterBits + kAckSlotBits;
        case CanErrorKind::Form:
            return crcEnd + kCrcDelimiterBits;
        case CanErrorKind::Bit:
        case CanErrorKind::Stuff:
            break;
    }
    return crcEnd;
}

// Creates the storage without switching the model on, so a listener can be registered on a bus
// that is still ideal. A non-null errors_ therefore doesn't mean the model runs: until
// EnableErrorModel the members vector is empty, which is why lookups check its size as well.
CanBus::ErrorModel& CanBus::ErrorModelStorage() {
    if (!errors_) {
        errors_ = std::make_unique<ErrorModel>(*this);
    }
    return *errors_;
}

// Safe to repeat: the setters below call it first, and a second call keeps counters and settings
// as they are. Outside members start as non-acknowledging. The recovery clock gets a scheduler
// source of its own, because source_ is already taken by frame ends and suspend waits.
void CanBus::EnableErrorModel() {
    if (errorModel_) {
        return;
    }
    errorModel_ = true;
    ErrorModelStorage();
    errors_->members.resize(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) {
        errors_->members[i].acknowledges = !outsideMember_[i];
    }
    errors_->recoverySource = scheduler_.AddSource(&errors_->recoveryClock);
}

void CanBus::SetFaultSource(CanFaultSource* source) {
    EnableErrorModel();
    errors_->faultSource = source;
}

void CanBus::AddErrorListener(CanErrorListener* listener) {
    if (listener != nullptr) {
        ErrorModelStorage().listeners.push_back(listener);
    }
}

bool CanBus::RemoveErrorListener(CanErrorListener* listener) {
    if (!errors_) {
        return false;
    }
    return std::erase(errors_->listeners, listener) > 0;
}

// With the model off, or for a member that has no error state, callers get a shared default
// controller, so they need no null check.
const CanController& CanBus::Controller(BusMemberId member) const {
    static const CanController kIdeal;
    return errors_ && member < errors_->members.size() ? errors_->members[member].controller
                                                       : kIdeal;
}

void CanBus::SetAcknowledges(BusMemberId member, bool acknowledges) {
    EnableErrorModel();
    if (MemberErrors* m = ErrorsOf(member)) {
        m->acknowledges = acknowledges;
    }
}

// The policy and delay are read at the moment a member enters bus-off. Changing them for a member
// already in bus-off takes effect the next time, not for the recovery under way.
void CanBus::SetRecovery(BusMemberId member, CanRecovery recovery, SimTime delay) {
    EnableErrorModel();
    if (MemberErrors* m = ErrorsOf(member)) {
        m->recovery = recovery;
        m->recoveryDelay = delay;
    }
}

void CanBus::ForceBusOff(BusMemberId member) {
    EnableErrorModel();
    MemberErrors* m = ErrorsOf(member);
    if (m == nullptr || m->controller.BusOff()) {
        return;
    }
    // The old state has to be read before the change, since Track compares the two. Track drops
    // the member's queue and applies its recovery policy, but doesn't arm the recovery clock, so
    // that follows here.
    const CanErrorState before = m->controller.State();
    m->controller.ForceBusOff();
    Track(member, before, scheduler_.Now());
    ScheduleRecoveryClock(scheduler_.Now());
}

// Starts the count for a bus-off member that is waiting for a request. It refuses while a count is
// running or a delayed start is pending. True means that counting has begun; the member stays in
// bus-off until enough recessive sequences have passed.
bool CanBus::RequestRecovery(BusMemberId member) {
    MemberErrors* m = ErrorsOf(member);
    if (m == nullptr || !m->controller.BusOff() || m->recovering || m->recoveryStartPending) {
        return false;
    }
    m->recoveryStartPending = false;
    StartRecovery(member, scheduler_.Now());
    ScheduleRecoveryClock(scheduler_.Now());
    return true;
}

// Has a side effect: a refusal is counted as a dropped frame, so ask once per frame.
bool CanBus::QueueRefusedByErrorModel(BusMemberId sender) {
    const MemberErrors* m = ErrorsOf(sender);
    if (m != nullptr && m->controller.BusOff()) {
        errors_->stats.droppedBusOff++;
        return true;
    }
    return false;
}

// An error-passive member still takes part; bus-off or a missing connection rules it out. Needs
// errors_ to exist.
bool CanBus::Participates(BusMemberId member) const {
    return member < errors_->members.size() && !errors_->members[member].controller.BusOff() &&
           errors_->members[member].connected;
}

void CanBus::SetConnected(BusMemberId member, bool connected) {
    EnableErrorModel();
    MemberErrors* m = ErrorsOf(member);
    if (m == nullptr || m->connected == connected) {
        return;
    }
    m->connected = connected;
    // Frames of a disconnected sender stay queued with no event scheduled for them, so
    // reconnecting has to start arbitration itself. On a busy bus the end of the current frame
    // does that.
    if (connected && !pending_.empty() && state_ == State::Idle) {
        StartArbitration();
    }
}

bool CanBus::Connected(BusMemberId member) const {
    return !errors_ || member >= errors_->members.size() || errors_->members[member].connected;
}

// The sender can't acknowledge its own frame, so it is left out. Error-passive receivers do count.
bool CanBus::SomeoneAcknowledges(BusMemberId sender) const {
    for (BusMemberId m = 0; m < errors_->members.size(); ++m) {
        if (m != sender && errors_->members[m].acknowledges && Participates(m)) {
            return true;
        }
    }
    return false;
}

// The list belongs to the frame in flight: arbitration clears it before the fault source fills it
// for the next frame.
bool CanBus::Missed(BusMemberId member) const {
    const std::vector<BusMemberId>& missed = errors_->decided.missedBy;
    return !missed.empty() && std::find(missed.begin(), missed.end(), member) != missed.end();
}

bool CanBus::OtherErrorActive(BusMemberId except, BusMemberId sender) const {
    // A station that does not take part as a receiver (an outside member) neither
    // acknowledges nor answers an error flag unless it is the sender.
    for (BusMemberId m = 0; m < errors_->members.size(); ++m) {
        // Error-active is required because a passive flag is recessive and would not lengthen the
        // flag on the bus.
        if (m != except && (m == sender || errors_->members[m].acknowledges) &&
            errors_->members[m].connected && errors_->members[m].controller.ErrorActive()) {
            return true;
        }
    }
    return false;
}

// Rounds to the nearest nanosecond, so add up the bits first and convert once. At 300 kbit/s one
// bit gives 3333 ns but two give 6667, not 6666. The 64-bit product is needed because 5 bits times
// 1e9 already exceeds 32 bits.
SimTime CanBus::Bits(std::uint32_t count) const {
    const std::uint64_t ns =
        (static_cast<std::uint64_t>(count) * 1'000'000'000u + bitRate_ / 2) / bitRate_;
    return SimTime::Ns(static_cast<std::int64_t>(ns));
}

// Takes frames off the heap in priority order until one may be sent, setting aside those that must
// wait. It then decides the whole fate of the chosen frame at its start and schedules a single
// event for the end of the frame or of its error frame.
void CanBus::ArbitrateWithErrorModel(SimTime now) {
    // The winner is the best frame whose sender may transmit now: an error-passive sender
    // that has just transmitted waits out its suspend time, and the others may go first.
    std::vector<Pending> waiting;
    SimTime earliestResume = SimTime::Max();
    bool found = false;
    while (!pending_.empty()) {
        std::pop_heap(pending_.begin(), pending_.end(), LowerPriority{});
        Pending candidate = pending_.back();
        pending_.pop_back();
        const MemberErrors* m = ErrorsOf(candidate.sender);
        if (m != nullptr && !m->connected) {
            waiting.push_back(candidate);  // held until connected
            continue;
        }
        // The comparison is strict so that the wake-up scheduled for exactly suspendUntil finds
        // the sender free to transmit.
        if (m != nullptr && m->suspendUntil > now) {
            earliestResume = std::min(earliestResume, m->suspendUntil);
            waiting.push_back(candidate);
            continue;
        }
        inFlight_ = candidate;
        found = true;
        break;
    }
    // Waiting frames go back before the early return below, or they would be lost.
    for (const Pending& p : waiting) {
        pending_.push_back(p);
        std::push_heap(pending_.begin(), pending_.end(), LowerPriority{});
    }
    // If a suspended sender is waiting, the bus wakes when the first suspend time ends. If the
    // frames held are all from disconnected senders there is nothing to wait for, and SetConnected
    // restarts arbitration.
    if (!found) {
        state_ = State::Idle;
        if (earliestResume != SimTime::Max()) {
            scheduler_.ScheduleAt(source_, earliestResume);
        }
        return;
    }

    const BusMemberId sender = inFlight_.sender;
    // The frame leaves the queue, so its counts go down. An outside member's frame is counted
    // twice, by member and as external; a sender without a member slot is counted as external
    // alone. FinishErrorFrame reverses this when it queues the frame again.
    if (sender < queuedByMember_.size()) {
        queuedByMember_[sender]--;
        if (outsideMember_[sender]) {
            queuedExternal_--;
        }
    } else {
        queuedExternal_--;
    }
    // Must come before the acknowledge check: a member whose recovery completes at this start of
    // frame can already acknowledge the frame.
    CreditRecessiveRun(now);
    inFlightBits_ = bitsCache_.Get(inFlight_.frame);
    inFlightStart_ = now;
    state_ = State::Transmitting;

    // Results of the previous frame are cleared first, so a fault source that leaves decided
    // untouched means no fault.
    errors_->flight = FlightError{};
    CanFrameFaults& decided = errors_->decided;
    decided.error.reset();
    decided.missedBy.clear();
    if (errors_->faultSource != nullptr) {
        errors_->faultSource->OnFrameStart(now, inFlight_.frame, sender, decided);
        // Only a station taking part can detect an error: the sender, or a receiver
        // that is connected and not bus-off.
        if (decided.error && decided.error->detector != sender &&
            (!Participates(decided.error->detector) ||
             !errors_->members[decided.error->detector].acknowledges)) {
            decided.error.reset();
        }
    }
    std::optional<CanFrameError> error = decided.error;
    // An injected error takes precedence. Without one, a frame that nobody can acknowledge becomes
    // an ACK error detected by its sender.
    if (!error && !SomeoneAcknowledges(sender)) {
        error = CanFrameError{CanErrorKind::Ack, sender, 0};
    }
    if (error) {
        const bool transmitterError = error->detector == sender;
        // Reached with an injected ACK error, since the one made above implies that nobody
        // acknowledges. The frame runs to its normal end first, so this branch leaves active unset
        // and falls through to the ordinary frame end.
        if (transmitterError && error->kind == CanErrorKind::Ack &&
            errors_->members[sender].controller.State() == CanErrorState::ErrorPassive &&
            SomeoneAcknowledges(sender)) {
            // The passive flag starts at the ACK delimiter and is not seen: the frame ends
            // as an error-free one for the receivers, the error frame ends after it.
            errors_->flight.passiveAckError = true;
            errors_->flight.error = *error;
            errors_->flight.error.flagBit = ErrorFlagBit(CanErrorKind::Ack, inFlightBits_);
            errors_->flight.flagBits = kErrorFlagBits;
            errors_->flight.flagAt = now + Bits(errors_->flight.error.flagBit);
        } else if (!transmitterError &&
                   !errors_->members[error->detector].controller.ErrorActive()) {
            // A passive error flag is recessive: the frame goes on and only the detector
            // misses it.
            errors_->flight.passiveMiss = true;
            errors_->flight.error = *error;
        } else {
            errors_->flight.active = true;
            errors_->flight.error = *error;
            // The flag may start no later than the last EOF bit. With a total of 115 bits, 3 of
            // them intermission, that is bit 111.
            const std::uint32_t lastFlagBit = inFlightBits_.total - kIntermissionBits - 1;
            errors_->flight.error.flagBit = std::min(
                error->flagBit != 0 ? error->flagBit : ErrorFlagBit(error->kind, inFlightBits_),
                lastFlagBit);
            // Another error-active station answers the flag with its own, which ends up
            // to 6 bits later (the worst case of the superposition).
            errors_->flight.flagBits =
                kErrorFlagBits + (OtherErrorActive(error->detector, sender) ? kErrorFlagBits : 0);
            errors_->flight.flagAt = now + Bits(errors_->flight.error.flagBit);
            // The frame is cut short at the flag. For a lone sender's ACK error at bit 104 the bus
            // is free after 104 + 6 + 8 + 3 = 121 bits; an answering flag makes it 127.
            scheduler_.ScheduleAt(
                source_, now + Bits(errors_->flight.error.flagBit + errors_->flight.flagBits +
                                    kErrorDelimiterBits + kIntermissionBits));
            return;
        }
    }
    scheduler_.ScheduleAt(source_, now + FrameDuration(inFlightBits_));
}

// Handles the end-of-transmission event. A passive ACK error comes through here twice: first to
// deliver the frame, then, with active set, to finish its error frame.
void CanBus::FinishFrameWithErrorModel(SimTime now) {
    if (errors_->flight.active) {
        FinishErrorFrame(now);
        return;
    }
    const CanFrame& frame = inFlight_.frame;
    const BusMemberId sender = inFlight_.sender;
    // The receivers take a frame whose transmitter saw no ACK while error passive; the
    // transmitter is neither confirmed nor counted a success, and the bus stays busy
    // until its error frame ends (FinishErrorFrame).
    const bool unconfirmed = errors_->flight.passiveAckError;
    stats_.frames++;
    (frame.extended ? stats_.extendedFrames : stats_.standardFrames)++;
    stats_.bits += inFlightBits_.total;
    stats_.stuffBits += inFlightBits_.stuffBits;
    stats_.busy += now - inFlightStart_;
    if (!unconfirmed) {
        state_ = State::Idle;
        // The bus has been recessive since the ACK delimiter: 1 + 7 EOF + 3 intermission = 11
        // bits, the length of one recovery sequence. Back-to-back traffic thus still lets a
        // bus-off member count.
        errors_->recessiveSince = now - Bits(kAckDelimiterBits + 7 + kIntermissionBits);
    }
    delivering_ = true;

    if (!listeners_.empty()) {
        const CanFrameEvent event{inFlightStart_,    now, name_, frame, inFlightBits_, sender,
                                  MemberName(sender)};
        // The count is fixed before the loop, so a listener added by a callback first hears the
        // next frame. Null entries are skipped.
        const std::size_t listenerCount = listeners_.size();
        for (std::size_t i = 0; i < listenerCount; ++i) {
            if (listeners_[i] != nullptr) {
                listeners_[i]->OnFrame(event);
            }
        }
    }

    const bool passiveMiss = errors_->flight.passiveMiss;
    const BusMemberId missedBy = errors_->flight.error.detector;
    // Counters move after the frame listeners have run and before the sinks get the message. A
    // member named in missedBy still counts a good reception here; just its delivery is withheld
    // below.
    for (BusMemberId m = 0; m < errors_->members.size(); ++m) {
        CanController& c = errors_->members[m].controller;
        if (!Participates(m)) {
            continue;
        }
        const CanErrorState before = c.State();
        if (m == sender) {
            if (!unconfirmed) {
                c.TransmitSucceeded();
            }
        } else if (!errors_->members[m].acknowledges) {
            continue;
        } else if (passiveMiss && m == missedBy) {
            // The detector's passive flag went unanswered, so its counter rises by 1 and not by 9.
            c.ReceiverError(false);
        } else {
            c.ReceiveSucceeded();
        }
        Track(m, before, now);
    }
    // Judged after the success was counted: a sender whose transmit counter just fell from 128 to
    // 127 is error active again and needs no pause.
    if (MemberErrors* s = ErrorsOf(sender);
        !unconfirmed && s != nullptr && !s->controller.ErrorActive()) {
        s->suspendUntil = now + Bits(kSuspendTransmissionBits);
    }

    const std::int64_t timeNs = now.ToNs();
    const std::uint32_t hostId = frame.HostId();
    const std::size_t count = receivers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Delivery& d = receivers_[i];
        if (d.sink == nullptr) {
            continue;
        }
        // Members bus-off or disconnected, an error-passive detector and the receivers a
        // fault makes miss the frame see nothing of it.
        if (d.member < errors_->members.size() &&
            (!Participates(d.member) || (passiveMiss && d.member == missedBy) || Missed(d.member) ||
             (unconfirmed && d.member == sender))) {
            continue;
        }
        // Direction 1 is the sender's own copy, its sign that the frame went out. That is why the
        // sender is skipped above when the frame is unconfirmed.
        const std::uint8_t direction = d.member == sender ? 1 : 0;
        d.sink->OnCanMessage(timeNs, 0, direction, hostId, 0, frame.dlc, frame.data.data());
    }

    delivering_ = false;
    CompactAfterDelivery();
    if (unconfirmed) {
        // Sends the next event to FinishErrorFrame. The time is counted from the start of frame:
        // with the flag at bit 104 it ends at bit 121, 6 bits after a 115-bit frame. state_ stays
        // Transmitting meanwhile, which keeps other frames off the bus.
        errors_->flight.active = true;
        scheduler_.ScheduleAt(source_,
                              inFlightStart_ + Bits(errors_->flight.error.flagBit + kErrorFlagBits +
                                                    kErrorDelimiterBits + kIntermissionBits));
        return;
    }
    if (state_ == State::Idle && !pending_.empty()) {
        StartArbitration();
    }
    // Comes last because the result depends on whether a new frame has just started.
    ScheduleRecoveryClock(now);
}

// Ends an error frame in a fixed order: statistics, counters, listeners, state changes, then
// retransmission. Bus-off must be settled before the last step, which decides between queueing the
// frame again and dropping it.
void CanBus::FinishErrorFrame(SimTime now) {
    const CanFrameError error = errors_->flight.error;
    const BusMemberId sender = inFlight_.sender;
    const bool transmitterError = error.detector == sender;
    const bool answered = errors_->flight.flagBits > kErrorFlagBits;
    // After a passive ACK error the frame's own bits and time are counted already, and
    // the bus has been recessive since the flag began.
    const bool received = errors_->flight.passiveAckError;
    const std::uint32_t errorFrameBits =
        error.flagBit + errors_->flight.flagBits + kErrorDelimiterBits + kIntermissionBits;
    errors_->stats.errorFrames++;
    if (received) {
        // Adds just the part beyond the frame already counted, such as 121 - 115 = 6 bits.
        stats_.bits += errorFrameBits - inFlightBits_.total;
        stats_.busy += now - (inFlightStart_ + FrameDuration(inFlightBits_));
        errors_->recessiveSince = errors_->flight.flagAt;
    } else {
        stats_.bits += errorFrameBits;
        stats_.busy += now - inFlightStart_;
        // Delimiter and intermission give 8 + 3 = 11 recessive bits, again one recovery sequence.
        errors_->recessiveSince = now - Bits(kErrorDelimiterBits + kIntermissionBits);
    }
    state_ = State::Idle;

    // Counters first, so that the error frame's listeners see them; then the state
    // changes they caused, member by member.
    std::vector<CanErrorState>& before = errors_->before;
    // The states are saved for all members because Track runs in a later loop, after the counters
    // have changed.
    before.resize(errors_->members.size());
    for (BusMemberId m = 0; m < errors_->members.size(); ++m) {
        CanController& c = errors_->members[m].controller;
        before[m] = c.State();
        if (!Participates(m)) {
            continue;
        }
        if (m == sender) {
            // The sender sends an error flag whoever detected the error first (a bit
            // error on a receiver's flag). With an ACK error while passive and no
            // dominant bit during its flag, its counter stays.
            c.TransmitterError(transmitterError && error.kind == CanErrorKind::Ack && !answered);
        } else if (errors_->members[m].acknowledges && !received) {
            // A detector that saw another station's flag after its own gets 9, the other receivers
            // 1. After a passive ACK error they already counted a good reception, so they are left
            // alone.
            c.ReceiverError(m == error.detector && answered);
        }
    }

    if (!errors_->listeners.empty()) {
        const CanErrorFrameEvent event{inFlightStart_,
                                       errors_->flight.flagAt,
                                       now,
                                       name_,
                                       inFlight_.frame,
                                       sender,
                                       MemberName(sender),
                                       error.kind,
                                       error.detector,
                                       transmitterError,
                                       errors_->flight.flagBits};
        for (CanErrorListener* listener : errors_->listeners) {
            listener->OnErrorFrame(event);
        }
    }

    for (BusMemberId m = 0; m < errors_->members.size(); ++m) {
        Track(m, before[m], now);
    }

    MemberErrors* s = ErrorsOf(sender);
    // A sender without error state can't go bus-off, so its frame is always queued again. Track
    // has emptied a bus-off sender's queue, but the frame in flight was not in it and is counted
    // as dropped separately.
    if (s == nullptr || !s->controller.BusOff()) {
        // Automatic retransmission: the frame waits for the next arbitration again, with
        // its place in the queueing order.
        pending_.push_back(inFlight_);
        std::push_heap(pending_.begin(), pending_.end(), LowerPriority{});
        if (sender < queuedByMember_.size()) {
            queuedByMember_[sender]++;
            if (outsideMember_[sender]) {
                queuedExternal_++;
            }
        } else {
            queuedExternal_++;
        }
        if (s != nullptr && !s->controller.ErrorActive()) {
            s->suspendUntil = now + Bits(kSuspendTransmissionBits);
        }
    } else {
        errors_->stats.droppedBusOff++;
    }
    errors_->flight = FlightError{};
    if (!pending_.empty()) {
        StartArbitration();
    }
    ScheduleRecoveryClock(now);
}

// Reports a change of state, given the state before the counters moved. Listeners hear of bus-off
// before the member's queue is dropped. The caller has to arm the recovery clock afterwards.
void CanBus::Track(BusMemberId member, CanErrorState before, SimTime now) {
    MemberErrors& m = errors_->members[member];
    const CanErrorState after = m.controller.State();
    if (after == before) {
        return;
    }
    if (!errors_->listeners.empty()) {
        const CanControllerEvent event{now,
                                       name_,
                                       member,
                                       MemberName(member),
                                       before,
                                       after,
                                       m.controller.TransmitErrors(),
                                       m.controller.ReceiveErrors()};
        for (CanErrorListener* listener : errors_->listeners) {
            listener->OnControllerState(event);
        }
    }
    if (after == CanErrorState::BusOff) {
        EnterBusOff(member, now);
    }
}

// Emptying the queue keeps old frames from going out after recovery. With OnRequest nothing more
// happens until RequestRecovery.
void CanBus::EnterBusOff(BusMemberId member, SimTime now) {
    DropPendingOf(member);
    MemberErrors& m = errors_->members[member];
    m.suspendUntil = SimTime::Zero();
    switch (m.recovery) {
        case CanRecovery::Automatic:
            StartRecovery(member, now);
            break;
        case CanRecovery::AfterDelay:
            m.recoveryStartPending = true;
            m.recoveryStartAt = now.SaturatingAdd(m.recoveryDelay);
            break;
        case CanRecovery::OnRequest:
            break;
    }
}

void CanBus::DropPendingOf(BusMemberId member) {
    const auto removed =
        std::erase_if(pending_, [member](const Pending& p) { return p.sender == member; });
    if (removed == 0) {
        return;
    }
    // Erasing from the middle breaks the heap order that arbitration relies on, so the heap is
    // rebuilt.
    std::make_heap(pending_.begin(), pending_.end(), LowerPriority{});
    errors_->stats.droppedBusOff += removed;
    queuedByMember_[member] -= removed;
    if (outsideMember_[member]) {
        queuedExternal_ -= removed;
    }
}

void CanBus::StartRecovery(BusMemberId member, SimTime now) {
    MemberErrors& m = errors_->members[member];
    m.recovering = true;
    m.recoveryLeft = kBusOffRecoveryOccurrences;
    // Recessive bits from before this moment don't count, even if the bus was already idle.
    m.countFrom = now;
}

namespace {
// Whole bits in a stretch of time at bitRate.
std::uint64_t WholeBits(SimTime span, std::uint32_t bitRate) {
    // Rounds down, so an unfinished bit doesn't count; an empty or negative span gives 0.
    return span.ToNs() <= 0 ? 0
                            : static_cast<std::uint64_t>(span.ToNs()) * bitRate / 1'000'000'000u;
}
// The shortest time that holds count whole bits at bitRate.
SimTime TimeOfBits(std::uint64_t count, std::uint32_t bitRate) {
    // Rounds up to match WholeBits rounding down. At 300 kbit/s 11 bits take 36667 ns, which
    // WholeBits reads as 11; 36666 would read as 10, and the recovery clock would find the count
    // one short and be armed for the same instant again.
    return SimTime::Ns(static_cast<std::int64_t>((count * 1'000'000'000u + bitRate - 1) / bitRate));
}
}  // namespace

void CanBus::CreditRecessiveRun(SimTime sof) {
    // A start of frame ends the run of recessive bits: each recovering member counts the
    // whole sequences of 11 that the run gave it.
    for (BusMemberId id = 0; id < errors_->members.size(); ++id) {
        MemberErrors& m = errors_->members[id];
        if (!m.recovering) {
            continue;
        }
        const SimTime from = std::max(errors_->recessiveSince, m.countFrom);
        // Left-over bits are lost, as a sequence must be unbroken: a run of 25 bits gives 2
        // sequences, and the other 3 bits don't carry over to the next run.
        const std::uint64_t sequences = WholeBits(sof - from, bitRate_) / kRecoveryRecessiveBits;
        // Capped at what is left, so the unsigned counter can't wrap after a long idle time.
        m.recoveryLeft -=
            static_cast<std::uint32_t>(std::min<std::uint64_t>(sequences, m.recoveryLeft));
        m.countFrom = sof;
        if (m.recoveryLeft == 0) {
            m.recovering = false;
            m.controller.Recover();
            Track(id, CanErrorState::BusOff, sof);
        }
    }
}

// One clock serves all members, set to the earliest delayed start or completed count. Call it
// after anything that changes recovery state or ends a frame.
void CanBus::ScheduleRecoveryClock(SimTime now) {
    SimTime next = SimTime::Max();
    for (const MemberErrors& m : errors_->members) {
        if (m.recoveryStartPending) {
            next = std::min(next, std::max(m.recoveryStartAt, now));
        }
        // While a frame is on the bus no completion can be predicted; the run is measured afresh
        // when the frame ends.
        if (m.recovering && state_ != State::Transmitting) {
            const SimTime from = std::max(errors_->recessiveSince, m.countFrom);
            // With 128 sequences left, 128 * 11 = 1408 bits, or 2.816 ms at 500 kbit/s, if the bus
            // stays idle.
            next = std::min(next, from + TimeOfBits(static_cast<std::uint64_t>(m.recoveryLeft) *
                                                        kRecoveryRecessiveBits,
                                                    bitRate_));
        }
    }
    if (next == SimTime::Max()) {
        scheduler_.Cancel(*errors_->recoverySource);
    } else {
        scheduler_.ScheduleAt(*errors_->recoverySource, next);
    }
}

// Begins delayed starts that are due and releases members whose count is complete. An unfinished
// member keeps recoveryLeft as it is: the run is still open, and CreditRecessiveRun subtracts it
// once a frame starts.
void CanBus::OnRecoveryEvent(SimTime now) {
    for (BusMemberId id = 0; id < errors_->members.size(); ++id) {
        MemberErrors& m = errors_->members[id];
        if (m.recoveryStartPending && m.recoveryStartAt <= now) {
            m.recoveryStartPending = false;
            StartRecovery(id, now);
        }
        if (!m.recovering || state_ == State::Transmitting) {
            continue;
        }
        const SimTime from = std::max(errors_->recessiveSince, m.countFrom);
        if (WholeBits(now - from, bitRate_) / kRecoveryRecessiveBits >= m.recoveryLeft) {
            m.recovering = false;
            m.controller.Recover();
            Track(id, CanErrorState::BusOff, now);
        }
    }
    ScheduleRecoveryClock(now);
}

}  // namespace kavrel::sim
