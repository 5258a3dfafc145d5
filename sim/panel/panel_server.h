// The live panel: an HTTP and WebSocket server (Boost.Beast over Boost.Asio) that serves
// the built-in page and streams the run to it, and takes the page's controls. It is a
// bridge of the live run and runs on the run's one thread: the run waits on the server's
// sockets with its own, and the server's io_context is polled, never run, from the
// bridge's Pump and Serve. Nothing here blocks.
//
// Access: every request needs the run's token (in the printed address); the WebSocket
// must come from the panel's own page (Origin), and on a loopback address the Host must
// be a loopback name. Bounded: at most kMaxConnections at once, a connection that has not
// sent its request within kRequestTime is closed, a client whose unsent messages pass
// kClientQueueBytes is disconnected (it cannot slow the run), commands are at most
// kCommandBytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/live/live_bridge.h"
#include "sim/output/trace_listener.h"
#include "sim/scenario/scenario.h"

namespace kavrel::panel {

class PanelServer final : public live::LiveBridge {
  public:
    static constexpr std::size_t kMaxConnections = 16;
    static constexpr std::size_t kClientQueueBytes = 4 << 20;
    static constexpr std::size_t kCommandBytes = 4096;
    static constexpr std::chrono::seconds kRequestTime{10};

    // Listens on host:port (port 0: one the system chooses). scenario is the run's (it
    // must outlive the server); scenarioFile the file it was read from as it stands, or
    // empty when saving is not possible. Throws live::LiveError when the address cannot
    // be had.
    PanelServer(const std::string& host, std::uint16_t port, const scenario::Scenario& scenario,
                const std::string& scenarioFile);
    ~PanelServer() override;
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    // The page's address with the token: "http://127.0.0.1:40112/?token=...".
    std::string Url() const;
    // The events the page shows; to be added to the run's trace.
    output::TraceListener& Trace();

    void Attach(live::BusAccess& bus) override;
    void AttachControl(live::RunControl& control) override;
    void Pump(live::WallClock::time_point now) override;
    void Collect(std::vector<live::net::PollEntry>& entries) override;
    void Serve(std::span<const live::net::PollEntry> entries,
               live::WallClock::time_point now) override;
    std::optional<live::WallClock::time_point> NextWake() const override;
    void OnFrame(int bus, std::int64_t timeNs, const sim::CanFrame& frame,
                 std::optional<live::Origin> from) override;
    void Close() override;
    std::string SummaryLine() const override;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::panel
