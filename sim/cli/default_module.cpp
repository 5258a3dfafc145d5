#include "sim/cli/default_module.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kavrel::cli {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kModuleFileName = "Kavrel.dll";
#else
constexpr const char* kModuleFileName = "libkavrel.so";
#endif

// The running executable's file; empty when the system does not say.
fs::path ExecutablePath() {
#ifdef _WIN32
    char buffer[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return fs::path(buffer);
#else
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
#endif
}

}  // namespace

fs::path DefaultModulePath() {
    const fs::path executable = ExecutablePath();
    if (!executable.empty()) {
        fs::path beside = executable.parent_path() / kModuleFileName;
        std::error_code ec;
        if (fs::is_regular_file(beside, ec)) {
            return beside;
        }
        // Installed: the module in its own directory under the library directory, found
        // relative to the executable so that an unpacked or relocated tree works too.
        fs::path installed =
            (executable.parent_path() / KAVREL_INSTALLED_MODULE).lexically_normal();
        if (fs::is_regular_file(installed, ec)) {
            return installed;
        }
    }
    return fs::path(KAVREL_DEFAULT_MODULE);
}

}  // namespace kavrel::cli
