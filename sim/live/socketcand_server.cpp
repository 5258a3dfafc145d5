/*
 * Carries text between TCP clients and the simulated buses through one input and one output buffer
 * per client. Collect lists the sockets to poll and Serve takes the results by the same positions,
 * reading and handling input; Pump handles input that was held back and flushes what has been
 * queued. Bus events are only appended to the output buffers, and Flush sends them later. Drop
 * closes a socket but leaves its entry in place, so that loops over the clients stay valid until
 * RemoveDropped erases it. Attach has to come before clients are accepted, because accepting and
 * handling input use the bus.
 */
#include "sim/live/socketcand_server.h"

#include <algorithm>

#include "sim/live/live_error.h"

namespace kavrel::live {

namespace {

// Sent bytes are cut from the front of a client's output once this many have gathered.
constexpr std::size_t kCompactAfter = 64 * 1024;
// Connections accepted per wakeup.
constexpr int kAcceptsPerWakeup = 8;

// Only exactly 1 takes the singular, so zero gives "0 clients".
std::string Count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Rounds down: 262144 bytes give "256 KiB", 1000 bytes give "0 KiB".
std::string KiB(std::size_t bytes) {
    return std::to_string(bytes / 1024) + " KiB";
}

}  // namespace

// Held through unique_ptr, so a client's address stays the same when the list grows. The two
// offsets never pass the ends of their buffers.
struct SocketcandServer::Client {
    Client(net::Socket s, std::string p, Origin o, std::vector<std::string> buses)
        : socket(std::move(s)), peer(std::move(p)), origin(o), session(std::move(buses)) {}

    // Counts unsent bytes, held ones included. The sent front that has not been cut off yet does
    // not count against the output limit.
    std::size_t Pending() const { return output.size() - outputSent; }

    net::Socket socket;
    std::string peer;
    Origin origin;
    SocketcandSession session;
    MessageSplitter splitter;
    std::string input;  // read, not yet handled from inputUsed on
    std::size_t inputUsed = 0;
    std::string output;  // to be sent from outputSent on
    std::size_t outputSent = 0;
    // While holding: only output before holdFrom is sent, until holdUntil.
    bool holding = false;
    // An offset into output, so it has to move whenever the front of output is cut.
    std::size_t holdFrom = 0;
    WallClock::time_point holdUntil{};
    // Set after a refused open: no more input is read or handled, and Flush drops the client once
    // its output is empty.
    bool closeWhenSent = false;
    bool dropped = false;
};

SocketcandServer::SocketcandServer(const std::string& host, std::uint16_t port,
                                   std::vector<std::string> busNames, ServerLimits limits)
    : busNames_(std::move(busNames)), limits_(limits) {
    try {
        listener_ = net::Listen(host, port);
    } catch (const net::NetError& error) {
        throw LiveError(std::string("socketcand server: ") + error.what());
    }
    // Read back from the socket rather than built from the arguments, since with port 0 the number
    // is known only after listening.
    address_ = net::LocalAddress(listener_.Get());
}

// Defined here because destroying the client list needs the complete Client type, which the header
// only declares.
SocketcandServer::~SocketcandServer() = default;

void SocketcandServer::Queue(Client& client, std::string_view text) {
    if (client.dropped) {
        return;
    }
    // The limit itself is still allowed: with 262144 and 262000 bytes pending, a text of 144 bytes
    // fits and one of 145 disconnects the client.
    if (client.Pending() + text.size() > limits_.outputBytes) {
        fellBehind_++;
        Drop(client, "disconnected: it fell behind (more than " + KiB(limits_.outputBytes) +
                         " waiting to be sent); the simulation does not wait for its clients");
        return;
    }
    client.output.append(text);
}

void SocketcandServer::Drop(Client& client, const std::string& why) {
    if (client.dropped) {
        return;
    }
    // An empty reason closes quietly, as Flush does after a planned close.
    if (!why.empty() && bus_ != nullptr) {
        bus_->Note("client " + client.peer + " " + why);
    }
    client.socket.Close();
    client.dropped = true;
}

void SocketcandServer::RemoveDropped() {
    std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->dropped; });
}

void SocketcandServer::Flush(Client& client, WallClock::time_point now) {
    if (client.dropped) {
        return;
    }
    if (client.holding && now >= client.holdUntil) {
        client.holding = false;
    }
    // During a hold the reply that entered raw mode can leave while the frames queued after it
    // stay.
    const std::size_t end = client.holding ? client.holdFrom : client.output.size();
    while (client.outputSent < end) {
        const net::IoResult sent = net::Send(
            client.socket.Get(), client.output.data() + client.outputSent, end - client.outputSent);
        // A send that succeeds with zero bytes falls through to the break, so it cannot spin this
        // loop.
        if (sent.status == net::IoStatus::Done && sent.bytes > 0) {
            client.outputSent += sent.bytes;
            continue;
        }
        if (sent.status == net::IoStatus::Closed || sent.status == net::IoStatus::Failed) {
            Drop(client, "disconnected");
            return;
        }
        break;
    }
    // With nothing left the offsets start again at 0. If a hold is still running, holdFrom 0 means
    // that whatever is queued next is held too.
    if (client.outputSent == client.output.size()) {
        client.output.clear();
        client.outputSent = 0;
        client.holdFrom = 0;
        // Waiting for an empty output lets the error reply go out before the connection closes.
        if (client.closeWhenSent) {
            Drop(client, "");
        }
    } else if (client.outputSent >= kCompactAfter) {
        // Erasing moves the remaining bytes to the front, which would be costly after each small
        // send; hence the threshold.
        client.output.erase(0, client.outputSent);
        // Keeps holdFrom at the same byte: 70000 with 66000 sent becomes 4000. An old value from
        // an ended hold may be smaller than the cut and stops at 0.
        client.holdFrom -= std::min(client.holdFrom, client.outputSent);
        client.outputSent = 0;
    }
}

void SocketcandServer::ReadFrom(Client& client) {
    const std::size_t unhandled = client.input.size() - client.inputUsed;
    // Also makes sure that room below is at least one byte.
    if (client.dropped || client.closeWhenSent || unhandled >= limits_.inputBytes) {
        return;
    }
    // Handled bytes go first, so the buffer stays within inputBytes after the read.
    if (client.inputUsed > 0) {
        client.input.erase(0, client.inputUsed);
        client.inputUsed = 0;
    }
    const std::size_t room = limits_.inputBytes - unhandled;
    const std::size_t had = client.input.size();
    client.input.resize(had + room);
    const net::IoResult got = net::Receive(client.socket.Get(), client.input.data() + had, room);
    // Cuts the buffer back to what arrived; any status but Done adds nothing.
    client.input.resize(had + (got.status == net::IoStatus::Done ? got.bytes : 0));
    if (got.status == net::IoStatus::Closed) {
        Drop(client, "disconnected");
    } else if (got.status == net::IoStatus::Failed) {
        Drop(client, "disconnected: " + net::LastErrorText());
    }
}

void SocketcandServer::HandleInput(Client& client, WallClock::time_point now) {
    // Checked again before each message, since a Send below can fill the client's share of waiting
    // frames. What is left over stays in input for a later call.
    while (!client.dropped && !client.closeWhenSent &&
           bus_->Waiting(client.origin) < limits_.framesWaiting) {
        std::optional<StreamPiece> piece = client.splitter.Next(client.input, &client.inputUsed);
        if (!piece) {
            break;
        }
        SocketcandSession::Outcome outcome = client.session.Handle(*piece);
        if (!outcome.note.empty()) {
            bus_->Note("client " + client.peer + ": " + outcome.note);
        }
        if (!outcome.reply.empty()) {
            errorReplies_ += outcome.reply.starts_with("< error") ? 1 : 0;
            Queue(client, outcome.reply);
        }
        // Taken after the reply was queued, so the reply lies before holdFrom and frames that
        // follow lie behind it. If output holds 20 bytes now, the first 20 may go and the rest
        // waits.
        if (outcome.enteredRaw) {
            client.holding = true;
            client.holdFrom = client.output.size();
            client.holdUntil = now + limits_.rawModeHold;
        }
        if (outcome.frame && client.session.Bus()) {
            framesIn_++;
            bus_->Send(*client.session.Bus(), client.origin, *outcome.frame);
        }
        // Ends the loop at its next check, so messages behind the refused one are not handled.
        if (outcome.close) {
            client.closeWhenSent = true;
        }
    }
    if (client.inputUsed == client.input.size()) {
        client.input.clear();
        client.inputUsed = 0;
    }
}

void SocketcandServer::AcceptWaiting(WallClock::time_point now) {
    for (int i = 0; i < kAcceptsPerWakeup; ++i) {
        net::Socket socket = net::Accept(listener_.Get());
        // No valid socket means nothing more to accept for now. Connections beyond the per-wakeup
        // count are left for a later call.
        if (!socket.Valid()) {
            return;
        }
        std::string peer = net::PeerAddress(socket.Get());
        // A refused connection gets no Client, hence no output buffer: its reply is tried once and
        // the result is not looked at.
        if (clients_.size() >= limits_.maxClients) {
            refused_++;
            const std::string reply =
                FormatError("too many clients (" + std::to_string(limits_.maxClients) + ")");
            net::Send(socket.Get(), reply.data(), reply.size());
            bus_->Note("client " + peer + " refused: " + std::to_string(limits_.maxClients) +
                       " clients are connected");
            continue;
        }
        accepted_++;
        net::SetSendBuffer(socket.Get(), limits_.socketSendBuffer);
        bus_->Note("client " + peer + " connected");
        // The note and the origin need the peer's text, so both come before it is moved into the
        // Client.
        const Origin origin = bus_->NewOrigin("client " + peer);
        clients_.push_back(
            std::make_unique<Client>(std::move(socket), std::move(peer), origin, busNames_));
        // The greeting is sent right away instead of waiting for the next poll.
        Queue(*clients_.back(), kHiReply);
        Flush(*clients_.back(), now);
    }
}

void SocketcandServer::Pump(WallClock::time_point now) {
    // Needs no poll result: it picks up input that stopped at framesWaiting once the bus has taken
    // some frames.
    for (const std::unique_ptr<Client>& client : clients_) {
        HandleInput(*client, now);
        Flush(*client, now);
    }
    RemoveDropped();
}

void SocketcandServer::Collect(std::vector<net::PollEntry>& entries) {
    // The listener goes first and the clients follow in list order, so entry i + 1 belongs to
    // client i. Serve depends on this.
    net::PollEntry listen;
    listen.handle = listener_.Get();
    listen.wantRead = true;
    entries.push_back(listen);
    for (const std::unique_ptr<Client>& c : clients_) {
        net::PollEntry entry;
        entry.handle = c->socket.Get();
        // Matches the conditions under which input is taken. Asking for more would wake the loop
        // again and again for data that nobody reads.
        entry.wantRead = !c->closeWhenSent && c->input.size() - c->inputUsed < limits_.inputBytes &&
                         bus_->Waiting(c->origin) < limits_.framesWaiting;
        // Held bytes do not count, or a writable socket would keep waking the loop until the hold
        // ends. NextWake covers that moment instead.
        entry.wantWrite = (c->holding ? c->holdFrom : c->output.size()) > c->outputSent;
        entries.push_back(entry);
    }
}

void SocketcandServer::Serve(std::span<const net::PollEntry> entries, WallClock::time_point now) {
    // The clients are those Collect saw: none is added or removed in between.
    for (std::size_t i = 0; i < clients_.size() && i + 1 < entries.size(); ++i) {
        Client& client = *clients_[i];
        const net::PollEntry& entry = entries[i + 1];
        // A failed socket is read as well, so that the receive reports the error and the client is
        // dropped.
        if (entry.readable || entry.failed) {
            ReadFrom(client);
        }
        // Runs without new bytes too, as earlier input may still be waiting for room on the bus.
        HandleInput(client, now);
        if (entry.writable || entry.failed) {
            Flush(client, now);
        }
    }
    // Comes before accepting, so that places freed in this wakeup count for new connections.
    RemoveDropped();
    if (!entries.empty() && (entries[0].readable || entries[0].failed)) {
        AcceptWaiting(now);
    }
}

std::optional<WallClock::time_point> SocketcandServer::NextWake() const {
    std::optional<WallClock::time_point> wake;
    for (const std::unique_ptr<Client>& c : clients_) {
        // A hold with nothing behind it needs no wakeup. Of several, the earliest end counts: with
        // holds ending in 30 and 50 ms the answer is 30.
        if (c->holding && c->output.size() > c->holdFrom && (!wake || c->holdUntil < *wake)) {
            wake = c->holdUntil;
        }
    }
    return wake;
}

void SocketcandServer::OnFrame(int bus, std::int64_t timeNs, const sim::CanFrame& frame,
                               std::optional<Origin> from) {
    frameText_.clear();
    // The frame is turned into text at the first client that wants it, so a frame without
    // listeners costs no formatting. A session without a bus does not compare equal to any index.
    for (const std::unique_ptr<Client>& c : clients_) {
        if (c->dropped || c->session.CurrentMode() != SocketcandSession::Mode::Raw ||
            c->session.Bus() != bus || (from && *from == c->origin)) {
            continue;
        }
        if (frameText_.empty()) {
            AppendFrame(frameText_, timeNs, frame);
        }
        // Counted per client: one frame queued for three clients adds three.
        framesOut_++;
        Queue(*c, frameText_);
    }
}

void SocketcandServer::OnErrorFrame(const LiveErrorFrame& error) {
    frameText_.clear();
    // The origin test is the reverse of the one for frames: there the named client is left out,
    // here, if one is named, it alone gets the text.
    for (const std::unique_ptr<Client>& c : clients_) {
        if (c->dropped || c->session.CurrentMode() != SocketcandSession::Mode::Raw ||
            c->session.Bus() != error.bus || (error.changeOf && *error.changeOf != c->origin)) {
            continue;
        }
        if (frameText_.empty()) {
            AppendErrorFrame(frameText_, error.timeNs, error.classes);
        }
        errorFramesOut_++;
        Queue(*c, frameText_);
    }
}

void SocketcandServer::Close() {
    const WallClock::time_point now = WallClock::now();
    for (const std::unique_ptr<Client>& c : clients_) {
        // Lifts the hold so that the last Flush can send held frames too. What the socket does not
        // take in that one attempt is lost.
        c->holding = false;
        Flush(*c, now);
        c->socket.Close();
    }
    clients_.clear();
    listener_.Close();
}

std::string SocketcandServer::SummaryLine() const {
    std::string line = "socketcand on " + address_ + ": " + Count(accepted_, "client", "clients");
    // Both numbers appear as soon as either is above zero. Refused connections are not part of the
    // client count before them.
    if (fellBehind_ > 0 || refused_ > 0) {
        line += " (" + std::to_string(fellBehind_) + " disconnected for falling behind, " +
                std::to_string(refused_) + " refused)";
    }
    line += ", " + Count(framesIn_, "frame", "frames") + " from clients, " +
            Count(framesOut_, "frame", "frames") + " to clients";
    if (errorFramesOut_ > 0) {
        line += ", " + Count(errorFramesOut_, "error frame", "error frames") + " to clients";
    }
    if (errorReplies_ > 0) {
        line += ", " + Count(errorReplies_, "error reply", "error replies");
    }
    return line;
}

}  // namespace kavrel::live
