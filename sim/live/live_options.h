// What a live run is asked to do besides pacing: where its socketcand server listens and
// which buses are joined to SocketCAN interfaces, as the command line writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::live {

// The port socketcand servers customarily use.
inline constexpr std::uint16_t kDefaultSocketcandPort = 29536;
inline constexpr const char* kDefaultListenHost = "127.0.0.1";

struct ListenAddress {
    std::string host = kDefaultListenHost;
    std::uint16_t port = kDefaultSocketcandPort;
};

struct SocketCanLink {
    std::string bus;
    std::string interfaceName;
};

struct LiveOptions {
    std::optional<ListenAddress> listen;  // nullopt: no socketcand server
    std::vector<SocketCanLink> socketcan;
};

// "HOST:PORT", "[IPV6]:PORT", ":PORT" or "PORT" (host 127.0.0.1); PORT 0 to 65535, 0
// letting the system choose. nullopt with why set for anything else.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& why);
// "BUS=INTERFACE".
std::optional<SocketCanLink> ParseSocketCanLink(std::string_view text, std::string& why);

}  // namespace kavrel::live
