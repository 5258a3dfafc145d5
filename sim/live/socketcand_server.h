// The socketcand server of a live run: a TCP listener on which python-can's socketcand
// client (and other clients of the protocol) join the simulated buses, one channel per
// bus, opened by the bus's name, in raw mode (see SocketcandSession for the protocol).
//
// Frames a client sends enter its bus as outside frames at the simulation time they are
// read. Every frame that ends on a bus is sent to each client in raw mode on it, except to
// the client that sent it (as a raw CAN socket does not receive its own frames). Error
// frames (on buses a fault names) go as "< error ... >" to every client in raw mode on
// the bus: each error flag to all, a controller change only to the client whose
// controller it is (as its own interface would report it).
//
// Nothing waits for a client. Per client, at most ServerLimits::outputBytes of frames and
// replies wait to be sent (beyond what the system's socket buffer, fixed at
// socketSendBuffer, holds): a client that reads too slowly to stay within that is
// disconnected, with a note. At most framesWaiting of a client's frames wait for the bus
// at a time; while that many do, the server stops reading from it, so that a flooding
// client is held back by TCP's own flow control rather than by a growing queue. Reading
// takes at most inputBytes per client and wakeup, so that no client can hold up the rest.
//
// There is no authentication: anyone who can reach the port can read all traffic of the
// buses and put frames on them. The server therefore listens on the loopback address
// unless told otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/live/live_bridge.h"
#include "sim/live/socketcand_session.h"

namespace kavrel::live {

struct ServerLimits {
    std::size_t maxClients = 32;
    std::size_t outputBytes = 256 * 1024;
    int socketSendBuffer = 64 * 1024;  // the system's buffer behind outputBytes
    std::size_t inputBytes = 4096;
    std::size_t framesWaiting = 64;
    // After the "< ok >" that enters raw mode, frames are held back this long, so that a
    // client that reads that reply with a single receive and compares it whole (as
    // python-can's does) does not find the first frames in the same read.
    std::chrono::milliseconds rawModeHold{100};
};

class SocketcandServer final : public LiveBridge {
  public:
    // Listens on host:port (port 0: one the system chooses). busNames: the channels, by
    // scenario bus index. Throws LiveError when the address cannot be had.
    SocketcandServer(const std::string& host, std::uint16_t port, std::vector<std::string> busNames,
                     ServerLimits limits = {});
    ~SocketcandServer() override;

    // Where it listens, as "127.0.0.1:29536".
    const std::string& Address() const { return address_; }
    std::size_t Clients() const { return clients_.size(); }

    void Attach(BusAccess& bus) override { bus_ = &bus; }
    void Pump(WallClock::time_point now) override;
    void Collect(std::vector<net::PollEntry>& entries) override;
    void Serve(std::span<const net::PollEntry> entries, WallClock::time_point now) override;
    std::optional<WallClock::time_point> NextWake() const override;
    void OnFrame(int bus, std::int64_t timeNs, const sim::CanFrame& frame,
                 std::optional<Origin> from) override;
    void OnErrorFrame(const LiveErrorFrame& error) override;
    void Close() override;
    std::string SummaryLine() const override;

  private:
    struct Client;

    void AcceptWaiting(WallClock::time_point now);
    void ReadFrom(Client& client);
    void HandleInput(Client& client, WallClock::time_point now);
    void Queue(Client& client, std::string_view text);
    void Flush(Client& client, WallClock::time_point now);
    void Drop(Client& client, const std::string& why);
    void RemoveDropped();

    net::Socket listener_;
    std::string address_;
    std::vector<std::string> busNames_;
    ServerLimits limits_;
    BusAccess* bus_ = nullptr;
    std::vector<std::unique_ptr<Client>> clients_;
    std::string frameText_;  // one frame as text, made once for every client
    std::uint64_t accepted_ = 0;
    std::uint64_t refused_ = 0;
    std::uint64_t fellBehind_ = 0;
    std::uint64_t framesIn_ = 0;
    std::uint64_t framesOut_ = 0;
    std::uint64_t errorFramesOut_ = 0;
    std::uint64_t errorReplies_ = 0;
};

}  // namespace kavrel::live
