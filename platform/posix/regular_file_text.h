// The whole text of a small regular file, read so that no file can block the caller or
// exhaust its memory: FIFOs, sockets and devices (a link to /dev/zero, say) are refused
// without reading, and so is a file above the size limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The contents of the regular file at path (links followed), when it holds at most
// maxBytes bytes; none when it does not exist, cannot be read, is of any other type or is
// larger (also when it grows beyond maxBytes while being read).
std::optional<std::string> ReadRegularFileText(const char* path, std::size_t maxBytes);
