#include "sim/live/live_options.h"

#include <charconv>

namespace kavrel::live {

namespace {

std::optional<std::uint16_t> Port(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& why) {
    ListenAddress address;
    std::string_view port = text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            why = "'" + std::string(text) + "' is not [ADDRESS]:PORT";
            return std::nullopt;
        }
        address.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        if (text.find(':') != colon) {
            why = "'" + std::string(text) + "': write an IPv6 address in brackets, [::1]:PORT";
            return std::nullopt;
        }
        if (colon > 0) {
            address.host = std::string(text.substr(0, colon));
        }
        port = text.substr(colon + 1);
    }
    const std::optional<std::uint16_t> number = Port(port);
    if (!number || address.host.empty()) {
        why = "'" + std::string(text) + "' is not HOST:PORT (a port from 0 to 65535)";
        return std::nullopt;
    }
    address.port = *number;
    return address;
}

std::optional<SocketCanLink> ParseSocketCanLink(std::string_view text, std::string& why) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size()) {
        why = "'" + std::string(text) + "' is not BUS=INTERFACE (for example body=vcan0)";
        return std::nullopt;
    }
    return SocketCanLink{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

}  // namespace kavrel::live
