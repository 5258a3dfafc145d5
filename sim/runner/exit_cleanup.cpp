#include "sim/runner/exit_cleanup.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kavrel::runner {

namespace {

constexpr int kSlots = 64;
constexpr std::size_t kPathBytes = 4096;

enum State : int { kFree = 0, kBusy = 1, kArmed = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    bool folder = false;
    char path[kPathBytes] = {};
};

Slot slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free);

void RemoveFile(const char* path) {
#ifdef _WIN32
    _unlink(path);
#else
    unlink(path);
#endif
}

void RemoveFolder(const char* path) {
#ifdef _WIN32
    _rmdir(path);
#else
    rmdir(path);
#endif
}

}  // namespace

int RegisterPath(const std::filesystem::path& path, bool folder) {
    const std::string text = path.string();
    if (text.size() >= kPathBytes) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kBusy)) {
            std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
            slots[i].folder = folder;
            slots[i].state.store(kArmed);
            return i;
        }
    }
    return -1;
}

void UnregisterPath(int handle) {
    if (handle < 0 || handle >= kSlots) {
        return;
    }
    slots[handle].state.store(kBusy);
    slots[handle].path[0] = '\0';
    slots[handle].state.store(kFree);
}

void RemoveRegisteredPaths() noexcept {
    for (Slot& slot : slots) {
        if (slot.state.load() == kArmed && !slot.folder) {
            RemoveFile(slot.path);
        }
    }
    // Longest paths first, so that a folder inside another goes before it.
    std::size_t previous = kPathBytes;
    while (true) {
        std::size_t longest = 0;
        for (Slot& slot : slots) {
            if (slot.state.load() == kArmed && slot.folder) {
                const std::size_t length = std::strlen(slot.path);
                if (length < previous && length > longest) {
                    longest = length;
                }
            }
        }
        if (longest == 0) {
            return;
        }
        for (Slot& slot : slots) {
            if (slot.state.load() == kArmed && slot.folder && std::strlen(slot.path) == longest) {
                RemoveFolder(slot.path);
            }
        }
        previous = longest;
    }
}

}  // namespace kavrel::runner
