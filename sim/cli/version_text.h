// kavrel-sim --version: the tool's version, the git revision it was configured from and
// the version text of the module it loads by default.
#pragma once

#include <string>

namespace kavrel::cli {

std::string VersionText();
// "0.4.0 (git 1a2b3c4d5e6f)": what a campaign's results are keyed with besides the scenario.
std::string ToolIdentity();

}  // namespace kavrel::cli
