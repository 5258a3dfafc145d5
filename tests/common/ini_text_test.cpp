// Whether a key takes its value from INI text or its built-in value, on every platform
// (the simulator asks this for the summary's sources). The number rules themselves are
// covered through the module's POSIX reader (tests/platform).
#include <gtest/gtest.h>

#include <string_view>

#include "common/ini_text.h"
#include "common/nm_ini_defaults.h"

namespace {

struct HasValueCase {
    const char* description;
    std::string_view text;
    bool hasValue;
    std::uint32_t read;  // with built-in value 640
};

const HasValueCase kCases[] = {
    {"plain value", "[TIMER]\nCANNM_MSG_CYCLE_TIME=100\n", true, 100},
    {"names compare case-insensitively", "[timer]\ncannm_msg_cycle_time=100\n", true, 100},
    {"empty value takes the built-in value", "[TIMER]\nCANNM_MSG_CYCLE_TIME=\n", false, 640},
    {"bare key takes the built-in value", "[TIMER]\nCANNM_MSG_CYCLE_TIME\n", false, 640},
    {"the first line of a key counts", "[TIMER]\nCANNM_MSG_CYCLE_TIME\nCANNM_MSG_CYCLE_TIME=5\n",
     false, 640},
    {"only the first section of a name counts", "[TIMER]\nX=1\n[TIMER]\nCANNM_MSG_CYCLE_TIME=100\n",
     false, 640},
    {"a broken section line keeps the section", "[TIMER]\n[FEATURES\nCANNM_MSG_CYCLE_TIME=100\n",
     true, 100},
    {"quotes are dropped", "[TIMER]\nCANNM_MSG_CYCLE_TIME=\"100\"\n", true, 100},
    {"a pair of quotes is an empty value", "[TIMER]\nCANNM_MSG_CYCLE_TIME=''\n", false, 640},
    {"a value without digits reads as 0", "[TIMER]\nCANNM_MSG_CYCLE_TIME=fast\n", true, 0},
    {"byte-order mark before the section", "\xEF\xBB\xBF[TIMER]\nCANNM_MSG_CYCLE_TIME=100\n", true,
     100},
    {"commented out", "[TIMER]\n;CANNM_MSG_CYCLE_TIME=100\n", false, 640},
    {"before any section", "CANNM_MSG_CYCLE_TIME=100\n[TIMER]\n", false, 640},
};

TEST(IniText, ValueOrBuiltIn) {
    const NmIniDefault& cycle = NmIniDefaultOf(NmIniKey::CycleTime);
    ASSERT_EQ(cycle.builtIn, 640);
    for (const HasValueCase& c : kCases) {
        EXPECT_EQ(IniTextHasValue(c.text, cycle.section, cycle.key), c.hasValue) << c.description;
        EXPECT_EQ(ReadIniIntFromText(c.text, cycle.section, cycle.key, cycle.builtIn), c.read)
            << c.description;
    }
}

}  // namespace
