// Buffered reading of a recorded log from a byte source: lines of bounded length for text
// logs, exact byte counts for binary ones. Memory stays one fixed buffer whatever the
// log's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {
class InputFile;
}

namespace kavrel::replay {

// Where the bytes come from: a file, or memory (tests, fuzzing).
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to size bytes into buffer; 0 at the end. Throws InputError when reading fails.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

// A regular file (InputFile: no FIFO, no device).
std::unique_ptr<ByteSource> FileSource(const std::filesystem::path& path);
// Bytes held elsewhere, which must outlive the source.
std::unique_ptr<ByteSource> MemorySource(std::string_view bytes);

class ByteStream {
  public:
    explicit ByteStream(std::unique_ptr<ByteSource> source);

    // The next line without its end ("\n", "\r\n"); false at the end of the stream. A line
    // longer than maxLength is cut there and tooLong set (the rest of it is skipped).
    bool ReadLine(std::string& line, std::size_t maxLength, bool& tooLong);
    // Exactly size bytes; fewer only at the end of the stream (returns how many).
    std::size_t Read(std::uint8_t* out, std::size_t size);
    // Skips size bytes; returns how many could be skipped.
    std::uint64_t Skip(std::uint64_t size);
    // Peeks at up to size bytes without consuming them (size at most 64).
    std::size_t Peek(std::uint8_t* out, std::size_t size);
    // Bytes consumed so far.
    std::uint64_t Offset() const { return offset_; }

  private:
    bool Fill();

    std::unique_ptr<ByteSource> source_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;
    bool atEnd_ = false;
};

}  // namespace kavrel::replay
