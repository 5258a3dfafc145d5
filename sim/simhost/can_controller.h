// The error confinement of one bus member's CAN controller: its transmit and receive error
// counters and the state they put it in.
//
// The counting rules are the fault-confinement rules of classic CAN:
//   - a transmitter that sends an error flag: TEC + 8, except an error-passive transmitter
//     whose ACK error is followed by no dominant bit during its passive error flag: alone
//     on the bus, its counter does not climb to bus-off; with receivers that acknowledged
//     (the transmitter missed their ACK), they see no error and take the frame;
//   - a receiver that detects an error: REC + 1; a receiver that sees a dominant bit as the
//     first bit after sending its own error flag (another station's flag follows): REC + 8;
//   - a successful transmission: TEC − 1 (not below 0); a successful reception: REC − 1
//     while it is 1 to 127, and back to 127 (the top of the allowed 119 to 127) when above;
//   - error active while both counters are at most 127; error passive when either is 128
//     or more; bus-off when TEC is 256 or more;
//   - bus-off ends after 128 occurrences of 11 consecutive recessive bits, with both
//     counters 0 and the controller error active again.
// REC is not counted past 255 (it has no further effect). The rules that need the bit-level
// position of an error (bit errors during an error flag, more than 7 dominant bits after a
// flag) are not modelled: the bus injects errors per frame, not per bit.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrel::sim {

enum class CanErrorState : std::uint8_t { ErrorActive, ErrorPassive, BusOff };

// The kinds of error a frame can carry, as a controller reports them.
enum class CanErrorKind : std::uint8_t { Bit, Stuff, Form, Crc, Ack };

std::string_view CanErrorStateText(CanErrorState state);  // "error-active", ...
std::string_view CanErrorKindText(CanErrorKind kind);     // "bit", "stuff", ...

constexpr std::uint32_t kErrorPassiveLimit = 128;  // either counter at or above: passive
constexpr std::uint32_t kBusOffLimit = 256;        // TEC at or above: bus-off
constexpr std::uint32_t kBusOffRecoveryOccurrences = 128;
constexpr std::uint32_t kRecoveryRecessiveBits = 11;

class CanController {
  public:
    CanErrorState State() const { return state_; }
    std::uint32_t TransmitErrors() const { return tec_; }
    std::uint32_t ReceiveErrors() const { return rec_; }
    bool ErrorActive() const { return state_ == CanErrorState::ErrorActive; }
    bool BusOff() const { return state_ == CanErrorState::BusOff; }

    // The transmitter sent an error flag. unansweredAckError: an ACK error after which no
    // dominant bit followed the flag (the exception applies only when passive).
    void TransmitterError(bool unansweredAckError = false);
    // This receiver detected an error (REC + 1) and, when dominantAfterFlag, saw another
    // station's flag right after its own (REC + 8 more).
    void ReceiverError(bool dominantAfterFlag = false);
    void TransmitSucceeded();
    void ReceiveSucceeded();
    // Straight to bus-off (a fault that forces it): TEC becomes 256.
    void ForceBusOff();
    // The end of bus-off: both counters 0, error active.
    void Recover();

  private:
    void Update();

    std::uint32_t tec_ = 0;
    std::uint32_t rec_ = 0;
    CanErrorState state_ = CanErrorState::ErrorActive;
};

}  // namespace kavrel::sim
