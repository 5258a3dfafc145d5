// One client's conversation with the socketcand server, without the socket: the modes of
// the protocol and what each message answers.
//
//   no bus      after connecting (the server has greeted with "< hi >"): only "open BUS"
//               is accepted; an unknown bus is refused with an error and the connection
//               is closed.
//   bcm         after "open": "send" puts frames on the bus, "rawmode" switches to raw
//               mode; the broadcast manager's own commands are refused, and no frames
//               are sent to the client.
//   raw         every frame of the bus is sent to the client; "send" as before,
//               "bcmmode" switches back.
// "echo" is answered in every mode. Every malformed message or refused command gets the
// error reply, and the session goes on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/live/socketcand_protocol.h"

namespace kavrel::live {

class SocketcandSession {
  public:
    enum class Mode { NoBus, Bcm, Raw };

    // What one piece of the stream asks of the server.
    struct Outcome {
        std::string reply;                   // sent to the client; may be empty
        std::optional<sim::CanFrame> frame;  // to be put on the session's bus
        bool close = false;                  // close the connection after the reply
        bool enteredRaw = false;             // the reply is the "< ok >" of entering raw mode
        std::string note;                    // for the run's messages (opened a bus, ...)
    };

    // busNames: the buses a client may open, by scenario bus index.
    explicit SocketcandSession(std::vector<std::string> busNames);

    Outcome Handle(const StreamPiece& piece);

    Mode CurrentMode() const { return mode_; }
    // The opened bus (a scenario bus index); nullopt before "open".
    std::optional<int> Bus() const { return bus_; }

  private:
    Outcome Open(const std::string& name);

    std::vector<std::string> busNames_;
    Mode mode_ = Mode::NoBus;
    std::optional<int> bus_;
};

}  // namespace kavrel::live
