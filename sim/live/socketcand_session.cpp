/*
 * Turns each message of a client into an Outcome, which the caller carries out; nothing here
 * touches a socket or a bus. Handle deals with malformed text, parse errors and echo first, and
 * then looks at the mode. Open is the only way out of NoBus, so a bus is set in both other modes.
 * Error replies leave mode and bus as they were.
 */
#include "sim/live/socketcand_session.h"

namespace kavrel::live {

namespace {

SocketcandSession::Outcome Reply(std::string text) {
    SocketcandSession::Outcome outcome;
    outcome.reply = std::move(text);
    return outcome;
}

}  // namespace

SocketcandSession::SocketcandSession(std::vector<std::string> busNames)
    : busNames_(std::move(busNames)) {}

SocketcandSession::Outcome SocketcandSession::Open(const std::string& name) {
    // The position in the list becomes the bus number; if two buses share a name, the first one is
    // opened.
    for (std::size_t b = 0; b < busNames_.size(); ++b) {
        if (busNames_[b] == name) {
            bus_ = static_cast<int>(b);
            mode_ = Mode::Bcm;
            Outcome outcome = Reply(std::string(kOkReply));
            outcome.note = "opened bus " + name;
            return outcome;
        }
    }
    // Lists the names for the error reply, as in "body, chassis". The name the client asked for is
    // cut to 32 characters there, so a long one cannot swell the reply.
    std::string known;
    for (const std::string& bus : busNames_) {
        known += (known.empty() ? "" : ", ") + bus;
    }
    // As the protocol has it: a refused open ends the connection.
    Outcome outcome =
        Reply(FormatError("no bus '" + name.substr(0, 32) + "' (buses: " + known + ")"));
    outcome.close = true;
    outcome.note = "asked for an unknown bus, closed";
    return outcome;
}

SocketcandSession::Outcome SocketcandSession::Handle(const StreamPiece& piece) {
    if (piece.kind == StreamPiece::Kind::Malformed) {
        return Reply(FormatError(piece.text));
    }
    Command command = ParseCommand(piece.text);
    if (command.kind == Command::Kind::Error) {
        return Reply(FormatError(command.error));
    }
    if (command.kind == Command::Kind::Echo) {
        return Reply(std::string(kEchoReply));
    }
    if (mode_ == Mode::NoBus) {
        if (command.kind == Command::Kind::Open) {
            return Open(command.bus);
        }
        return Reply(FormatError("open a bus first"));
    }
    switch (command.kind) {
        case Command::Kind::Open:
            return Reply(FormatError("a bus is open already"));
        case Command::Kind::RawMode: {
            Outcome outcome = Reply(std::string(kOkReply));
            // Compared before mode_ changes: a repeated "rawmode" is answered but starts no new
            // hold and gives no note.
            outcome.enteredRaw = mode_ != Mode::Raw;
            outcome.note = outcome.enteredRaw ? "raw mode" : "";
            mode_ = Mode::Raw;
            return outcome;
        }
        case Command::Kind::BcmMode:
            mode_ = Mode::Bcm;
            return Reply(std::string(kOkReply));
        case Command::Kind::Send: {
            // An accepted frame gets no reply.
            Outcome outcome;
            outcome.frame = command.frame;
            return outcome;
        }
        default:
            return Reply(FormatError("unexpected command"));
    }
}

}  // namespace kavrel::live
