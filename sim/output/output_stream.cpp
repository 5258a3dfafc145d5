#include "sim/output/output_stream.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace kavrel::output {

namespace {

// Writers write many small records; a large buffer makes them few large writes.
constexpr std::size_t kFileBufferSize = 1 << 18;

}  // namespace

OutputStream::OutputStream(std::unique_ptr<char[]> buffer, std::unique_ptr<std::ostream> owned,
                           std::ostream* stream, std::string name)
    : buffer_(std::move(buffer)),
      owned_(std::move(owned)),
      stream_(stream),
      name_(std::move(name)) {}

OutputStream OutputStream::OpenFile(const std::filesystem::path& path, bool binary) {
    auto mode = std::ios::out | std::ios::trunc;
    if (binary) {
        mode |= std::ios::binary;
    }
    auto buffer = std::make_unique<char[]>(kFileBufferSize);
    auto file = std::make_unique<std::ofstream>();
    // Set before opening: libstdc++ takes a buffer only for a file not yet open.
    file->rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(kFileBufferSize));
    file->open(path, mode);
    if (!*file) {
        throw std::runtime_error(path.string() + ": cannot create file: " + std::strerror(errno));
    }
    std::ostream* stream = file.get();
    return OutputStream(std::move(buffer), std::move(file), stream, path.string());
}

OutputStream OutputStream::Borrow(std::ostream& out, std::string name) {
    return OutputStream(nullptr, nullptr, &out, std::move(name));
}

void OutputStream::Flush() {
    stream_->flush();
    if (!*stream_) {
        throw std::runtime_error(name_ + ": write failed");
    }
}

}  // namespace kavrel::output
