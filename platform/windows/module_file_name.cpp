#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

std::uint32_t PlatformModuleFileName(PlatformLibraryHandle handle, char* buffer,
                                     std::uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(handle), buffer, size);
    // Older systems leave a cut path unterminated, and a failure may leave the buffer as
    // it was.
    if (length == 0) {
        buffer[0] = '\0';
        return 0;
    }
    if (length >= size) {
        buffer[size - 1] = '\0';
        return size;
    }
    return length;
}
