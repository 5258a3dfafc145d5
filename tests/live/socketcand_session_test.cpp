// A client's conversation with the server, message by message: the replies, the frames
// put on the bus, the modes and when the connection is closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/live/socketcand_session.h"

namespace kavrel::live {
namespace {

struct Step {
    std::string message;  // content; "!why" for a malformed piece
    std::string reply;
    bool frame = false;
    bool close = false;
    bool enteredRaw = false;
};

void Converse(const std::vector<Step>& steps, SocketcandSession::Mode finalMode,
              std::optional<int> finalBus) {
    SocketcandSession session({"body", "chassis"});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.message);
        const StreamPiece piece =
            step.message.starts_with('!')
                ? StreamPiece{StreamPiece::Kind::Malformed, step.message.substr(1)}
                : StreamPiece{StreamPiece::Kind::Message, step.message};
        const SocketcandSession::Outcome outcome = session.Handle(piece);
        EXPECT_EQ(outcome.reply, step.reply);
        EXPECT_EQ(outcome.frame.has_value(), step.frame);
        EXPECT_EQ(outcome.close, step.close);
        EXPECT_EQ(outcome.enteredRaw, step.enteredRaw);
    }
    EXPECT_EQ(session.CurrentMode(), finalMode);
    EXPECT_EQ(session.Bus(), finalBus);
}

TEST(SocketcandSession, PythonCansConversation) {
    Converse({{"open chassis", "< ok >"},
              {"rawmode", "< ok >", false, false, true},
              {"send 53F 8 3f 0 0 0 0 0 0 0", "", true},
              {"send 123 0", "", true}},
             SocketcandSession::Mode::Raw, 1);
}

TEST(SocketcandSession, RefusesWhatItsModeDoesNotAllowAndGoesOn) {
    Converse(
        {{"echo", "< echo >"},
         {"send 123 0", "< error open a bus first >"},
         {"rawmode", "< error open a bus first >"},
         {"!bytes outside a message", "< error bytes outside a message >"},
         {"open body", "< ok >"},
         {"open chassis", "< error a bus is open already >"},
         // Frames may be sent before raw mode, as the protocol allows.
         {"send 123 0", "", true},
         {"filter 0 0 123 0", "< error filter is not offered: this server has raw mode only >"},
         {"rawmode", "< ok >", false, false, true},
         {"rawmode", "< ok >"},
         {"send 123 9", "< error send: bad length '9' (0 to 8; CAN FD frames are not simulated) >"},
         {"bcmmode", "< ok >"},
         {"echo", "< echo >"}},
        SocketcandSession::Mode::Bcm, 0);
}

TEST(SocketcandSession, AnUnknownBusEndsTheConnection) {
    Converse(
        {{"open powertrain", "< error no bus 'powertrain' (buses: body, chassis) >", false, true}},
        SocketcandSession::Mode::NoBus, std::nullopt);
}

}  // namespace
}  // namespace kavrel::live
