/*
 * Wraps the platform's library loader in an owning object, so that each successful load is matched
 * by one release in the destructor. The two halves implement the same operations and only one is
 * compiled. Addresses obtained from Symbol must not be used after the object is gone.
 */
#include "sim/simhost/dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kavrel::sim {

namespace {

// A bare file name would make the loader search its path (the system's libraries, the
// program's directory) instead of opening the file; it means the file in the current
// directory.
std::string AsFilePath(const std::string& path) {
#if defined(_WIN32)
    // A colon counts as a directory because "C:x.dll" already names a drive; prefixed, it would
    // become ".\C:x.dll".
    const bool hasDirectory = path.find_first_of("/\\:") != std::string::npos;
    return hasDirectory ? path : ".\\" + path;
#else
    return path.find('/') != std::string::npos ? path : "./" + path;
#endif
}

}  // namespace

#if defined(_WIN32)

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
    HMODULE handle = LoadLibraryA(AsFilePath(path).c_str());
    if (handle == nullptr) {
        if (error != nullptr) {
            *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        }
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(
        new DynamicLibrary(reinterpret_cast<void*>(handle), path));
}

DynamicLibrary::~DynamicLibrary() {
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* DynamicLibrary::Symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

#else

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved symbol fail here rather than at some later call; RTLD_LOCAL
    // keeps this library's symbols from resolving references in libraries loaded afterwards.
    void* handle = dlopen(AsFilePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            // Reading dlerror also clears it, so the text is fetched once and kept.
            const char* reason = dlerror();
            *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
        }
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

DynamicLibrary::~DynamicLibrary() {
    dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name) const {
    return dlsym(handle_, name);
}

#endif

}  // namespace kavrel::sim
