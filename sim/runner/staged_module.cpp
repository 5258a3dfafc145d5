#include "sim/runner/staged_module.h"

#include "sim/runner/exit_cleanup.h"

#include <fstream>
#include <random>
#include <system_error>

namespace kavrel::runner {

namespace fs = std::filesystem;

namespace {

// A new directory of its own under the system's temporary directory.
fs::path MakeFreshDirectory() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        throw ModuleError("no temporary directory for the module copy: " + ec.message());
    }
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("kavrel-sim-" + std::to_string(random() % 1000000000));
        if (fs::create_directory(candidate, ec)) {
            return candidate;
        }
        if (ec) {
            throw ModuleError("cannot create " + candidate.string() + ": " + ec.message());
        }
    }
    throw ModuleError("cannot create a temporary directory under " + base.string());
}

}  // namespace

StagedModule::StagedModule(const fs::path& library, const std::optional<std::string>& ini) {
    std::error_code ec;
    if (!fs::is_regular_file(library, ec)) {
        throw ModuleError("module library " + library.string() +
                          " not found (build the kavrel target, or pass --module PATH)");
    }
    if (!ini) {
        path_ = library;
        return;
    }
    directory_ = MakeFreshDirectory();
    path_ = directory_ / library.filename();
    if (!fs::copy_file(library, path_, ec)) {
        const std::string reason = ec.message();
        fs::remove_all(directory_, ec);
        throw ModuleError("cannot copy " + library.string() + " to " + path_.string() + ": " +
                          reason);
    }
    std::ofstream out(directory_ / "Kavrel.INI", std::ios::binary);
    out << *ini;
    out.close();
    if (!out) {
        fs::remove_all(directory_, ec);
        throw ModuleError("cannot write Kavrel.INI beside the module copy in " +
                          directory_.string());
    }
    registered_[0] = RegisterPath(directory_, true);
    registered_[1] = RegisterPath(path_, false);
    registered_[2] = RegisterPath(directory_ / "Kavrel.INI", false);
}

StagedModule::~StagedModule() {
    if (!directory_.empty()) {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
    for (int handle : registered_) {
        UnregisterPath(handle);
    }
}

}  // namespace kavrel::runner
