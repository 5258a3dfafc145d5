// kavrel-sim --version: the tool's version, the git revision it was configured from and
// the version text of the module it loads by default.
#pragma once

#include <string>

namespace kavrel::cli {

std::string VersionText();

}  // namespace kavrel::cli
