#include "sim/database/input_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/database/input_error.h"

namespace kavrel {

std::string ReadInputFile(const std::filesystem::path& path) {
    const std::string displayName = path.string();
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        throw InputError(displayName, 0, "is a directory, not a file");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw InputError(displayName, 0, std::string("cannot open file: ") + std::strerror(errno));
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        throw InputError(displayName, 0, "cannot read file");
    }
    return content.str();
}

}  // namespace kavrel
