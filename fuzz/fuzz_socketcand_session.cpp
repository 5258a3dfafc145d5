// Any bytes from a socketcand client, cut into chunks at places the input chooses, through
// the message splitter and a session. Nothing may crash or hang, and what comes out must be
// sound: every reply is one whole message ("< ... >" with no bracket inside), every frame
// fits a classic CAN frame, and the splitter never holds more than one message's worth.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/live/socketcand_session.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckReply(std::string_view reply) {
    if (reply.empty()) {
        return;
    }
    Check(reply.size() >= 4 && reply.starts_with("< ") && reply.ends_with(" >"));
    const std::string_view inside = reply.substr(1, reply.size() - 2);
    Check(inside.find('<') == std::string_view::npos && inside.find('>') == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavrel::live;
    if (size == 0) {
        return 0;
    }
    // The first byte sets the chunk length (1 to 256), as a socket's reads would cut.
    const std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    MessageSplitter splitter;
    SocketcandSession session({"body", "chassis"});
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::string_view bytes = stream.substr(at, chunk);
        std::size_t used = 0;
        while (std::optional<StreamPiece> piece = splitter.Next(bytes, &used)) {
            Check(piece->text.size() <= kMaxMessageLength);
            const SocketcandSession::Outcome outcome = session.Handle(*piece);
            CheckReply(outcome.reply);
            if (outcome.frame) {
                Check(outcome.frame->dlc <= 8);
                Check(outcome.frame->id <= (outcome.frame->extended ? 0x1FFFFFFFu : 0x7FFu));
                Check(session.Bus().has_value());
            }
            if (outcome.close) {
                return 0;
            }
        }
        Check(used == bytes.size());
    }
    return 0;
}
