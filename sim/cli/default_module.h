// Where kavrel-sim finds the module library when --module is not given: a library of the
// module's file name beside the executable (an installed or copied tool), else the
// library that was built together with it.
#pragma once

#include <filesystem>

namespace kavrel::cli {

std::filesystem::path DefaultModulePath();

}  // namespace kavrel::cli
