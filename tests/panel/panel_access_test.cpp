// Who may use the panel: one table of requests with the answer each must get.
#include "sim/panel/panel_access.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kavrel::panel {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

TEST(PanelAccess, RefusesWhatLacksTheTokenOrComesFromAnotherPage) {
    struct Case {
        const char* what;
        const char* target;
        const char* host;
        const char* origin;
        bool webSocket;
        bool loopbackOnly;
        bool allowed;
    };
    const std::string page = std::string("/?token=") + kToken;
    const std::string ws = std::string("/ws?token=") + kToken;
    const std::string among = std::string("/?x=1&token=") + kToken + "&y";
    const Case cases[] = {
        {"the page with its token", page.c_str(), "127.0.0.1:8080", "", false, true, true},
        {"the page by localhost", page.c_str(), "localhost:8080", "", false, true, true},
        {"the page without a token", "/", "127.0.0.1:8080", "", false, true, false},
        {"an empty token", "/?token=", "127.0.0.1:8080", "", false, true, false},
        {"a token one digit short", "/?token=0123456789abcdef0123456789abcde", "127.0.0.1:8080", "",
         false, true, false},
        {"a wrong token", "/?token=f123456789abcdef0123456789abcdef", "127.0.0.1:8080", "", false,
         true, false},
        {"the token among other parameters", among.c_str(), "127.0.0.1:8080", "", false, true,
         true},
        {"the socket from the page", ws.c_str(), "127.0.0.1:8080", "http://127.0.0.1:8080", true,
         true, true},
        {"the socket from another page", ws.c_str(), "127.0.0.1:8080", "http://evil.example", true,
         true, false},
        {"the socket from another port", ws.c_str(), "127.0.0.1:8080", "http://127.0.0.1:8081",
         true, true, false},
        {"the socket without an Origin", ws.c_str(), "127.0.0.1:8080", "", true, true, false},
        {"the socket without a token", "/ws", "127.0.0.1:8080", "http://127.0.0.1:8080", true, true,
         false},
        // A name of another site made to point at 127.0.0.1 (DNS rebinding).
        {"a foreign Host on loopback", ws.c_str(), "evil.example:8080", "http://evil.example:8080",
         true, true, false},
        {"a foreign Host beyond loopback", ws.c_str(), "panel.lab:8080", "http://panel.lab:8080",
         true, false, true},
        {"no Host", page.c_str(), "", "", false, true, false},
        {"a script of another page asking for the page", page.c_str(), "127.0.0.1:8080",
         "http://evil.example", false, true, false},
    };
    for (const Case& c : cases) {
        const AccessCheck access{kToken, "127.0.0.1", c.loopbackOnly};
        const auto refusal = RefusalOf(access, c.target, c.host, c.origin, c.webSocket);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.what << ": " << refusal.value_or("allowed");
    }
}

TEST(PanelAccess, TokensAreLongAndDifferEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const std::string token = NewToken();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace kavrel::panel
