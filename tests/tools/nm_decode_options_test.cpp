// The summary's "Decode NM" options and their note: what the mask decodes beyond a bus's
// NM range is named exactly, on its either side, for 11-bit and 29-bit identifiers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/cli/nm_decode_options.h"

namespace kavrel::cli {
namespace {

TEST(NmDecodeOptions, TheNoteNamesOnlyWhatTheMaskDecodesOutsideTheRange) {
    const struct {
        std::uint32_t base, count;
        bool extended;
        const char* id;
        const char* mask;
        const char* note;
    } cases[] = {
        {0x500, 64, false, "0x500", "0xFFFFFFC0", ""},  // an aligned block: nothing more
        {0x511, 3, false, "0x510", "0xFFFFFFFC",
         "the mask also decodes 0x510 outside the NM range 0x511 to 0x513"},
        {0x510, 3, false, "0x510", "0xFFFFFFFC",
         "the mask also decodes 0x513 outside the NM range 0x510 to 0x512"},
        {0x501, 6, false, "0x500", "0xFFFFFFF8",
         "the mask also decodes 0x500 and 0x507 outside the NM range 0x501 to 0x506"},
        {0x4FF, 2, false, "0x400", "0xFFFFFE00",
         "the mask also decodes 0x400 to 0x4FE and 0x501 to 0x5FF outside the NM range 0x4FF "
         "to 0x500"},
        {0x18DA0000, 16, true, "0x98DA0000", "0xFFFFFFF0", ""},
        {0x18DA0011, 3, true, "0x98DA0010", "0xFFFFFFFC",
         "the mask also decodes 0x18DA0010 outside the 29-bit NM range 0x18DA0011 to "
         "0x18DA0013"},
        {0x1FFFFFFE, 2, true, "0x9FFFFFFE", "0xFFFFFFFE", ""},
    };
    for (const auto& c : cases) {
        runner::BusSummary bus;
        bus.nmBase = c.base;
        bus.nmCount = c.count;
        bus.nmExtended = c.extended;
        const NmDecodeOptions decode = DecodeOptionsFor(bus, runner::PduPositions{});
        EXPECT_EQ(decode.options, std::string("-o autosar-nm.can_id:") + c.id +
                                      " -o autosar-nm.can_id_mask:" + c.mask +
                                      " -o autosar-nm.cbv_position:1 -o autosar-nm.sni_position:0")
            << std::hex << c.base;
        EXPECT_EQ(decode.note, c.note) << std::hex << c.base;
    }
}

}  // namespace
}  // namespace kavrel::cli
