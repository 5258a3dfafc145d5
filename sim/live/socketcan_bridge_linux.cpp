#include <cerrno>
#include <cstring>

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/live/live_error.h"
#include "sim/live/socketcan_bridge.h"
#include "sim/live/socketcan_frame.h"

namespace kavrel::live {

namespace {

// Frames read per wakeup, so that a busy interface cannot hold up the rest.
constexpr int kReadsPerWakeup = 64;
// After the interface's transmit queue was full, the next try.
constexpr auto kRetryAfterFull = std::chrono::milliseconds(1);

std::string VcanHint(const std::string& name) {
    return "for a virtual one: sudo modprobe vcan && sudo ip link add dev " + name +
           " type vcan && sudo ip link set up " + name;
}

}  // namespace

SocketCanBridge::SocketCanBridge(int bus, std::string busName, std::string interfaceName,
                                 std::size_t framesWaiting, std::size_t queueFrames)
    : bus_(bus),
      busName_(std::move(busName)),
      interface_(std::move(interfaceName)),
      framesWaiting_(framesWaiting),
      queueFrames_(queueFrames) {
    const std::string what = "--socketcan " + busName_ + "=" + interface_ + ": ";
    if (interface_.empty() || interface_.size() >= IFNAMSIZ) {
        throw LiveError(what + "an interface name has 1 to " + std::to_string(IFNAMSIZ - 1) +
                        " characters");
    }
    socket_ = net::Socket(::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW));
    if (!socket_.Valid()) {
        const int error = errno;
        if (error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == ESOCKTNOSUPPORT) {
            throw LiveError(what + "this system's kernel has no SocketCAN support (" +
                            std::strerror(error) +
                            "); it needs the can and can_raw modules (sudo modprobe can_raw)");
        }
        throw LiveError(what + "cannot open a CAN socket: " + std::strerror(error));
    }
    const unsigned index = if_nametoindex(interface_.c_str());
    if (index == 0) {
        throw LiveError(what + "there is no network interface " + interface_ + " (" +
                        VcanHint(interface_) + ")");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, interface_.c_str(), IFNAMSIZ - 1);
    if (ioctl(socket_.Get(), SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) == 0) {
        throw LiveError(what + "the interface is down (sudo ip link set up " + interface_ + ")");
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(index);
    if (bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        throw LiveError(what + "cannot bind to the interface: " + std::strerror(error) +
                        (error == ENODEV ? " (it is not a CAN interface)" : ""));
    }
}

SocketCanBridge::~SocketCanBridge() = default;

void SocketCanBridge::Attach(BusAccess& bus) {
    access_ = &bus;
    origin_ = bus.NewOrigin(interface_);
}

void SocketCanBridge::Fail(const std::string& what) {
    if (failed_) {
        return;
    }
    failed_ = true;
    access_->Note("SocketCAN " + interface_ + ": " + what + "; the bridge to " + busName_ +
                  " is closed");
    socket_.Close();
}

void SocketCanBridge::Read() {
    for (int i = 0; i < kReadsPerWakeup && !failed_ && access_->Waiting(origin_) < framesWaiting_;
         ++i) {
        can_frame frame;
        const ssize_t got = ::read(socket_.Get(), &frame, sizeof frame);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                Fail(std::string("reading failed: ") + std::strerror(errno));
            }
            return;
        }
        const FromKernel in = FromKernelFrame(frame, static_cast<std::size_t>(got));
        switch (in.kind) {
            case KernelFrameKind::Data:
                framesIn_++;
                access_->Send(bus_, origin_, in.frame);
                break;
            case KernelFrameKind::Remote:
                remote_++;
                break;
            case KernelFrameKind::Error:
                errorFrames_++;
                break;
            case KernelFrameKind::Malformed:
                malformed_++;
                break;
        }
    }
}

void SocketCanBridge::Write(WallClock::time_point now) {
    if (retryAt_ && now < *retryAt_) {
        return;
    }
    retryAt_.reset();
    while (!queue_.empty() && !failed_) {
        const can_frame frame = ToKernelFrame(queue_.front());
        const ssize_t wrote = ::write(socket_.Get(), &frame, sizeof frame);
        if (wrote == static_cast<ssize_t>(sizeof frame)) {
            framesOut_++;
            queue_.pop_front();
            continue;
        }
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
            // The interface's queue is full; the socket may still look writable, so the
            // next try is timed instead of polled.
            retryAt_ = now + kRetryAfterFull;
            return;
        }
        if (wrote < 0 && errno == ENETDOWN) {
            dropped_ += queue_.size();
            queue_.clear();
            return;
        }
        Fail(std::string("writing failed: ") + (wrote < 0 ? std::strerror(errno) : "short write"));
    }
}

void SocketCanBridge::Pump(WallClock::time_point now) {
    if (!failed_) {
        Read();
        Write(now);
    }
}

void SocketCanBridge::Collect(std::vector<net::PollEntry>& entries) {
    net::PollEntry entry;
    entry.handle = failed_ ? net::kNoHandle : socket_.Get();
    entry.wantRead = !failed_ && access_->Waiting(origin_) < framesWaiting_;
    entries.push_back(entry);
}

void SocketCanBridge::Serve(std::span<const net::PollEntry> entries, WallClock::time_point now) {
    if (!failed_ && !entries.empty() && (entries[0].readable || entries[0].failed)) {
        Read();
    }
    if (!failed_) {
        Write(now);
    }
}

std::optional<WallClock::time_point> SocketCanBridge::NextWake() const {
    return queue_.empty() ? std::nullopt : retryAt_;
}

void SocketCanBridge::OnFrame(int bus, std::int64_t /*timeNs*/, const sim::CanFrame& frame,
                              std::optional<Origin> from) {
    if (bus != bus_ || failed_ || (from && *from == origin_)) {
        return;
    }
    if (queue_.size() >= queueFrames_) {
        queue_.pop_front();
        dropped_++;
    }
    queue_.push_back(frame);
}

void SocketCanBridge::Close() {
    if (!failed_) {
        Write(WallClock::time_point::max());
    }
    dropped_ += queue_.size();
    queue_.clear();
    socket_.Close();
}

std::string SocketCanBridge::SummaryLine() const {
    const auto frames = [](std::uint64_t n) {
        return std::to_string(n) + (n == 1 ? " frame" : " frames");
    };
    std::string line = "SocketCAN " + busName_ + "=" + interface_ + ": " + frames(framesIn_) +
                       " in, " + frames(framesOut_) + " out";
    if (dropped_ > 0) {
        line += ", " + frames(dropped_) + " dropped (the interface did not take them)";
    }
    if (remote_ + errorFrames_ + malformed_ > 0) {
        line += ", left out: " + std::to_string(remote_) + " remote, " +
                std::to_string(errorFrames_) + " error, " + std::to_string(malformed_) +
                " other frames";
    }
    if (failed_) {
        line += ", closed after a failure";
    }
    return line;
}

}  // namespace kavrel::live
