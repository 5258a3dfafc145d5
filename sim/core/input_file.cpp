#include "sim/core/input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "sim/core/input_error.h"

namespace kavrel {

namespace {

[[noreturn]] void Fail(const std::string& file, const std::string& message) {
    throw InputError(file, 0, message);
}

std::string SizeText(std::uintmax_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

#ifndef _WIN32
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "is a directory, not a file";
    }
    if (S_ISFIFO(mode)) {
        return "is a FIFO, not a regular file";
    }
    if (S_ISCHR(mode)) {
        return "is a character device, not a regular file";
    }
    if (S_ISBLK(mode)) {
        return "is a block device, not a regular file";
    }
    if (S_ISSOCK(mode)) {
        return "is a socket, not a regular file";
    }
    return "is not a regular file";
}
#endif

}  // namespace

#ifndef _WIN32

InputFile::InputFile(const std::filesystem::path& path) : displayName_(path.string()) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a
    // writer; the type is then checked on the open file itself, which leaves no gap for
    // the path to be swapped between a check and the open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        Fail(displayName_, std::string("cannot open file: ") + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const int error = errno;
        ::close(fd_);
        Fail(displayName_, std::string("cannot open file: ") + std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        Fail(displayName_, KindOf(info.st_mode));
    }
    size_ = static_cast<std::uintmax_t>(info.st_size);
}

InputFile::~InputFile() {
    ::close(fd_);
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
    while (true) {
        const ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            Fail(displayName_, std::string("cannot read file: ") + std::strerror(errno));
        }
    }
}

#else

InputFile::InputFile(const std::filesystem::path& path) : displayName_(path.string()) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) {
        Fail(displayName_, "is a directory, not a file");
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        Fail(displayName_, "is not a regular file");
    }
    std::FILE* file = ::_wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        Fail(displayName_, std::string("cannot open file: ") + std::strerror(errno));
    }
    file_ = file;
    size_ = std::filesystem::file_size(path, ec);
}

InputFile::~InputFile() {
    std::fclose(static_cast<std::FILE*>(file_));
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
    std::FILE* file = static_cast<std::FILE*>(file_);
    const std::size_t got = std::fread(buffer, 1, size, file);
    if (got < size && std::ferror(file)) {
        Fail(displayName_, "cannot read file");
    }
    return got;
}

#endif

std::string ReadInputFile(const std::filesystem::path& path) {
    InputFile file(path);
    const std::string tooLarge = "is larger than the " + SizeText(kMaxInputFileBytes) +
                                 " that a database or scenario may have";
    if (file.Size() > kMaxInputFileBytes) {
        Fail(file.DisplayName(), tooLarge);
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(file.Size()));
    char buffer[64 * 1024];
    // The size seen at opening is a hint only: a file that grows while it is read stops
    // at the limit all the same.
    while (std::size_t got = file.Read(buffer, sizeof buffer)) {
        if (content.size() + got > kMaxInputFileBytes) {
            Fail(file.DisplayName(), tooLarge);
        }
        content.append(buffer, got);
    }
    return content;
}

}  // namespace kavrel
