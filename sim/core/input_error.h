// The one error that the readers of outside input (network database, scenario) raise: it
// names the file, the line where the problem was found and what was wrong, so that a
// command-line tool can print what() and stop.
#pragma once

#include <stdexcept>
#include <string>

namespace kavrel {

class InputError : public std::runtime_error {
  public:
    // line is 1-based; 0 means the problem concerns the file as a whole (e.g. cannot open it).
    InputError(std::string file, int line, std::string message);

    const std::string& file() const { return file_; }
    int line() const { return line_; }
    // The message without the "file:line: " prefix.
    const std::string& message() const { return message_; }

  private:
    std::string file_;
    int line_;
    std::string message_;
};

}  // namespace kavrel
