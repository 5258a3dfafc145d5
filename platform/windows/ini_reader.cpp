#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

std::uint32_t PlatformReadIniInt(const char* section, const char* key, std::int32_t builtInValue,
                                 const char* path) {
    // Null section or key would ask the Windows reader for something else entirely.
    if (section == nullptr || key == nullptr || path == nullptr || path[0] == '\0') {
        return static_cast<std::uint32_t>(builtInValue);
    }
    return GetPrivateProfileIntA(section, key, builtInValue, path);
}
