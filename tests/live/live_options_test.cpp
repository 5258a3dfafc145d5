// The live options as the command line writes them.
#include <gtest/gtest.h>

#include "sim/live/live_options.h"

namespace kavrel::live {
namespace {

TEST(ParseListenAddress, HostAndPortOrPortAlone) {
    struct Case {
        const char* text;
        const char* host;  // null: an error
        std::uint16_t port;
    };
    for (const Case& c : {
             Case{"127.0.0.1:29536", "127.0.0.1", 29536},
             Case{"0.0.0.0:1", "0.0.0.0", 1},
             Case{"localhost:0", "localhost", 0},
             Case{"[::1]:65535", "::1", 65535},
             Case{"29537", "127.0.0.1", 29537},
             Case{":0", "127.0.0.1", 0},
             Case{"127.0.0.1:65536", nullptr, 0},
             Case{"127.0.0.1:", nullptr, 0},
             Case{"127.0.0.1:-1", nullptr, 0},
             Case{"127.0.0.1:80x", nullptr, 0},
             Case{"127.0.0.1", nullptr, 0},
             Case{"::1:80", nullptr, 0},
             Case{"[::1]80", nullptr, 0},
             Case{"[]:80", nullptr, 0},
             Case{"", nullptr, 0},
         }) {
        SCOPED_TRACE(c.text);
        std::string why;
        const std::optional<ListenAddress> address = ParseListenAddress(c.text, why);
        if (c.host == nullptr) {
            EXPECT_FALSE(address);
            EXPECT_NE(why.find(c.text), std::string::npos) << why;
        } else {
            ASSERT_TRUE(address) << why;
            EXPECT_EQ(address->host, c.host);
            EXPECT_EQ(address->port, c.port);
        }
    }
}

TEST(ParseSocketCanLink, BusEqualsInterface) {
    std::string why;
    const std::optional<SocketCanLink> link = ParseSocketCanLink("body=vcan0", why);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->bus, "body");
    EXPECT_EQ(link->interfaceName, "vcan0");
    for (const char* bad : {"body", "=vcan0", "body=", ""}) {
        EXPECT_FALSE(ParseSocketCanLink(bad, why)) << bad;
        EXPECT_NE(why.find("BUS=INTERFACE"), std::string::npos);
    }
}

}  // namespace
}  // namespace kavrel::live
