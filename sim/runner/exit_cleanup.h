// Files and folders a run makes for itself only (a staging folder, a module copy) that
// must not outlive the process even when a second Ctrl-C ends it at once: registered
// while they exist, and removed by RemoveRegisteredPaths, which a signal handler may call
// (it only unlinks and removes folders, by paths prepared in advance).
#pragma once

#include <filesystem>

namespace kavrel::runner {

// Registers path (a file, or a folder removed once empty); the handle is for
// UnregisterPath. Returns -1 when the table is full or the path too long: the path is then
// only tidied away as usual.
int RegisterPath(const std::filesystem::path& path, bool folder);
void UnregisterPath(int handle);

// Unlinks every registered file, then removes the registered folders (deepest first).
// Async-signal-safe.
void RemoveRegisteredPaths() noexcept;

}  // namespace kavrel::runner
