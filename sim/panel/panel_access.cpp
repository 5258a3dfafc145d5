#include "sim/panel/panel_access.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace kavrel::panel {

std::string NewToken() {
    std::array<unsigned char, 16> bytes{};
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        throw std::runtime_error("cannot read /dev/urandom for the panel's token");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0f];
    }
    return token;
}

std::string_view TargetPath(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::optional<std::string_view> QueryValue(std::string_view target, std::string_view name) {
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        }
        if (end == std::string_view::npos) {
            break;
        }
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

namespace {

// "127.0.0.1:8080" -> "127.0.0.1", "[::1]:8080" -> "::1", "localhost" -> "localhost".
std::string_view HostName(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(1, close - 1);
    }
    return host.substr(0, host.find(':'));
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1") {
        return true;
    }
    return host.substr(0, 4) == "127." &&
           host.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::optional<std::string> RefusalOf(const AccessCheck& access, std::string_view target,
                                     std::string_view host, std::string_view origin,
                                     bool webSocket) {
    const std::optional<std::string_view> token = QueryValue(target, "token");
    if (!token || !SameSecret(*token, access.token)) {
        return "no valid token";
    }
    if (host.empty()) {
        return "no Host header";
    }
    if (access.loopbackOnly && !IsLoopbackHost(HostName(host))) {
        return "Host " + std::string(host) + " is not a loopback name";
    }
    if (webSocket && origin != "http://" + std::string(host)) {
        return origin.empty() ? std::string("no Origin header")
                              : "Origin " + std::string(origin) + " is not the panel's own";
    }
    // A page asks with an Origin only when a script of another page does (a form or a
    // fetch): never the panel's own page loading itself.
    if (!webSocket && !origin.empty() && origin != "http://" + std::string(host)) {
        return "Origin " + std::string(origin) + " is not the panel's own";
    }
    return std::nullopt;
}

}  // namespace kavrel::panel
