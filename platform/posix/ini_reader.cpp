// Reads an integer from an INI file the way the Windows profile reader does, for the
// values the module relies on and for the malformed files it must survive; the text rules
// are those of common/ini_text.h, which the simulator reads the same file with.
// The file is taken only when it is a regular file of at most kMaxIniFileSize bytes, and
// is read without ever blocking (platform/posix/regular_file_text.h): a FIFO, a device
// such as /dev/zero, a link to one, a directory or a larger file reads as a missing file,
// so every key takes its built-in value.
#include <cstdint>
#include <optional>
#include <string>

#include "common/ini_text.h"
#include "platform/platform.h"
#include "platform/posix/regular_file_text.h"

std::uint32_t PlatformReadIniInt(const char* section, const char* key, std::int32_t builtInValue,
                                 const char* path) {
    const auto builtIn = static_cast<std::uint32_t>(builtInValue);
    if (section == nullptr || key == nullptr || path == nullptr || path[0] == '\0') {
        return builtIn;
    }
    const std::optional<std::string> file = ReadRegularFileText(path, kMaxIniFileSize);
    if (!file) {
        return builtIn;
    }
    return ReadIniIntFromText(*file, section, key, builtInValue);
}
