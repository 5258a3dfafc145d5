// The PDU layout the simulator decodes with comes from Kavrel.INI read as the module
// reads it, also where a simpler reading would differ.
#include <gtest/gtest.h>

#include <string_view>

#include "sim/runner/pdu_layout.h"

namespace {

struct LayoutCase {
    const char* description;
    std::string_view ini;
    kavrel::output::PduLayout expected;
};

const LayoutCase kCases[] = {
    {"no FEATURES section", "[TIMER]\nNM_PDU_LENGTH=4\n", {8, 0, 1, 2}},
    {"quoted values",
     "[FEATURES]\nNM_PDU_LENGTH=\"6\"\nNM_PDU_NID_POSITION='1'\nNM_PDU_CBV_POSITION=0\n",
     {6, 1, 0, 2}},
    {"only the first FEATURES section",
     "[FEATURES]\nNM_PDU_LENGTH=6\n[FEATURES]\nNM_PDU_CBV_POSITION=5\n",
     {6, 0, 1, 2}},
    {"a broken section line keeps the section",
     "[FEATURES]\n[TIMER\nNM_PDU_LENGTH=4\n",
     {4, 0, 1, 2}},
    {"byte-order mark", "\xEF\xBB\xBF[FEATURES]\nNM_PDU_LENGTH=5\n", {5, 0, 1, 2}},
    {"a value without digits reads as 0", "[FEATURES]\nNM_PDU_LENGTH=off\n", {0, 0, 1, 0}},
    {"a bare key line hides a later value",
     "[FEATURES]\nNM_PDU_LENGTH\nNM_PDU_LENGTH=3\n",
     {8, 0, 1, 2}},
    {"node id and CBV on one byte give the default",
     "[FEATURES]\nNM_PDU_NID_POSITION=1\nNM_PDU_CBV_POSITION=1\n",
     {8, 0, 1, 2}},
};

TEST(SimulatorIni, PduLayoutFollowsTheModulesReading) {
    for (const LayoutCase& c : kCases) {
        const kavrel::output::PduLayout layout = kavrel::runner::PduLayoutOfIni(c.ini);
        EXPECT_EQ(layout.length, c.expected.length) << c.description;
        EXPECT_EQ(layout.nidPosition, c.expected.nidPosition) << c.description;
        EXPECT_EQ(layout.cbvPosition, c.expected.cbvPosition) << c.description;
        EXPECT_EQ(layout.userDataStart, c.expected.userDataStart) << c.description;
    }
}

}  // namespace
