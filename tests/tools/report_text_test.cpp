// The text helpers of the writers: UTC times both ways, JSON text with hostile names, and
// the NM PDU fields of a layout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "sim/output/json_text.h"
#include "sim/output/nm_pdu_fields.h"
#include "sim/output/utc_time.h"

namespace kavrel::output {
namespace {

TEST(UtcTime, ParsesIso8601FormsAndFormatsBack) {
    struct Case {
        const char* text;
        const char* utc;
    };
    for (const Case& c : {
             Case{"2024-01-01", "2024-01-01T00:00:00Z"},
             Case{"2024-02-29T23:59", "2024-02-29T23:59:00Z"},
             Case{"2024-05-17T08:30:00Z", "2024-05-17T08:30:00Z"},
             Case{"2024-05-17 08:30:00.25z", "2024-05-17T08:30:00.250000000Z"},
             Case{"2024-05-17T08:30:00+02:00", "2024-05-17T06:30:00Z"},
             Case{"2024-01-01T00:30:00-0100", "2024-01-01T01:30:00Z"},
             Case{"2000-03-01T00:00:00.123456789123Z", "2000-03-01T00:00:00.123456789Z"},
             Case{"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
         }) {
        std::string error;
        const auto ns = ParseUtc(c.text, error);
        ASSERT_TRUE(ns) << c.text << ": " << error;
        EXPECT_EQ(FormatUtc(*ns), c.utc) << c.text;
    }
    std::string error;
    EXPECT_EQ(ParseUtc("2024-01-01T00:00:00Z", error), 1704067200LL * 1000000000LL);
    for (const char* bad :
         {"", "2024", "2023-02-29", "2024-13-01", "2024-01-01T24:00", "2024-01-01T00:00:60",
          "2024-01-01T00:00:00.", "2024-01-01T1:00", "2024-01-01T00:00+25:00", "2201-01-01",
          "1970-01-01T00:00+01:00", "2024-01-01T00:00:00Z trailing"}) {
        EXPECT_FALSE(ParseUtc(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(JsonText, StringsStayValidJsonWhateverTheBytes) {
    const std::string hostile = std::string("a\"b\\c\n\t\x01\x7F\0", 10) + "\xC3\xA9" +  // é
                                "\xFF" + "\xE2\x82" + "\xED\xA0\x80" + "\xF0\x9F\x98\x80";
    std::string out;
    json_text::AppendString(out, hostile);
    const nlohmann::json parsed = nlohmann::json::parse(out);
    EXPECT_EQ(parsed.get<std::string>(), std::string("a\"b\\c\n\t\x01\x7F\0", 10) + "\xC3\xA9" +
                                             "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" +
                                             "\xEF\xBF\xBD\xEF\xBF\xBD" + "\xF0\x9F\x98\x80");
    for (const auto& [ns, text] : std::initializer_list<std::pair<std::int64_t, const char*>>{
             {0, "0"}, {100250000, "0.10025"}, {1, "0.000000001"}, {-1500000000, "-1.5"}}) {
        out.clear();
        json_text::AppendSeconds(out, ns);
        EXPECT_EQ(out, text);
    }
}

TEST(NmPduFields, FollowTheLayoutAndTheFrameLength) {
    const std::array<std::uint8_t, 8> data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    struct Case {
        PduLayout layout;
        std::uint8_t dlc;
        std::optional<std::uint8_t> nodeId;
        std::optional<std::uint8_t> cbv;
        std::size_t userFrom;
        std::size_t userCount;
    };
    for (const Case& c : {
             Case{{8, 0, 1, 2}, 8, 0x11, 0x22, 2, 6}, Case{{8, 3, 0, 4}, 8, 0x44, 0x11, 4, 4},
             Case{{8, 8, 1, 2}, 8, std::nullopt, 0x22, 2, 6},  // no node-id byte
             Case{{8, 9, 9, 0}, 8, std::nullopt, std::nullopt, 0, 8},
             Case{{0, 0, 1, 0}, 8, std::nullopt, std::nullopt, 0, 0},
             Case{{6, 0, 1, 2}, 8, 0x11, 0x22, 2, 4},          // bytes past the PDU length
             Case{{8, 0, 1, 2}, 1, 0x11, std::nullopt, 0, 0},  // a short frame
         }) {
        const NmPduFields fields = DecodeNmPdu(c.layout, data.data(), c.dlc);
        EXPECT_EQ(fields.nodeId, c.nodeId);
        EXPECT_EQ(fields.cbv, c.cbv);
        EXPECT_EQ(fields.userData.size(), c.userCount);
        if (c.userCount > 0) {
            EXPECT_EQ(fields.userData.data(), data.data() + c.userFrom);
        }
    }
    const std::array<std::uint8_t, 2> rmr = {0x05, 0x01};
    EXPECT_TRUE(DecodeNmPdu(PduLayout{}, rmr.data(), 2).RepeatMessageRequest());
}

}  // namespace
}  // namespace kavrel::output
