#include "sim/cli/version_text.h"

#include <system_error>

#include "sim/cli/default_module.h"
#include "sim/simhost/measurement_driver.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::cli {

std::string ToolIdentity() {
    return std::string(KAVREL_TOOL_VERSION) + " (git " + KAVREL_GIT_REVISION + ")";
}

std::string VersionText() {
    std::string text =
        std::string("kavrel-sim ") + KAVREL_TOOL_VERSION + " (git " + KAVREL_GIT_REVISION + ")\n";
    const std::filesystem::path module = DefaultModulePath();
    std::error_code ec;
    if (module.empty() || !std::filesystem::is_regular_file(module, ec)) {
        return text + "module: not found (" + module.string() + ")";
    }
    // The module tells its version itself once loaded; nothing runs.
    sim::SimHost host;
    sim::MeasurementDriver driver(host);
    std::string error;
    if (!driver.Load(module.string(), &error)) {
        return text + "module " + module.string() + ": " + error;
    }
    return text + "module " + module.string() + ": " + driver.VersionText();
}

}  // namespace kavrel::cli
