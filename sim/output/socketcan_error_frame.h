// Error frames in the form SocketCAN gives them to its readers (and candump logs and
// captures keep): the identifier carries the error flag (0x20000000) and the classes of
// what happened, the 8 data bytes the details, the controller's counters in bytes 6 and 7.
#pragma once

#include <array>
#include <cstdint>

#include "sim/output/trace_listener.h"

namespace kavrel::output {

inline constexpr std::uint32_t kSocketCanErrorFlag = 0x20000000u;

struct SocketCanErrorFrame {
    std::uint32_t id = kSocketCanErrorFlag;  // flag and classes
    std::array<std::uint8_t, 8> data{};
};

// A broken frame: a protocol violation (bit, stuff, form or CRC: its type, the
// transmitter bit when the sender saw it, and where) or a missing acknowledgement, as a
// bus error, with the sender's counters.
SocketCanErrorFrame ErrorFrameOf(const ErrorFrameEvent& frame);
// A controller's change: error passive (which counter), active again, bus-off, or
// restarted after bus-off, with its counters.
SocketCanErrorFrame ErrorFrameOf(const ControllerEvent& change);

}  // namespace kavrel::output
