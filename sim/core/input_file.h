// Opening and reading files of outside input (databases, scenarios, recorded logs). Only
// regular files are read: a directory, a FIFO, a device or a socket is refused before a
// single byte is read, so that a FIFO cannot block a run and /dev/zero cannot fill the
// memory. Every failure is an InputError naming the file (line 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kavrel {

// The largest file that ReadInputFile reads whole: 64 MiB. Databases and scenarios are far
// smaller; recorded logs are streamed through InputFile and have no limit.
inline constexpr std::uintmax_t kMaxInputFileBytes = std::uintmax_t{64} * 1024 * 1024;

// A regular file open for reading from its start. Not copyable; closes the file when it
// goes.
class InputFile {
  public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to size bytes into buffer; returns how many, 0 at the end of the file.
    std::size_t Read(char* buffer, std::size_t size);
    // The size when the file was opened.
    std::uintmax_t Size() const { return size_; }
    const std::string& DisplayName() const { return displayName_; }

  private:
    std::string displayName_;
    std::uintmax_t size_ = 0;
#ifdef _WIN32
    void* file_ = nullptr;  // FILE*
#else
    int fd_ = -1;
#endif
};

// The whole content of a regular file of at most kMaxInputFileBytes.
std::string ReadInputFile(const std::filesystem::path& path);

}  // namespace kavrel
