// Frames between a simulated bus and a Linux raw CAN socket, without a socket.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/live/socketcan_frame.h"

namespace kavrel::live {
namespace {

can_frame Kernel(canid_t id, std::uint8_t len, std::initializer_list<std::uint8_t> data = {}) {
    can_frame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.can_id = id;
    frame.len = len;
    std::copy(data.begin(), data.end(), frame.data);
    return frame;
}

TEST(SocketCanFrame, DataFramesCrossBothWays) {
    struct Case {
        can_frame kernel;
        std::uint32_t id;
        bool extended;
    };
    for (const Case& c : {
             Case{Kernel(0x53F, 8, {0x3F, 0, 1, 2, 3, 4, 5, 6}), 0x53F, false},
             Case{Kernel(0x7FF, 0), 0x7FF, false},
             Case{Kernel(0x18DAF110 | CAN_EFF_FLAG, 3, {1, 2, 3}), 0x18DAF110, true},
             Case{Kernel(0x5 | CAN_EFF_FLAG, 1, {9}), 0x5, true},
         }) {
        SCOPED_TRACE(c.id);
        const FromKernel in = FromKernelFrame(c.kernel, CAN_MTU);
        ASSERT_EQ(in.kind, KernelFrameKind::Data);
        EXPECT_EQ(in.frame.id, c.id);
        EXPECT_EQ(in.frame.extended, c.extended);
        EXPECT_EQ(in.frame.dlc, c.kernel.len);
        EXPECT_EQ(std::memcmp(in.frame.data.data(), c.kernel.data, c.kernel.len), 0);
        const can_frame out = ToKernelFrame(in.frame);
        EXPECT_EQ(out.can_id, c.kernel.can_id);
        EXPECT_EQ(out.len, c.kernel.len);
        EXPECT_EQ(std::memcmp(out.data, c.kernel.data, sizeof out.data), 0);
    }
}

// What the simulation does not carry stays out, and is told apart for the counts.
TEST(SocketCanFrame, OtherFramesStayOut) {
    struct Case {
        const char* name;
        can_frame kernel;
        std::size_t size;
        KernelFrameKind kind;
    };
    for (const Case& c : {
             Case{"remote frame", Kernel(0x123 | CAN_RTR_FLAG, 2), CAN_MTU,
                  KernelFrameKind::Remote},
             Case{"error frame", Kernel(CAN_ERR_FLAG | 0x4, 8), CAN_MTU, KernelFrameKind::Error},
             Case{"CAN FD read", Kernel(0x123, 8), CANFD_MTU, KernelFrameKind::Malformed},
             Case{"short read", Kernel(0x123, 8), 8, KernelFrameKind::Malformed},
             Case{"length above 8", Kernel(0x123, 9), CAN_MTU, KernelFrameKind::Malformed},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromKernelFrame(c.kernel, c.size).kind, c.kind);
    }
    // A standard identifier with stray bits above 11 is cut to its 11 bits, as the kernel's
    // own masks read it.
    const FromKernel wide = FromKernelFrame(Kernel(0x1234, 0), CAN_MTU);
    ASSERT_EQ(wide.kind, KernelFrameKind::Data);
    EXPECT_EQ(wide.frame.id, 0x234u);
}

}  // namespace
}  // namespace kavrel::live
