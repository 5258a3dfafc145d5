// Any bytes given to the DBC reader either read as a database or fail with InputError;
// anything else (a crash, a sanitizer report, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/core/input_error.h"
#include "sim/database/dbc_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        kavrel::database::NetworkDatabase db = kavrel::database::ReadDatabase(text, "fuzz.dbc");
        // Lookups on whatever was read must hold too.
        for (const std::string& node : db.nodes) {
            (void)db.FindNodeAttribute(node, "NmAsrNodeIdentifier");
        }
    } catch (const kavrel::InputError&) {
    }
    return 0;
}
