// A loaded shared library (dlopen on POSIX, LoadLibraryA on Windows), unloaded when the
// object is destroyed.
#pragma once

#include <memory>
#include <string>

namespace kavrel::sim {

class DynamicLibrary {
  public:
    // The library in the file at path, or null with *error describing why (error may be
    // null). A path without a directory is a file in the current directory: the loader's
    // search path is never used.
    static std::unique_ptr<DynamicLibrary> Open(const std::string& path, std::string* error);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Address of an exported symbol, or null.
    void* Symbol(const char* name) const;
    const std::string& Path() const { return path_; }

  private:
    DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

}  // namespace kavrel::sim
