// A simulated bus joined to a CAN interface of the Linux kernel through a raw CAN socket
// (AF_CAN, SOCK_RAW, CAN_RAW): data frames read from the interface enter the bus as
// outside frames at the simulation time they are read; every frame that ends on the bus,
// except those that came from the interface, is written to it.
//
// Nothing waits for the interface. At most framesWaiting of its frames wait for the bus;
// while that many do, the socket is not read, and the kernel's receive queue takes the
// rest (or drops it, as it does for any slow reader). Frames the interface does not take
// at once (its transmit queue is full) wait in a queue of queueFrames; when that is full
// the oldest are dropped and counted. Remote and error frames from the interface are not
// simulated: they are counted and left out.
//
// Linux only: elsewhere, and on a kernel without CAN support, opening throws LiveError.
#pragma once

#include <deque>
#include <string>

#include "sim/live/live_bridge.h"

namespace kavrel::live {

class SocketCanBridge final : public LiveBridge {
  public:
    // Opens and binds the socket. Throws LiveError naming what is missing: SocketCAN on
    // this system or kernel, the interface, or the interface being up.
    SocketCanBridge(int bus, std::string busName, std::string interfaceName,
                    std::size_t framesWaiting = 256, std::size_t queueFrames = 1024);
    ~SocketCanBridge() override;

    void Attach(BusAccess& bus) override;
    void Pump(WallClock::time_point now) override;
    void Collect(std::vector<net::PollEntry>& entries) override;
    void Serve(std::span<const net::PollEntry> entries, WallClock::time_point now) override;
    std::optional<WallClock::time_point> NextWake() const override;
    void OnFrame(int bus, std::int64_t timeNs, const sim::CanFrame& frame,
                 std::optional<Origin> from) override;
    void Close() override;
    std::string SummaryLine() const override;

  private:
    void Read();
    void Write(WallClock::time_point now);
    void Fail(const std::string& what);

    int bus_;
    std::string busName_;
    std::string interface_;
    std::size_t framesWaiting_;
    std::size_t queueFrames_;
    net::Socket socket_;
    BusAccess* access_ = nullptr;
    Origin origin_ = -1;
    std::deque<sim::CanFrame> queue_;
    std::optional<WallClock::time_point> retryAt_;
    bool failed_ = false;
    std::uint64_t framesIn_ = 0;
    std::uint64_t framesOut_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t remote_ = 0;
    std::uint64_t errorFrames_ = 0;
    std::uint64_t malformed_ = 0;
};

}  // namespace kavrel::live
