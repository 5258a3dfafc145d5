// SocketCAN exists on Linux only; elsewhere a bridge cannot be opened.
#include "sim/live/live_error.h"
#include "sim/live/socketcan_bridge.h"

namespace kavrel::live {

SocketCanBridge::SocketCanBridge(int bus, std::string busName, std::string interfaceName,
                                 std::size_t framesWaiting, std::size_t queueFrames)
    : bus_(bus),
      busName_(std::move(busName)),
      interface_(std::move(interfaceName)),
      framesWaiting_(framesWaiting),
      queueFrames_(queueFrames) {
    throw LiveError("--socketcan " + busName_ + "=" + interface_ +
                    ": SocketCAN is a Linux interface and is not available on this system");
}

SocketCanBridge::~SocketCanBridge() = default;
void SocketCanBridge::Attach(BusAccess&) {}
void SocketCanBridge::Pump(WallClock::time_point) {}
void SocketCanBridge::Collect(std::vector<net::PollEntry>&) {}
void SocketCanBridge::Serve(std::span<const net::PollEntry>, WallClock::time_point) {}
std::optional<WallClock::time_point> SocketCanBridge::NextWake() const {
    return std::nullopt;
}
void SocketCanBridge::OnFrame(int, std::int64_t, const sim::CanFrame&, std::optional<Origin>) {}
void SocketCanBridge::Close() {}
std::string SocketCanBridge::SummaryLine() const {
    return {};
}

}  // namespace kavrel::live
