// A bridge between the simulation and something outside it (the socketcand server, a
// SocketCAN interface), as the live run drives it on its one thread: before each wait it
// says which sockets it waits for, after the wait it serves them, and it is told of every
// frame that ends on a simulated bus. A bridge never blocks: what it cannot send or take
// at once waits in its own bounded buffers.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/core/can_frame.h"
#include "sim/live/net_socket.h"
#include "sim/live/run_control.h"

namespace kavrel::live {

using WallClock = std::chrono::steady_clock;

// A sender outside the simulation: a client or an interface. Its own member of the buses,
// so that each frame that ends on a bus names who sent it; numbers are never reused.
using Origin = int;

// An error frame of a bus as SocketCAN gives it to a raw socket with error frames on: its
// error classes (the error flag itself left out) and the eight detail bytes. Either an
// error flag on the bus, which every member sees, or a change of one outside sender's
// controller (changeOf), which only that sender's own interface would report.
struct LiveErrorFrame {
    int bus = 0;
    std::int64_t timeNs = 0;
    std::uint32_t classes = 0;
    std::array<std::uint8_t, 8> data{};
    std::optional<Origin> changeOf;
};

// The simulation as the bridges see it.
class BusAccess {
  public:
    // A new sender identity for frames from outside; name is what the buses call it
    // ("client 127.0.0.1:40112", "can0").
    virtual Origin NewOrigin(const std::string& name) = 0;
    // Queues a frame from outside on the bus (scenario bus index) at the simulation time
    // of now.
    virtual void Send(int bus, Origin origin, const sim::CanFrame& frame) = 0;
    // The origin's frames sent and not yet ended on their bus.
    virtual std::size_t Waiting(Origin origin) const = 0;
    // A line for the run's messages ("client 127.0.0.1:40112 connected").
    virtual void Note(std::string text) = 0;

  protected:
    ~BusAccess() = default;
};

class LiveBridge {
  public:
    virtual ~LiveBridge() = default;

    // Called once before the run, with the simulation it serves (which outlives the run).
    virtual void Attach(BusAccess& bus) = 0;
    // Called once after Attach; only a bridge with controls keeps it.
    virtual void AttachControl(RunControl& /*control*/) {}
    // Handles what is already buffered (input that waited for room on the bus, output
    // that can be sent) without waiting.
    virtual void Pump(WallClock::time_point now) = 0;
    // Appends the sockets to wait for.
    virtual void Collect(std::vector<net::PollEntry>& entries) = 0;
    // Serves the entries it appended, in the same order, after the wait.
    virtual void Serve(std::span<const net::PollEntry> entries, WallClock::time_point now) = 0;
    // When the bridge wants to be pumped even if no socket is ready; nullopt: never.
    virtual std::optional<WallClock::time_point> NextWake() const { return std::nullopt; }
    // A frame has ended on a bus; from is its sender when it came from outside (the
    // scenario's injections and replayed logs are senders too, of numbers no bridge has).
    virtual void OnFrame(int bus, std::int64_t timeNs, const sim::CanFrame& frame,
                         std::optional<Origin> from) = 0;
    // An error frame on a bus a fault names; bridges that cannot pass one on ignore it.
    virtual void OnErrorFrame(const LiveErrorFrame& /*error*/) {}
    // The run is over: sends what it can without waiting and closes.
    virtual void Close() = 0;
    // One line for the run's summary ("socketcand on 127.0.0.1:29536: 2 clients, ...").
    virtual std::string SummaryLine() const = 0;
};

}  // namespace kavrel::live
