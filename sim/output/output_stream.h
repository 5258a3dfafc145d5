// The stream a writer writes to: a file that it opens and owns, or a stream that it
// borrows (tests, standard output).
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace kavrel::output {

class OutputStream {
  public:
    // Creates or truncates path; throws std::runtime_error naming the file when it cannot.
    static OutputStream OpenFile(const std::filesystem::path& path, bool binary);
    // out must outlive the OutputStream; name is used in error messages.
    static OutputStream Borrow(std::ostream& out, std::string name = "<stream>");

    std::ostream& stream() { return *stream_; }
    const std::string& name() const { return name_; }
    // Flushes; throws std::runtime_error naming the target when a write has failed.
    void Flush();

  private:
    OutputStream(std::unique_ptr<char[]> buffer, std::unique_ptr<std::ostream> owned,
                 std::ostream* stream, std::string name);

    // The file's buffer, declared first so that it outlives the stream that uses it.
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<std::ostream> owned_;
    std::ostream* stream_;
    std::string name_;
};

}  // namespace kavrel::output
