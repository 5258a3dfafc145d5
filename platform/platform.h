// The three services the module takes from its platform: the handle of the loaded library
// file, the full path of that file, and an integer read from an INI file. One
// implementation per platform (platform/posix/, platform/windows/), chosen at build time.
// The handle is not asked for: each platform stores it into libraryHandle when the
// library is loaded (process attach).
#pragma once

#include <cstdint>

// The platform's handle of a loaded library file: the module handle on Windows, any
// address inside the library on POSIX. Null stands for the program's own executable.
using PlatformLibraryHandle = void*;

// The handle of the loaded library file, stored at process attach, before the host can
// call an entry point. Null until then (and in a program that links the module
// statically, where it stands for the program). The module reads it for its file path.
extern PlatformLibraryHandle libraryHandle;

// The characters that end the directory part of a file path on this platform.
#if defined(_WIN32)
inline constexpr const char kPlatformPathSeparators[] = "\\/:";
#else
inline constexpr const char kPlatformPathSeparators[] = "/";
#endif

// Writes the full path of the file that handle was loaded from into buffer, at most
// size - 1 characters and a terminator. Returns the number of characters written; size
// when the path did not fit (buffer then holds its first size - 1 characters); 0 when
// the path is unknown (buffer then holds the empty text). Null buffer or size 0: writes
// nothing and returns 0.
std::uint32_t PlatformModuleFileName(PlatformLibraryHandle handle, char* buffer,
                                     std::uint32_t size);

// The value of key in section of the INI file at path, as an unsigned 32-bit integer
// (a negative value wraps around). builtInValue when the file, the section or the key is
// missing, when the key has an empty value, or when any argument is null. A value that
// does not begin with a number reads as 0. The file is only read, and never blocks the
// caller: on POSIX anything but a regular file of at most kMaxIniFileSize bytes counts as
// missing.
inline constexpr std::uint32_t kMaxIniFileSize = 1024 * 1024;
std::uint32_t PlatformReadIniInt(const char* section, const char* key, std::int32_t builtInValue,
                                 const char* path);
