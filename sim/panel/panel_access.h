// Who may use the panel: a request must carry the run's token, and a WebSocket must come
// from the panel's own page (its Origin). The token is the only secret: it is made from
// the system's random source for each run and printed in the panel's address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrel::panel {

// 32 hexadecimal digits (128 bits) from the system's random source. Throws
// std::runtime_error when the source cannot be read.
std::string NewToken();

// The value of name in a request target's query ("/ws?token=ab&x=1"); nullopt when the
// target has no such parameter. Values are taken as they stand (a token needs no decoding).
std::optional<std::string_view> QueryValue(std::string_view target, std::string_view name);
// The target without its query ("/ws").
std::string_view TargetPath(std::string_view target);

// Compares in time that depends on the lengths only, so that the time of an answer tells
// nothing of how much of a guessed token was right.
bool SameSecret(std::string_view a, std::string_view b);

struct AccessCheck {
    std::string_view token;       // the run's token
    std::string_view listenHost;  // the address the panel listens on ("127.0.0.1", "::1")
    bool loopbackOnly = true;     // listening on a loopback address
};

// Why a request is refused, or nullopt when it may go on. target is the request's target
// with its token; host and origin the Host and Origin headers (empty when absent).
// webSocket: the request asks to open the panel's WebSocket, which must name an Origin
// that is the page's own (http://HOST, HOST as the request's Host header). On a loopback
// address the Host must be a loopback name too, so that a page elsewhere whose name was
// made to point at 127.0.0.1 cannot reach the panel.
std::optional<std::string> RefusalOf(const AccessCheck& access, std::string_view target,
                                     std::string_view host, std::string_view origin,
                                     bool webSocket);

// True for an address of the loopback range (127.0.0.0/8, ::1) and for "localhost".
bool IsLoopbackHost(std::string_view host);

}  // namespace kavrel::panel
