#include "sim/panel/panel_server.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/basic_resolver.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "sim/live/live_error.h"
#include "sim/panel/panel_access.h"
#include "sim/panel/panel_assets.h"
#include "sim/panel/panel_commands.h"
#include "sim/panel/panel_feed.h"
#include "sim/panel/panel_recording.h"
#include "sim/scenario/script_functions.h"

namespace kavrel::panel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// How often the clients are told the simulation time, so that the page's time axis moves
// while nothing happens.
constexpr auto kClockPeriod = std::chrono::milliseconds(200);

std::string ErrorMessage(std::string_view text) {
    return nlohmann::json({{"t", "error"}, {"text", std::string(text)}})
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

class PanelServer::Impl {
  public:
    class Connection;

    Impl(const std::string& host, std::uint16_t port, const scenario::Scenario& scenario,
         const std::string& scenarioFile)
        : acceptor_(io_), scenario_(scenario), recording_(scenario, scenarioFile) {
        boost::system::error_code ec;
        // A name ("localhost") is looked up once, here, before the run: its first address.
        tcp::endpoint endpoint;
        if (const asio::ip::address address = asio::ip::make_address(host, ec); !ec) {
            endpoint = tcp::endpoint(address, port);
        } else {
            tcp::resolver resolver(io_);
            const auto found =
                resolver.resolve(host, std::to_string(port),
                                 tcp::resolver::passive | tcp::resolver::numeric_service, ec);
            if (ec || found.empty()) {
                throw live::LiveError("--panel " + host + ": " +
                                      (ec ? ec.message() : std::string("no address")));
            }
            endpoint = found.begin()->endpoint();
        }
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) {
            acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            acceptor_.bind(endpoint, ec);
        }
        if (!ec) {
            acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        }
        if (!ec) {
            acceptor_.non_blocking(true, ec);
        }
        if (ec) {
            throw live::LiveError("cannot listen on " + host + ":" + std::to_string(port) +
                                  " for the panel: " + ec.message());
        }
        const tcp::endpoint bound = acceptor_.local_endpoint();
        host_ = bound.address().to_string();
        address_ = bound.address().is_v6() ? "[" + host_ + "]:" + std::to_string(bound.port())
                                           : host_ + ":" + std::to_string(bound.port());
        token_ = NewToken();
        loopbackOnly_ = bound.address().is_loopback();
        feed_.SetSink([this](const std::string& message) { Broadcast(message); });
        Accept();
    }

    std::string Url() const { return "http://" + address_ + "/?token=" + token_; }
    PanelFeed& Feed() { return feed_; }
    void SetControl(live::RunControl& control) { control_ = &control; }
    void SetAccess(live::BusAccess& bus) { origin_ = bus.NewOrigin("panel"); }

    void Poll() {
        io_.poll();
        io_.restart();
        Prune();
    }

    void Pump(live::WallClock::time_point now) {
        Poll();
        if (control_ != nullptr && now >= nextClock_) {
            nextClock_ = now + kClockPeriod;
            Broadcast(nlohmann::json({{"t", "clock"},
                                      {"now", control_->TimeNow()},
                                      {"paused", control_->Paused()},
                                      {"speed", control_->Speed()}})
                          .dump());
        }
        CloseSlowRequests(now);
    }

    live::WallClock::time_point NextClock() const { return nextClock_; }

    void Collect(std::vector<live::net::PollEntry>& entries);

    void Close() {
        boost::system::error_code ec;
        acceptor_.close(ec);
        for (const std::shared_ptr<Connection>& connection : connections_) {
            CloseConnection(*connection);
        }
        Poll();
        connections_.clear();
    }

    std::string Summary() const {
        return "panel on " + address_ + ": " + std::to_string(clients_) + " client" +
               (clients_ == 1 ? "" : "s") + ", " + std::to_string(refused_) + " refused, " +
               std::to_string(slow_) + " disconnected as slow";
    }

    // Sends to every WebSocket client.
    void Broadcast(const std::string& message);

  private:
    void Accept();
    void Prune();
    void CloseSlowRequests(live::WallClock::time_point now);
    void CloseConnection(Connection& connection);

    void OnRequest(const std::shared_ptr<Connection>& connection);
    void OnCommand(Connection& connection, std::string_view text);
    void Do(Connection& connection, const CallCommand& command);
    void Do(Connection& connection, const InjectCommand& command);
    void Do(Connection& connection, const TestControlCommand& command);
    void Do(Connection& connection, const SpeedCommand& command);
    void Do(Connection& connection, const PauseCommand& command);
    void Do(Connection& connection, const StopCommand& command);
    void Do(Connection& connection, const SaveCommand& command);
    void Respond(const std::shared_ptr<Connection>& connection, http::status status,
                 std::string_view type, std::string body);

    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<Connection>> connections_;
    PanelFeed feed_;
    const scenario::Scenario& scenario_;
    PanelRecording recording_;
    live::RunControl* control_ = nullptr;
    live::Origin origin_ = 0;
    std::string host_;
    std::string address_;
    std::string token_;
    bool loopbackOnly_ = true;
    live::WallClock::time_point nextClock_{};
    std::uint64_t clients_ = 0;
    std::uint64_t refused_ = 0;
    std::uint64_t slow_ = 0;

    friend class Connection;
};

// One TCP connection: an HTTP request first, then (when it asks for one and may) a
// WebSocket to the end.
class PanelServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, live::WallClock::time_point accepted)
        : socket_(std::move(socket)), accepted_(accepted) {}

    tcp::socket& Socket() { return ws_ ? ws_->next_layer() : socket_; }
    bool Closed() const { return closed_; }
    bool Writing() const { return writing_; }
    bool IsClient() const { return ws_.has_value() && open_; }
    bool AwaitingRequest() const { return !ws_ && !responding_; }
    live::WallClock::time_point Accepted() const { return accepted_; }

    void ReadRequest(Impl& server) {
        parser_.emplace();
        parser_->header_limit(8192);
        parser_->body_limit(0);
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this(), &server](beast::error_code ec, std::size_t) {
                             if (ec) {
                                 self->Shut();
                                 return;
                             }
                             server.OnRequest(self);
                         });
    }

    const http::request<http::empty_body>& Request() const { return parser_->get(); }

    void Respond(http::response<http::string_body> response) {
        responding_ = true;
        response_ = std::move(response);
        http::async_write(
            socket_, response_,
            [self = shared_from_this()](beast::error_code, std::size_t) { self->Shut(); });
    }

    void Upgrade(Impl& server) {
        ws_.emplace(std::move(socket_));
        ws_->read_message_max(kCommandBytes);
        ws_->set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, "kavrel-sim panel");
        }));
        ws_->async_accept(
            parser_->get(), [self = shared_from_this(), &server](beast::error_code ec) {
                if (ec) {
                    self->Shut();
                    return;
                }
                self->open_ = true;
                server.clients_++;
                self->Send(server.feed_.Hello(server.control_ ? server.control_->TimeNow() : 0,
                                              server.control_ && server.control_->Paused()),
                           server);
                for (const std::string& message : server.feed_.History()) {
                    self->Send(message, server);
                }
                self->ReadCommand(server);
            });
    }

    void Send(const std::string& message, Impl& server) {
        if (!IsClient() || closed_) {
            return;
        }
        if (queuedBytes_ + message.size() > kClientQueueBytes) {
            server.slow_++;
            Shut();
            return;
        }
        queue_.push_back(message);
        queuedBytes_ += message.size();
        if (!writing_) {
            WriteNext();
        }
    }

    void Shut() {
        if (closed_) {
            return;
        }
        closed_ = true;
        open_ = false;
        boost::system::error_code ec;
        Socket().shutdown(tcp::socket::shutdown_both, ec);
        Socket().close(ec);
    }

  private:
    void WriteNext() {
        writing_ = true;
        ws_->text(true);
        ws_->async_write(asio::buffer(queue_.front()),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->writing_ = false;
                             if (ec || self->closed_) {
                                 self->Shut();
                                 return;
                             }
                             self->queuedBytes_ -= self->queue_.front().size();
                             self->queue_.pop_front();
                             if (!self->queue_.empty()) {
                                 self->WriteNext();
                             }
                         });
    }

    void ReadCommand(Impl& server) {
        ws_->async_read(
            incoming_, [self = shared_from_this(), &server](beast::error_code ec, std::size_t) {
                if (ec || self->closed_) {
                    self->Shut();
                    return;
                }
                const std::string text = beast::buffers_to_string(self->incoming_.data());
                self->incoming_.consume(self->incoming_.size());
                server.OnCommand(*self, text);
                if (!self->closed_) {
                    self->ReadCommand(server);
                }
            });
    }

    tcp::socket socket_;
    live::WallClock::time_point accepted_;
    beast::flat_buffer buffer_;
    beast::flat_buffer incoming_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::string_body> response_;
    std::optional<websocket::stream<tcp::socket>> ws_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool responding_ = false;
    bool open_ = false;
    bool closed_ = false;
};

void PanelServer::Impl::Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
            return;
        }
        if (!ec) {
            if (connections_.size() >= kMaxConnections) {
                refused_++;
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                socket.non_blocking(true, ec);
                auto connection =
                    std::make_shared<Connection>(std::move(socket), live::WallClock::now());
                connections_.push_back(connection);
                connection->ReadRequest(*this);
            }
        }
        Accept();
    });
}

void PanelServer::Impl::Prune() {
    std::erase_if(connections_, [](const std::shared_ptr<Connection>& connection) {
        return connection->Closed();
    });
}

void PanelServer::Impl::CloseSlowRequests(live::WallClock::time_point now) {
    for (const std::shared_ptr<Connection>& connection : connections_) {
        if (connection->AwaitingRequest() && now - connection->Accepted() > kRequestTime) {
            connection->Shut();
        }
    }
}

void PanelServer::Impl::CloseConnection(Connection& connection) {
    connection.Shut();
}

void PanelServer::Impl::Collect(std::vector<live::net::PollEntry>& entries) {
    if (acceptor_.is_open()) {
        live::net::PollEntry entry;
        entry.handle = acceptor_.native_handle();
        entry.wantRead = true;
        entries.push_back(entry);
    }
    for (const std::shared_ptr<Connection>& connection : connections_) {
        if (connection->Closed()) {
            continue;
        }
        live::net::PollEntry entry;
        entry.handle = connection->Socket().native_handle();
        entry.wantRead = true;
        entry.wantWrite = connection->Writing();
        entries.push_back(entry);
    }
}

void PanelServer::Impl::Broadcast(const std::string& message) {
    for (const std::shared_ptr<Connection>& connection : connections_) {
        connection->Send(message, *this);
    }
}

void PanelServer::Impl::Respond(const std::shared_ptr<Connection>& connection, http::status status,
                                std::string_view type, std::string body) {
    http::response<http::string_body> response{status, connection->Request().version()};
    response.set(http::field::server, "kavrel-sim panel");
    response.set(http::field::content_type, std::string(type));
    response.set(http::field::cache_control, "no-store");
    // The page is the panel's alone: no framing by another page (its buttons drive the
    // run), no token leaking through a referrer, nothing loaded from elsewhere.
    response.set("Content-Security-Policy",
                 "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                 "connect-src 'self'; img-src data:; frame-ancestors 'none'");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(false);
    response.body() = std::move(body);
    response.prepare_payload();
    connection->Respond(std::move(response));
}

void PanelServer::Impl::OnRequest(const std::shared_ptr<Connection>& connection) {
    const http::request<http::empty_body>& request = connection->Request();
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view host(request[http::field::host].data(),
                                request[http::field::host].size());
    const std::string_view origin(request[http::field::origin].data(),
                                  request[http::field::origin].size());
    const bool upgrade = websocket::is_upgrade(request);
    const AccessCheck access{token_, host_, loopbackOnly_};
    if (const std::optional<std::string> refusal =
            RefusalOf(access, target, host, origin, upgrade)) {
        refused_++;
        Respond(connection, http::status::forbidden, "text/plain; charset=utf-8",
                "refused: " + *refusal + "\n");
        return;
    }
    const std::string_view path = TargetPath(target);
    if (upgrade && path == "/ws") {
        connection->Upgrade(*this);
        return;
    }
    if (request.method() != http::verb::get) {
        Respond(connection, http::status::method_not_allowed, "text/plain; charset=utf-8",
                "only GET\n");
        return;
    }
    if (path == "/" && !upgrade) {
        Respond(connection, http::status::ok, "text/html; charset=utf-8", PanelPage());
        return;
    }
    Respond(connection, http::status::not_found, "text/plain; charset=utf-8", "not found\n");
}

void PanelServer::Impl::OnCommand(Connection& connection, std::string_view text) {
    std::string why;
    const std::optional<PanelCommand> command = ParseCommand(text, why);
    if (!command) {
        connection.Send(ErrorMessage(why), *this);
        return;
    }
    if (control_ == nullptr) {
        return;
    }
    try {
        std::visit([&](const auto& what) { Do(connection, what); }, *command);
    } catch (const std::invalid_argument& error) {
        connection.Send(ErrorMessage(error.what()), *this);
    }
}

void PanelServer::Impl::Do(Connection& /*connection*/, const PauseCommand& command) {
    control_->SetPaused(command.pause);
    feed_.Publish(
        nlohmann::json(
            {{"t", "paused"}, {"paused", control_->Paused()}, {"at", control_->TimeNow()}})
            .dump());
}

void PanelServer::Impl::Do(Connection& /*connection*/, const TestControlCommand& command) {
    // Traced and echoed by the run, so that every client sees it as a scenario's would be.
    control_->TestControl(command.request);
    recording_.AddTestControl(control_->SimulationTime(), command.request);
}

void PanelServer::Impl::Do(Connection& /*connection*/, const SpeedCommand& command) {
    control_->SetSpeed(command.factor);
    feed_.Publish(
        nlohmann::json({{"t", "speed"}, {"factor", control_->Speed()}, {"at", control_->TimeNow()}})
            .dump());
}

void PanelServer::Impl::Do(Connection& /*connection*/, const StopCommand& /*command*/) {
    feed_.Publish(nlohmann::json({{"t", "stopped"}, {"at", control_->TimeNow()}}).dump());
    control_->EndRun();
}

void PanelServer::Impl::Do(Connection& connection, const SaveCommand& /*command*/) {
    if (!recording_.CanSave()) {
        connection.Send(ErrorMessage("this run's scenario cannot be saved (it was not read "
                                     "from one file as it stands)"),
                        *this);
        return;
    }
    const std::string name = scenario_.name.empty() ? "scenario" : scenario_.name;
    connection.Send(nlohmann::json({{"t", "scenario"},
                                    {"text", recording_.Save(control_->TimeNow())},
                                    {"at", control_->TimeNow()}})
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    *this);
}

void PanelServer::Impl::Do(Connection& /*connection*/, const InjectCommand& command) {
    if (command.bus < 0 || static_cast<std::size_t>(command.bus) >= scenario_.buses.size()) {
        throw std::invalid_argument("inject: no bus " + std::to_string(command.bus));
    }
    const std::int64_t at = control_->InjectFrame(command.bus, origin_, command.frame);
    recording_.AddFrame(at, command.bus, command.frame);
}

void PanelServer::Impl::Do(Connection& /*connection*/, const CallCommand& command) {
    const runner::ScriptCallOutcome outcome = control_->CallScript(command.node, command.call);
    const std::int64_t at = control_->SimulationTime();
    // A call the module refused was not made: a scenario's action would not reproduce it.
    if (outcome.ok) {
        recording_.AddCall(at, command.node, command.call);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string bytes;
    for (const std::uint8_t byte : outcome.bytes) {
        bytes += kDigits[byte >> 4];
        bytes += kDigits[byte & 0x0f];
    }
    nlohmann::json answer = {
        {"t", "answer"},        {"at", at},
        {"node", command.node}, {"name", std::string(scenario::InfoOf(command.call.function).name)},
        {"ok", outcome.ok},     {"error", outcome.error},
        {"bytes", bytes}};
    if (outcome.hasResult) {
        answer["value"] = outcome.value;
    }
    feed_.Publish(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

PanelServer::PanelServer(const std::string& host, std::uint16_t port,
                         const scenario::Scenario& scenario, const std::string& scenarioFile)
    : impl_(std::make_unique<Impl>(host, port, scenario, scenarioFile)) {}

PanelServer::~PanelServer() = default;

std::string PanelServer::Url() const {
    return impl_->Url();
}

output::TraceListener& PanelServer::Trace() {
    return impl_->Feed();
}

void PanelServer::Attach(live::BusAccess& bus) {
    impl_->SetAccess(bus);
}

void PanelServer::AttachControl(live::RunControl& control) {
    impl_->SetControl(control);
}

void PanelServer::Pump(live::WallClock::time_point now) {
    impl_->Pump(now);
}

void PanelServer::Collect(std::vector<live::net::PollEntry>& entries) {
    impl_->Collect(entries);
}

void PanelServer::Serve(std::span<const live::net::PollEntry> /*entries*/,
                        live::WallClock::time_point /*now*/) {
    // The io_context knows which of its sockets are ready: the wait only woke the thread.
    impl_->Poll();
}

std::optional<live::WallClock::time_point> PanelServer::NextWake() const {
    return impl_->NextClock();
}

void PanelServer::OnFrame(int, std::int64_t, const sim::CanFrame&, std::optional<live::Origin>) {
    // The frames come through the trace (Trace()), which knows the NM PDUs and senders.
}

void PanelServer::Close() {
    impl_->Close();
}

std::string PanelServer::SummaryLine() const {
    return impl_->Summary();
}

}  // namespace kavrel::panel
