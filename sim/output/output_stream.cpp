#include "sim/output/output_stream.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace kavrel::output {

OutputStream::OutputStream(std::unique_ptr<std::ostream> owned, std::ostream* stream,
                           std::string name)
    : owned_(std::move(owned)), stream_(stream), name_(std::move(name)) {}

OutputStream OutputStream::OpenFile(const std::filesystem::path& path, bool binary) {
    auto mode = std::ios::out | std::ios::trunc;
    if (binary) {
        mode |= std::ios::binary;
    }
    auto file = std::make_unique<std::ofstream>(path, mode);
    if (!*file) {
        throw std::runtime_error(path.string() + ": cannot create file: " + std::strerror(errno));
    }
    std::ostream* stream = file.get();
    return OutputStream(std::move(file), stream, path.string());
}

OutputStream OutputStream::Borrow(std::ostream& out, std::string name) {
    return OutputStream(nullptr, &out, std::move(name));
}

void OutputStream::Flush() {
    stream_->flush();
    if (!*stream_) {
        throw std::runtime_error(name_ + ": write failed");
    }
}

}  // namespace kavrel::output
