// Who outside the simulation sent each frame that is still on its way to a bus, so that a
// frame is not sent back to where it came from (a client does not get its own frames, a
// CAN interface does not get its frames written back) and so that each sender's frames
// still waiting for the bus can be counted and bounded.
//
// A bus reports an outside frame without its sender. It is matched, at the end of its
// transmission, to the oldest frame of the same content still waiting on that bus; two
// senders of identical frames therefore cannot be told apart, which changes nothing of
// what anyone receives but which of them is spared the copy.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sim/core/can_frame.h"

namespace kavrel::live {

// A sender outside the simulation: a client or an interface; numbers are never reused.
using Origin = int;

class FrameOrigins {
  public:
    void Sent(int bus, Origin origin, const sim::CanFrame& frame);
    // An outside frame has ended on the bus: the sender of the oldest matching frame sent
    // there, which is no longer waiting; nullopt for a frame none of ours sent (one the
    // scenario injects).
    std::optional<Origin> Delivered(int bus, const sim::CanFrame& frame);
    // The origin's frames still waiting for their bus.
    std::size_t Waiting(Origin origin) const;

  private:
    struct Record {
        Origin origin;
        sim::CanFrame frame;
    };
    std::vector<std::deque<Record>> buses_;
    std::unordered_map<Origin, std::size_t> waiting_;
};

bool SameFrame(const sim::CanFrame& a, const sim::CanFrame& b);

}  // namespace kavrel::live
