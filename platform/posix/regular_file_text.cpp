#include "platform/posix/regular_file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::optional<std::string> ReadRegularFileText(const char* path, std::size_t maxBytes) {
    if (path == nullptr || path[0] == '\0') {
        return std::nullopt;
    }
    // The type is checked before opening, because opening a device may itself have an
    // effect; and again on the open file, which may have been replaced in between.
    struct stat before {};
    if (::stat(path, &before) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    // O_NONBLOCK: should a FIFO have taken the file's place, opening it returns at once
    // instead of waiting for a writer. It has no effect on a regular file.
    const Descriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
        return std::nullopt;
    }
    struct stat opened {};
    if (::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != before.st_dev || opened.st_ino != before.st_ino || opened.st_size < 0 ||
        static_cast<std::size_t>(opened.st_size) > maxBytes) {
        return std::nullopt;
    }

    std::string text;
    text.reserve(static_cast<std::size_t>(opened.st_size));
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > maxBytes) {
            return std::nullopt;  // grown beyond the limit since the check
        }
    }
}
