// The module library as a run loads it. The module reads its Kavrel.INI from the
// directory of its own library file, so a scenario that brings INI content gets a copy of
// the library in a fresh temporary directory with the INI file beside it; the build tree
// and the user's files are never written. Without INI content the library is loaded where
// it is, so an INI file the user keeps beside it applies.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace kavrel::runner {

// The module library cannot be found, copied or loaded.
class ModuleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class StagedModule {
  public:
    // Throws ModuleError when library is not a file or the copy cannot be made.
    StagedModule(const std::filesystem::path& library, const std::optional<std::string>& ini);
    // Removes the temporary directory, if one was made. Unload the library first.
    ~StagedModule();
    StagedModule(const StagedModule&) = delete;
    StagedModule& operator=(const StagedModule&) = delete;

    // The file to load.
    const std::filesystem::path& Path() const { return path_; }
    // The temporary directory; empty when the library is loaded in place.
    const std::filesystem::path& Directory() const { return directory_; }

  private:
    std::filesystem::path path_;
    std::filesystem::path directory_;
    int registered_[3] = {-1, -1, -1};  // the folder, the copy and the INI (exit_cleanup.h)
};

}  // namespace kavrel::runner
