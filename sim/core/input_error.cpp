#include "sim/core/input_error.h"

#include <utility>

namespace kavrel {

namespace {

std::string Compose(const std::string& file, int line, const std::string& message) {
    if (line > 0) {
        return file + ":" + std::to_string(line) + ": " + message;
    }
    return file + ": " + message;
}

}  // namespace

InputError::InputError(std::string file, int line, std::string message)
    : std::runtime_error(Compose(file, line, message)),
      file_(std::move(file)),
      line_(line),
      message_(std::move(message)) {}

}  // namespace kavrel
