// Where kavrel-sim finds the module library when --module is not given: a library of the
// module's file name beside the executable (a copied tool), the installed module
// (lib/kavrel/ beside bin/, as cmake --install and the Debian package place it), else the
// library that was built together with it.
#pragma once

#include <filesystem>

namespace kavrel::cli {

std::filesystem::path DefaultModulePath();

}  // namespace kavrel::cli
