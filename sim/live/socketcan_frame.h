// Frames between a simulated bus and a Linux raw CAN socket (struct can_frame of the
// kernel's headers), and which of them cross: the simulation carries classic data frames
// only, so remote frames, error frames and anything longer than 8 bytes from the
// interface stay out (and are counted). Linux only.
#pragma once

#include <linux/can.h>

#include <cstddef>
#include <optional>

#include "sim/core/can_frame.h"

namespace kavrel::live {

enum class KernelFrameKind { Data, Remote, Error, Malformed };

struct FromKernel {
    KernelFrameKind kind = KernelFrameKind::Malformed;
    sim::CanFrame frame;  // Data only
};

// A frame as read from the socket; size is the byte count read (anything but CAN_MTU,
// such as a CAN FD frame, is Malformed).
FromKernel FromKernelFrame(const can_frame& frame, std::size_t size);

can_frame ToKernelFrame(const sim::CanFrame& frame);

}  // namespace kavrel::live
