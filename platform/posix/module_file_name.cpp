// The full path of a loaded library file, found with dladdr.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

std::string ProgramPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(path)) {
        return {};
    }
    return std::string(path, static_cast<std::size_t>(length));
}

// The loader keeps the name a library was opened by, which may be relative to the
// working directory of that moment; the directory is assumed unchanged since then.
std::string AbsolutePath(const char* path) {
    if (path[0] == '/') {
        return path;
    }
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string absolute(resolved);
    std::free(resolved);
    return absolute;
}

std::string LibraryPath(PlatformLibraryHandle handle) {
    if (handle == nullptr) {
        return ProgramPath();
    }
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(handle, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return {};
    }
    // The main program's entry has no name of its own (dladdr reports argv[0] for it).
    if (map != nullptr && map->l_name != nullptr && map->l_name[0] == '\0') {
        return ProgramPath();
    }
    if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return {};
    }
    return AbsolutePath(info.dli_fname);
}

}  // namespace

std::uint32_t PlatformModuleFileName(PlatformLibraryHandle handle, char* buffer,
                                     std::uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const std::string path = LibraryPath(handle);
    if (path.size() >= size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<std::uint32_t>(path.size());
}
