// Any bytes as Kavrel.INI, read through the POSIX INI reader from a real file, for every key
// the module reads and one of the input's own making. The reader must return (no crash,
// no sanitizer report, no hang) and be consistent: the same answer twice, and a built-in
// value that shows only when the key was not found.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace {

const std::pair<const char*, const char*> kModuleKeys[] = {
    {"TIMER", "CANNM_MSG_CYCLE_TIME"},
    {"TIMER", "NM_TIMEOUT_TIME"},
    {"TIMER", "NM_WAIT_BUS_SLEEP_TIME"},
    {"TIMER", "NM_REMOTE_SLEEP_IND_TIME"},
    {"TIMER", "NM_REPEAT_MESSAGE_TIME"},
    {"TIMER", "T_SLEEPTIME"},
    {"FEATURES", "NM_BUS_LOAD_REDUCTION_ENABLED"},
    {"FEATURES", "NM_IMMEDIATE_RESTART_ENABLED"},
    {"FEATURES", "NM_PDU_LENGTH"},
    {"FEATURES", "NM_PDU_NID_POSITION"},
    {"FEATURES", "NM_PDU_CBV_POSITION"},
};

// One file, rewritten for every input, in a directory of this process; both go at exit.
class IniFile {
  public:
    IniFile() {
        // In memory where the system offers it: the file is written for every input.
        char inMemory[] = "/dev/shm/kavrel-fuzz-ini-XXXXXX";
        char onDisk[] = "/tmp/kavrel-fuzz-ini-XXXXXX";
        const char* dir = ::mkdtemp(inMemory);
        if (dir == nullptr && (dir = ::mkdtemp(onDisk)) == nullptr) {
            std::abort();
        }
        dir_ = dir;
        path_ = dir_ + "/Kavrel.INI";
    }
    ~IniFile() {
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
};

void Check(const char* section, const char* key, const char* path) {
    const std::uint32_t a = PlatformReadIniInt(section, key, 777, path);
    const std::uint32_t b = PlatformReadIniInt(section, key, -5, path);
    if (a != b && (a != 777u || b != static_cast<std::uint32_t>(-5))) {
        std::abort();  // the built-in value leaked into a value that was found
    }
    if (PlatformReadIniInt(section, key, 777, path) != a) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const IniFile file;
    const std::string& path = file.Path();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) {
        std::abort();
    }
    for (const auto& [section, key] : kModuleKeys) {
        Check(section, key, path.c_str());
    }
    // A section and key from the input's first line ("section/key"), with their blanks.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string first = text.substr(0, text.find('\n'));
    const std::size_t slash = first.find('/');
    if (slash != std::string::npos) {
        Check(first.substr(0, slash).c_str(), first.substr(slash + 1).c_str(), path.c_str());
    }
    return 0;
}
