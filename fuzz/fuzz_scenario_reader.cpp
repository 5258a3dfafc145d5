// Any bytes given to the scenario reader either read as a scenario or fail with
// InputError. Databases come from memory: body.dbc and chassis.dbc exist, broken.dbc has
// a syntax error, every other name is a missing file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/core/input_error.h"
#include "sim/database/dbc_reader.h"
#include "sim/scenario/scenario_reader.h"

namespace {

kavrel::database::NetworkDatabase LoadDatabase(const std::string& path) {
    if (path == "fuzz/body.dbc") {
        return kavrel::database::ReadDatabase(
            "BU_: Gateway Door Seat\nBA_DEF_ \"NmAsrBaseAddress\" HEX 0 2047;\n"
            "BA_DEF_ \"Baudrate\" INT 1 1000000;\nBA_ \"NmAsrBaseAddress\" 1024;\n"
            "BA_ \"Baudrate\" 250000;\nBO_ 1024 NM_Gateway: 8 Gateway\n",
            path);
    }
    if (path == "fuzz/chassis.dbc") {
        return kavrel::database::ReadDatabase("BU_: Gateway Brake\n", path);
    }
    if (path == "fuzz/broken.dbc") {
        return kavrel::database::ReadDatabase("BU_ Gateway\n", path);
    }
    throw kavrel::InputError(path, 0, "cannot open file: No such file or directory");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        kavrel::scenario::ReadScenario(text, "fuzz/scenario.yaml", LoadDatabase);
    } catch (const kavrel::InputError&) {
    }
    return 0;
}
