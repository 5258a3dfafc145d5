/*
 * Keeps one CAN station's transmit and receive error counters and derives its error state from
 * them. Errors and successes change one counter, then Update picks the state from both. Bus-off
 * holds: the counting methods do nothing there until Recover clears both counters. The text
 * functions give printable names for states and error kinds.
 */
#include "sim/simhost/can_controller.h"

#include <algorithm>

namespace kavrel::sim {

namespace {
constexpr std::uint32_t kReceiveCounterCeiling = 255;
constexpr std::uint32_t kReceiveCounterAfterPassive = 127;
}  // namespace

std::string_view CanErrorStateText(CanErrorState state) {
    switch (state) {
        case CanErrorState::ErrorActive:
            return "error-active";
        case CanErrorState::ErrorPassive:
            return "error-passive";
        case CanErrorState::BusOff:
            return "bus-off";
    }
    return "error-active";
}

std::string_view CanErrorKindText(CanErrorKind kind) {
    switch (kind) {
        case CanErrorKind::Bit:
            return "bit";
        case CanErrorKind::Stuff:
            return "stuff";
        case CanErrorKind::Form:
            return "form";
        case CanErrorKind::Crc:
            return "crc";
        case CanErrorKind::Ack:
            return "ack";
    }
    return "bit";
}

void CanController::TransmitterError(bool unansweredAckError) {
    if (state_ == CanErrorState::BusOff) {
        return;
    }
    // Keeps a lone sender out of bus-off: with a passive limit of 128, 16 unacknowledged tries
    // bring tec_ from 0 to 128, and further ones leave it there.
    if (unansweredAckError && state_ == CanErrorState::ErrorPassive) {
        return;
    }
    tec_ += 8;
    Update();
}

void CanController::ReceiverError(bool dominantAfterFlag) {
    if (state_ == CanErrorState::BusOff) {
        return;
    }
    rec_ = std::min(rec_ + (dominantAfterFlag ? 9u : 1u), kReceiveCounterCeiling);
    Update();
}

void CanController::TransmitSucceeded() {
    if (tec_ > 0 && state_ != CanErrorState::BusOff) {
        tec_--;
        Update();
    }
}

void CanController::ReceiveSucceeded() {
    if (state_ == CanErrorState::BusOff || rec_ == 0) {
        return;
    }
    // From the passive limit up, one good frame drops rec_ straight to 127, so 200 becomes 127,
    // while 50 becomes 49.
    rec_ = rec_ >= kErrorPassiveLimit ? kReceiveCounterAfterPassive : rec_ - 1;
    Update();
}

void CanController::ForceBusOff() {
    // Raises the counter too, so that it agrees with the forced state.
    tec_ = std::max(tec_, kBusOffLimit);
    state_ = CanErrorState::BusOff;
}

void CanController::Recover() {
    tec_ = 0;
    rec_ = 0;
    state_ = CanErrorState::ErrorActive;
}

void CanController::Update() {
    if (tec_ >= kBusOffLimit) {
        state_ = CanErrorState::BusOff;
    } else if (tec_ >= kErrorPassiveLimit || rec_ >= kErrorPassiveLimit) {
        state_ = CanErrorState::ErrorPassive;
    } else {
        state_ = CanErrorState::ErrorActive;
    }
}

}  // namespace kavrel::sim
