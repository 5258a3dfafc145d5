#include "sim/replay/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "sim/core/input_file.h"

namespace kavrel::replay {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

class FileByteSource final : public ByteSource {
  public:
    explicit FileByteSource(const std::filesystem::path& path) : file_(path) {}
    std::size_t Read(char* buffer, std::size_t size) override { return file_.Read(buffer, size); }

  private:
    InputFile file_;
};

class MemoryByteSource final : public ByteSource {
  public:
    explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, bytes_.size());
        std::memcpy(buffer, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view bytes_;
};

}  // namespace

std::unique_ptr<ByteSource> FileSource(const std::filesystem::path& path) {
    return std::make_unique<FileByteSource>(path);
}

std::unique_ptr<ByteSource> MemorySource(std::string_view bytes) {
    return std::make_unique<MemoryByteSource>(bytes);
}

ByteStream::ByteStream(std::unique_ptr<ByteSource> source)
    : source_(std::move(source)), buffer_(kBufferSize) {}

bool ByteStream::Fill() {
    if (atEnd_) {
        return false;
    }
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) {
        return true;  // full: the caller consumes first
    }
    const std::size_t got = source_->Read(buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0) {
        atEnd_ = true;
        return false;
    }
    end_ += got;
    return true;
}

bool ByteStream::ReadLine(std::string& line, std::size_t maxLength, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    while (true) {
        if (begin_ == end_ && !Fill()) {
            break;
        }
        any = true;
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const void* newline = std::memchr(start, '\n', available);
        const std::size_t take =
            newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - start)
                               : available;
        if (!tooLong) {
            const std::size_t room = maxLength - std::min(maxLength, line.size());
            line.append(start, std::min(take, room));
            tooLong = take > room;
        }
        begin_ += take;
        offset_ += take;
        if (newline != nullptr) {
            ++begin_;
            ++offset_;
            break;
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return any;
}

std::size_t ByteStream::Read(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (begin_ == end_ && !Fill()) {
            break;
        }
        const std::size_t n = std::min(size - done, end_ - begin_);
        std::memcpy(out + done, buffer_.data() + begin_, n);
        begin_ += n;
        offset_ += n;
        done += n;
    }
    return done;
}

std::uint64_t ByteStream::Skip(std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
        if (begin_ == end_ && !Fill()) {
            break;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, end_ - begin_));
        begin_ += n;
        offset_ += n;
        done += n;
    }
    return done;
}

std::size_t ByteStream::Peek(std::uint8_t* out, std::size_t size) {
    size = std::min<std::size_t>(size, 64);
    while (end_ - begin_ < size && Fill()) {
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, n);
    return n;
}

}  // namespace kavrel::replay
