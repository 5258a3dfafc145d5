// Copies of module texts into buffers that the host supplies.
#pragma once

#include <cstdint>
#include <cstring>

// Copies text into buffer as strncpy does (at most size characters, zero-padded) and
// terminates it at buffer[size - 1], so a short buffer holds the first size - 1
// characters. A null buffer or a size of 0 or less writes nothing.
inline void CopyTextCut(char* buffer, std::int32_t size, const char* text) {
    if (buffer == nullptr || size <= 0) {
        return;
    }
    std::strncpy(buffer, text, static_cast<std::size_t>(size));
    buffer[size - 1] = '\0';
}
