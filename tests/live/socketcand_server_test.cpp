// The socketcand server on real loopback sockets, with the simulation's side recorded:
// who gets which frames, and what happens to clients that flood, stop reading, send
// garbage or come one too many.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "sim/live/socketcand_server.h"

namespace kavrel::live {
namespace {

using namespace std::chrono_literals;

// The simulation's side: frames sent stay waiting until the test delivers them.
class RecordingBus final : public BusAccess {
  public:
    struct Sent {
        int bus;
        Origin origin;
        sim::CanFrame frame;
    };
    Origin NewOrigin(const std::string&) override { return next_++; }
    void Send(int bus, Origin origin, const sim::CanFrame& frame) override {
        sent.push_back(Sent{bus, origin, frame});
        waiting[origin]++;
    }
    std::size_t Waiting(Origin origin) const override {
        const auto it = waiting.find(origin);
        return it == waiting.end() ? 0 : it->second;
    }
    void Note(std::string text) override { notes.push_back(std::move(text)); }

    // Delivers every waiting frame of the sender, as a bus would.
    std::size_t DeliverAll(SocketcandServer& server) {
        std::size_t delivered = 0;
        for (; delivered_ < sent.size(); ++delivered_, ++delivered) {
            const Sent& s = sent[delivered_];
            waiting[s.origin]--;
            server.OnFrame(s.bus, 1'000'000, s.frame, s.origin);
        }
        return delivered;
    }
    bool Noted(const std::string& part) const {
        for (const std::string& note : notes) {
            if (note.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::vector<Sent> sent;
    std::vector<std::string> notes;
    std::map<Origin, std::size_t> waiting;

  private:
    Origin next_ = 0;
    std::size_t delivered_ = 0;
};

class SocketcandServerTest : public testing::Test {
  protected:
    void Start(ServerLimits limits) {
        server_ = std::make_unique<SocketcandServer>(
            "127.0.0.1", 0, std::vector<std::string>{"body", "chassis"}, limits);
        server_->Attach(bus_);
        port_ = static_cast<std::uint16_t>(
            std::stoi(server_->Address().substr(server_->Address().rfind(':') + 1)));
    }
    // One round of the live run's loop: collect, wait at most wait, serve, pump.
    void Round(std::chrono::milliseconds wait = 1ms) {
        std::vector<net::PollEntry> entries;
        server_->Collect(entries);
        net::Poll(entries, std::chrono::nanoseconds(wait).count());
        server_->Serve(entries, WallClock::now());
        server_->Pump(WallClock::now());
    }
    void Rounds(std::chrono::milliseconds total) {
        const auto end = WallClock::now() + total;
        while (WallClock::now() < end) {
            Round();
        }
    }

    net::Socket Connect() {
        net::Socket socket = net::Connect("127.0.0.1", port_);
        Rounds(20ms);
        return socket;
    }
    static void Write(const net::Socket& socket, const std::string& text) {
        std::size_t at = 0;
        while (at < text.size()) {
            const net::IoResult sent = net::Send(socket.Get(), text.data() + at, text.size() - at);
            ASSERT_NE(sent.status, net::IoStatus::Failed);
            ASSERT_NE(sent.status, net::IoStatus::Closed);
            at += sent.bytes;
        }
    }
    // What the client has received while the server ran for the time given; closed is
    // set when the server closed the connection.
    std::string Read(const net::Socket& socket, std::chrono::milliseconds during,
                     bool* closed = nullptr) {
        std::string text;
        const auto end = WallClock::now() + during;
        while (WallClock::now() < end) {
            Round();
            char buffer[4096];
            const net::IoResult got = net::Receive(socket.Get(), buffer, sizeof buffer);
            if (got.status == net::IoStatus::Done) {
                text.append(buffer, got.bytes);
            } else if (got.status != net::IoStatus::WouldBlock) {
                if (closed != nullptr) {
                    *closed = true;
                }
                break;
            }
        }
        return text;
    }
    // Connects, opens the bus and enters raw mode, reading each reply alone.
    net::Socket RawClient(const std::string& bus = "body") {
        net::Socket socket = Connect();
        EXPECT_EQ(Read(socket, 20ms), "< hi >");
        Write(socket, "< open " + bus + " >");
        EXPECT_EQ(Read(socket, 20ms), "< ok >");
        Write(socket, "< rawmode >");
        EXPECT_EQ(Read(socket, 20ms), "< ok >");
        return socket;
    }

    static sim::CanFrame Frame(std::uint32_t id, std::uint8_t byte) {
        return *sim::CanFrame::Make(id, 1, &byte);
    }

    RecordingBus bus_;
    std::unique_ptr<SocketcandServer> server_;
    std::uint16_t port_ = 0;
};

ServerLimits NoHold() {
    ServerLimits limits;
    limits.rawModeHold = 0ms;
    return limits;
}

TEST_F(SocketcandServerTest, EveryFrameOfABusReachesItsRawClientsButNotItsSender) {
    Start(NoHold());
    net::Socket a = RawClient();
    net::Socket b = RawClient();
    net::Socket other = RawClient("chassis");
    net::Socket bcm = Connect();
    EXPECT_EQ(Read(bcm, 20ms), "< hi >");
    Write(bcm, "< open body >");
    EXPECT_EQ(Read(bcm, 20ms), "< ok >");

    Write(a, "< send 123 1 41 >");
    Rounds(20ms);
    ASSERT_EQ(bus_.sent.size(), 1u);
    EXPECT_EQ(bus_.sent[0].bus, 0);
    EXPECT_EQ(bus_.sent[0].frame.id, 0x123u);
    bus_.DeliverAll(*server_);
    // A frame of a simulated node.
    server_->OnFrame(0, 2'000'000, Frame(0x501, 0x01), std::nullopt);
    server_->OnFrame(1, 2'000'000, Frame(0x222, 0x02), std::nullopt);

    EXPECT_EQ(Read(a, 30ms), " < frame 501 0.002000 01 >");
    EXPECT_EQ(Read(b, 30ms), " < frame 123 0.001000 41 > < frame 501 0.002000 01 >");
    EXPECT_EQ(Read(other, 30ms), " < frame 222 0.002000 02 >");
    EXPECT_EQ(Read(bcm, 30ms), "");
    EXPECT_EQ(server_->Clients(), 4u);
}

// A client is never waited for: once more than its output limit waits to be sent, it is
// disconnected with a note, and the others carry on.
TEST_F(SocketcandServerTest, AClientThatStopsReadingIsDisconnected) {
    ServerLimits limits = NoHold();
    limits.outputBytes = 64 * 1024;
    Start(limits);
    net::Socket reader = RawClient();
    net::Socket stuck = RawClient();
    std::size_t frames = 0;
    std::string read;
    // The kernel's buffers take a few megabytes first.
    while (server_->Clients() == 2 && frames < 2'000'000) {
        for (int i = 0; i < 1000; ++i, ++frames) {
            server_->OnFrame(0, 1000, Frame(0x100, static_cast<std::uint8_t>(i)), std::nullopt);
        }
        const auto start = WallClock::now();
        Round(0ms);
        EXPECT_LT(WallClock::now() - start, 50ms) << "the server waited";
        char buffer[65536];
        for (;;) {
            const net::IoResult got = net::Receive(reader.Get(), buffer, sizeof buffer);
            if (got.status != net::IoStatus::Done) {
                break;
            }
            read.append(buffer, got.bytes);
        }
    }
    EXPECT_EQ(server_->Clients(), 1u);
    EXPECT_TRUE(bus_.Noted("disconnected: it fell behind (more than 64 KiB waiting to be sent)"))
        << testing::PrintToString(bus_.notes);
    // The reader got everything so far, in order.
    read += Read(reader, 50ms);
    EXPECT_EQ(read.size(), frames * std::string(" < frame 100 0.000001 00 >").size());
    EXPECT_EQ(read.substr(0, 52), " < frame 100 0.000001 00 > < frame 100 0.000001 01 >");
}

// A flooding client gets only so many frames onto the bus at a time; the rest waits in
// TCP's buffers, and it comes in order as the bus takes the frames.
TEST_F(SocketcandServerTest, AFloodingClientIsHeldBackByItsFramesWaitingForTheBus) {
    ServerLimits limits = NoHold();
    limits.framesWaiting = 4;
    Start(limits);
    net::Socket flood = RawClient();
    std::string burst;
    for (int i = 0; i < 200; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "< send 7FF 1 %x >", i);
        burst += text;
    }
    Write(flood, burst);
    Rounds(30ms);
    EXPECT_EQ(bus_.sent.size(), 4u);
    std::vector<net::PollEntry> entries;
    server_->Collect(entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[1].wantRead) << "a client at its limit is not read";

    while (bus_.DeliverAll(*server_) > 0) {
        Rounds(2ms);
    }
    ASSERT_EQ(bus_.sent.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(bus_.sent[static_cast<std::size_t>(i)].frame.data[0], i & 0xFF);
    }
}

TEST_F(SocketcandServerTest, GarbageGetsErrorRepliesAndTheClientStays) {
    Start(NoHold());
    net::Socket client = RawClient();
    Write(client, "garbage < send 123 9 > < " + std::string(1000, 'x') + " > < send 321 1 2 >");
    EXPECT_EQ(Read(client, 30ms),
              "< error bytes outside a message >"
              "< error send: bad length '9' (0 to 8; CAN FD frames are not simulated) >"
              "< error a message longer than 256 characters >");
    ASSERT_EQ(bus_.sent.size(), 1u);
    EXPECT_EQ(bus_.sent[0].frame.id, 0x321u);
    EXPECT_EQ(server_->Clients(), 1u);
}

TEST_F(SocketcandServerTest, AnUnknownBusOrOneClientTooManyIsRefused) {
    ServerLimits limits = NoHold();
    limits.maxClients = 1;
    Start(limits);
    net::Socket first = Connect();
    EXPECT_EQ(Read(first, 20ms), "< hi >");
    net::Socket second = Connect();
    bool closed = false;
    EXPECT_EQ(Read(second, 50ms, &closed), "< error too many clients (1) >");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(bus_.Noted("refused: 1 clients are connected"));

    Write(first, "< open powertrain >");
    closed = false;
    EXPECT_EQ(Read(first, 50ms, &closed), "< error no bus 'powertrain' (buses: body, chassis) >");
    EXPECT_TRUE(closed);
    EXPECT_EQ(server_->Clients(), 0u);
}

// The "< ok >" that enters raw mode arrives alone; frames from then on follow after the
// hold, none lost.
TEST_F(SocketcandServerTest, FramesWaitBrieflyAfterTheReplyThatEntersRawMode) {
    ServerLimits limits;
    limits.rawModeHold = 150ms;
    Start(limits);
    net::Socket client = Connect();
    EXPECT_EQ(Read(client, 20ms), "< hi >");
    Write(client, "< open body >< rawmode >");
    Rounds(5ms);
    server_->OnFrame(0, 5'000, Frame(0x501, 1), std::nullopt);
    EXPECT_EQ(Read(client, 80ms), "< ok >< ok >");
    ASSERT_TRUE(server_->NextWake());
    EXPECT_EQ(Read(client, 150ms), " < frame 501 0.000005 01 >");
    EXPECT_FALSE(server_->NextWake());
}

}  // namespace
}  // namespace kavrel::live
